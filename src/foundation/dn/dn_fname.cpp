// DN records to file names, glob masks, host and mail names, and back.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dn_fname.h"
#include "foundation/dn/dn_host.h"
#include "foundation/dn/dn_record.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {
namespace {

// A template is rejected when its text, after leading blanks, separators and stars, is longer than
// this.
constexpr size_t kMaxTemplate = 959;

bool name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
// The NUL test comes first because strchr also matches the terminating NUL.
bool glob_char(char c) { return c && std::strchr("*?[]!^", c); }

// Gives the index of c in alp_x, or -1 when c is NUL or not in it.
int digit_of(char c) {
    const char* p = c ? std::strchr(alp_x, c) : nullptr;
    return p ? static_cast<int>(p - alp_x) : -1;
}

// Name characters are kept, and in the non-strict mode so are the glob characters. Any other octet
// becomes a mark and one alp_x digit: '#' with its index among the first 64 entries of alp_resh
// for octets below 0x80, '$' with b - 0x80 for 0x80 to 0xBF, and '~' with b - 0xC0 above that.
// Example: octet 0xC5 becomes '~' followed by alp_x[5].
void encode_into(std::string_view value, bool strict, std::string& out) {
    for (char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        if (name_char(ch) || (!strict && glob_char(ch))) {
            out += ch;
        } else if (b < 0x80) {
            const void* at = std::memchr(alp_resh, b, 64);
            out += '#';
            out += alp_x[static_cast<const unsigned char*>(at) - alp_resh];
        } else if (b < 0xC0) {
            out += '$';
            out += alp_x[b - 0x80];
        } else {
            out += '~';
            out += alp_x[b - 0xC0];
        }
    }
}

// False for an escape followed by a character outside alp_x, or one that would give a NUL
// octet (which would silently cut the value short).
bool decode_into(std::string_view name, std::string& out) {
    // A mark that is the last character of the name decodes to entry 64 of its table. On failure,
    // out may already hold part of the value.
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const unsigned char* table = c == '#' ? alp_resh : c == '$' ? alp_dollar : c == '~' ? alp_tilda : nullptr;
        if (!table) {
            out += c;
            continue;
        }
        if (i + 1 == name.size()) {
            out += static_cast<char>(table[64]);
            continue;
        }
        const int d = digit_of(name[++i]);
        if (d < 0 || table[d] == 0) return false;
        out += static_cast<char>(table[d]);
    }
    return true;
}

// Example: octet 0x2E becomes '%', then alp_h[2], then alp_h[14].
void hex_escape_into(std::string_view value, std::string& out) {
    for (char ch : value) {
        if (name_char(ch)) {
            out += ch;
            continue;
        }
        const auto b = static_cast<unsigned char>(ch);
        out += '%';
        out += alp_h[b >> 4];
        out += alp_h[b & 15];
    }
}

// Every part must have a name in the LDAP vocabulary.
bool ldap_named(const _DN_INFO* info) {
    if (!record_ok(info)) return false;
    for (int i = 0; i < info->count; ++i)
        if (!token_name(info->type[i], ldap_vocabulary())) return false;
    return true;
}

// Returns out when put_out accepts the text, otherwise nullptr.
char* give(const std::string& text, char* out, size_t outsz) {
    return put_out(text, out, outsz) ? out : nullptr;
}

char* fail(char* out, size_t outsz) {
    clear_out(out, outsz);
    return nullptr;
}

// Parts are written last first and joined with dots. Example: values a, b and c give "c.b.a".
bool host_of_record(const _DN_INFO* info, std::string& out) {
    if (!ldap_named(info)) return false;
    for (int i = info->count - 1; i >= 0; --i) {
        hex_escape_into(info->value[i], out);
        if (i) out += '.';
    }
    return true;
}

// There is always at least one part, and empty parts are kept: "a..b" gives "a", "" and "b", and
// "" gives a single empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// hex_unescape shortens the text in place and ends it with a NUL, so the c_str() copy keeps only
// the unescaped text, not the string's old length.
std::string hex_unescaped(std::string_view s) {
    std::string t(s);
    hex_unescape(&t[0]);
    return t.c_str();
}

bool blank(char c) { return is_ws(c); }
bool tmpl_sep(char c) { return c == ',' || c == ';' || c == '/'; }

}  // namespace
}  // namespace zelto::dn

using namespace zelto::dn;

extern "C" {

char* cn_encode(const char* value, char* out, size_t outsz, bool strict) {
    if (!value || !out) return nullptr;
    std::string s;
    encode_into(value, strict, s);
    return give(s, out, outsz);
}

char* cn_decode(const char* name, char* out, size_t outsz) {
    if (!name || !out) return nullptr;
    std::string s;
    if (!decode_into(name, s)) return fail(out, outsz);
    return give(s, out, outsz);
}

// Builds the prefix, one type code per part, then "." and the strictly encoded value for each
// part. Example: prefix 'P', types "co" and values "RU" and "Org" give "Pco.RU.Org".
char* dns2fname(const _DN_INFO* info, char prefix, char* out, size_t outsz) {
    if (!out) return nullptr;
    if (!info || info->count == 0 || !ldap_named(info)) return fail(out, outsz);
    std::string s(1, prefix);
    s.append(info->type, static_cast<size_t>(info->count));
    for (int i = 0; i < info->count; ++i) {
        s += '.';
        encode_into(info->value[i], true, s);
    }
    return give(s, out, outsz);
}

// Mode 1 puts '?' after the type codes and mode 2 puts '*'. A value of exactly "*" stays a
// wildcard, and ".*" always ends the mask.
char* dns2mglob(const _DN_INFO* info, char prefix, int mode, char* out, size_t outsz) {
    if (!out) return nullptr;
    if (!info || (mode != 1 && mode != 2) || !ldap_named(info)) return fail(out, outsz);
    std::string s(1, prefix);
    s.append(info->type, static_cast<size_t>(info->count));
    s += mode == 1 ? '?' : '*';
    for (int i = 0; i < info->count; ++i) {
        s += '.';
        if (std::strcmp(info->value[i], "*") == 0) s += '*';
        else encode_into(info->value[i], true, s);
    }
    s += ".*";
    return give(s, out, outsz);
}

char* dns2host(const _DN_INFO* info, char* out, size_t outsz) {
    if (!out) return nullptr;
    std::string s;
    if (!host_of_record(info, s)) return fail(out, outsz);
    return give(s, out, outsz);
}

char* dns2mail(const _DN_INFO* info, char* out, size_t outsz) {
    if (!out) return nullptr;
    std::string s;
    if (!host_of_record(info, s)) return fail(out, outsz);
    const size_t dot = s.find('.');
    if (dot != std::string::npos) s[dot] = '@';
    return give(s, out, outsz);
}

char* dn2fname(const char* dn, char prefix, char* out, size_t outsz) {
    DnRecord rec;
    // The DN text is parsed into the record, and then the record form of the same conversion does
    // the work.
    if (!dn || dn_info(dn, rec.get()) != 0) return fail(out, outsz);
    return dns2fname(rec.get(), prefix, out, outsz);
}

char* dn2mglob(const char* dn, char prefix, int mode, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return fail(out, outsz);
    return dns2mglob(rec.get(), prefix, mode, out, outsz);
}

char* dn2host(const char* dn, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return fail(out, outsz);
    return dns2host(rec.get(), out, outsz);
}

char* dn2mail(const char* dn, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return fail(out, outsz);
    return dns2mail(rec.get(), out, outsz);
}

// The base name after the last '/' is a prefix character and one type code per dot, followed by
// one encoded value per code. Example: "Pco.RU.Org" has n = 2 and codes "co". Parts are decoded
// last first, giving "<name of o>=Org,<name of c>=RU".
char* fname2dn(const char* fname, char* out, size_t outsz) {
    if (!fname || !out) return nullptr;
    const char* slash = std::strrchr(fname, '/');
    const std::string_view base(slash ? slash + 1 : fname);
    if (base.size() < 4) return fail(out, outsz);
    std::vector<std::string_view> parts = split_dots(base);
    const size_t n = parts.size() - 1;  // number of "."
    if (n == 0 || n > DN_FNAME_MAX_PARTS) return fail(out, outsz);
    if (parts[0].empty()) return fail(out, outsz);  // no prefix character
    const std::string_view codes = parts[0].substr(1);
    if (codes.size() != n) return fail(out, outsz);

    std::string dn;
    // Runs i from n - 1 down to 0.
    for (size_t i = n; i-- > 0;) {
        const char* name = token_name(codes[i], ldap_vocabulary());
        if (!name) return fail(out, outsz);
        if (i != n - 1) dn += ',';
        dn += name;
        dn += '=';
        if (!decode_into(parts[i + 1], dn)) return fail(out, outsz);
    }
    return give(dn, out, outsz);
}

char* fname2host(const char* fname, char* out, size_t outsz) {
    if (!fname || !out) return nullptr;
    // The buffer for the intermediate DN is twice the name's length plus 256.
    std::string dn(std::strlen(fname) * 2 + 256, '\0');
    if (!fname2dn(fname, &dn[0], dn.size())) return fail(out, outsz);
    return dn2host(dn.c_str(), out, outsz);
}

// '@' counts as a dot. The reversed labels give c, then o, and the remaining text is cn. Example:
// "x.y.org.ru" reverses to "ru.org.y.x", which gives "cn=y.x,o=org,c=ru".
char* host2dn(const char* host, char* out, size_t outsz) {
    if (!host || !out) return nullptr;
    std::string text(host);
    for (char& c : text)
        if (c == '@') c = '.';
    const std::string rev = reverse_labels(text);
    std::vector<std::string_view> comps = split_dots(rev);
    std::string c, o, cn;
    bool has_o = false, has_cn = false;
    if (comps.size() == 1) {
        c = hex_unescaped(rev);
    } else {
        c = hex_unescaped(comps[0]);
        o = hex_unescaped(comps[1]);
        has_o = true;
        if (comps.size() >= 3) {
            // Skips the first two labels and their two dots: for "ru.org.y.x", 2 + 3 + 2 = 7
            // leaves "y.x".
            const size_t skip = comps[0].size() + comps[1].size() + 2;
            cn = hex_unescaped(std::string_view(rev).substr(skip));
            has_cn = true;
        }
    }
    std::string dn;
    if (has_cn) dn += "cn=" + cn + ",";
    if (has_o) dn += "o=" + o + ",";
    dn += "c=" + c;
    return give(dn, out, outsz);
}

// Leading blanks, separators and stars are skipped. lead_star records any star among them, and
// lead_sep records a separator that comes after a star.
char* tmpl2mglob(const char* tmpl, char prefix, int keepSets, char* out, size_t outsz) {
    if (!tmpl || !out) return nullptr;
    const char* p = tmpl;
    bool lead_star = false, lead_sep = false;
    for (; *p && (blank(*p) || tmpl_sep(*p) || *p == '*'); ++p) {
        if (*p == '*') lead_star = true;
        else if (lead_star && tmpl_sep(*p)) lead_sep = true;
    }
    std::string rest(p);
    if (rest.size() > kMaxTemplate) return fail(out, outsz);

    bool trail_star = false, trail_sep = false;
    size_t i = rest.size();
    size_t cut = rest.size();
    // Scans the trailing run. Blanks and separators that come after the last star are cut. Once a
    // star is seen, a separator sets trail_sep, and the scan stops at the first other character.
    while (i > 0) {
        const char c = rest[i - 1];
        if (c == '*') {
            trail_star = true;
        } else if (blank(c) || tmpl_sep(c)) {
            if (!trail_star) cut = i - 1;  // plain trailing blanks and separators go
            else if (tmpl_sep(c)) trail_sep = true;
        } else {
            break;
        }
        --i;
    }
    // The whole trailing run is cut only when it holds both a star and a separator. Example:
    // "c=RU, *" becomes "c=RU". A lone trailing star, as in "c=RU*", stays part of the DN text.
    if (trail_star && trail_sep) cut = i;
    else trail_star = trail_sep = false;
    rest.resize(cut);

    DnRecord rec;
    if (dn_info(rest.c_str(), rec.get()) != 0 || !ldap_named(rec.operator->()))
        return fail(out, outsz);

    // The layout is: prefix, '*' if trail_star, type codes, '*' if lead_star, '.', then "*" and
    // "." for the trailing flags, the values joined by dots, and finally '.' and '*' for the
    // leading flags.
    std::string s(1, prefix);
    if (trail_star) s += '*';
    s.append(rec->type, static_cast<size_t>(rec->count));
    if (lead_star) s += '*';
    s += '.';
    if (trail_star) s += '*';
    if (trail_sep) s += '.';
    for (int k = 0; k < rec->count; ++k) {
        if (k) s += '.';
        std::string v;
        encode_into(rec->value[k], false, v);
        // With keepSets zero, each bracket set in a value is turned into '?' by Spec2Mask.
        if (!keepSets) {
            std::string m(v.size() + 1, '\0');
            Spec2Mask(v.c_str(), &m[0], m.size());
            v = m.c_str();
        }
        s += v;
    }
    if (lead_sep) s += '.';
    if (lead_star) s += '*';
    return give(s, out, outsz);
}

// Each "[...]" set becomes one '?'. A '[' without a closing ']' also gives '?', and the text after
// it is dropped. Example: "a[bc]d" gives "a?d".
char* Spec2Mask(const char* spec, char* out, size_t outsz) {
    if (!spec || !out) return nullptr;
    std::string s;
    for (const char* p = spec; *p; ++p) {
        if (*p != '[') {
            s += *p;
            continue;
        }
        s += '?';
        const char* close = std::strchr(p, ']');
        if (!close) break;
        p = close;
    }
    return give(s, out, outsz);
}

char* cn2revs(const char* text, char* out, size_t outsz) {
    if (!text || !out) return nullptr;
    return give(reverse_labels(text), out, outsz);
}

char* hex_escape(const char* value, char* out, size_t outsz) {
    if (!value || !out) return nullptr;
    std::string s;
    hex_escape_into(value, s);
    return give(s, out, outsz);
}

int int_unhex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Works in place and never lengthens the text, since w never passes r. Example: "a%41%zz%4" gives
// "a", then the octet 0x41, then "%zz"; the final "%4" is dropped.
char* hex_unescape(char* text) {
    if (!text) return nullptr;
    size_t r = 0, w = 0;
    while (text[r]) {
        if (text[r] != '%') {
            text[w++] = text[r++];
            continue;
        }
        // text[r + 1] is tested before text[r + 2], so the test never reads past the terminating
        // NUL.
        if (!text[r + 1] || !text[r + 2]) break;  // an incomplete escape at the end goes
        const int hi = int_unhex(text[r + 1]), lo = int_unhex(text[r + 2]);
        if (hi < 0 || lo < 0) {
            text[w++] = text[r++];  // not an escape: the "%" stays
            continue;
        }
        text[w++] = static_cast<char>(hi * 16 + lo);
        r += 3;
    }
    text[w] = '\0';
    return text;
}

}  // extern "C"
