// Host-like names of DNs, the store path form, and the reverse road from a host-like name to
// the normal-form DN.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dn_norm.h"
#include "foundation/dn/dn_host.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {
namespace {

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// A DN of up to three parts named c, o and cn, as dn_to_host2 and dn_to_path read it.
struct ThreePartDn {
    std::string c, o, cn;
    bool has_c = false, has_o = false, has_cn = false;
};

enum class ReadResult { ok, bad, empty_name };

// Trailing blanks and separators are removed, and then at most three parts are split on ',' or
// ';'; text after a third separator is ignored. Names are lower-cased with white space removed,
// and only c, o and cn are accepted. A later duplicate overwrites an earlier one. c is always
// required, o when there are two or more parts, and cn when there are three.
ReadResult read_three_parts(const char* dn, ThreePartDn& r) {
    std::string s(dn);
    while (!s.empty() && (is_ws(s.back()) || is_sep(s.back()))) s.pop_back();
    // An empty DN reads as ok with every has_ flag false.
    if (s.empty()) return ReadResult::ok;  // no parts, nothing required

    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 3) {
        const size_t end = s.find_first_of(",;", start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const std::string& part : parts) {
        const size_t eq = part.find('=');
        if (eq == std::string::npos) return ReadResult::bad;
        std::string name;
        for (size_t i = 0; i < eq; ++i)
            if (!is_ws(part[i])) name += to_lower(part[i]);
        if (name.empty()) return ReadResult::empty_name;
        std::string value = trim(std::string_view(part).substr(eq + 1));
        if (name == "c") r.c = value, r.has_c = true;
        else if (name == "o") r.o = value, r.has_o = true;
        else if (name == "cn") r.cn = value, r.has_cn = true;
        else return ReadResult::bad;
    }
    const size_t n = parts.size();
    if (!r.has_c || (n >= 2 && !r.has_o) || (n == 3 && !r.has_cn)) return ReadResult::bad;
    return ReadResult::ok;
}

std::vector<std::string> split_labels(std::string_view text) {
    std::vector<std::string> labels;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        labels.emplace_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return labels;
        start = dot + 1;
    }
}

}  // namespace

// Example: "a.b.c" gives "c.b.a". Empty labels are kept, so ".a" gives "a.".
std::string reverse_labels(std::string_view text) {
    std::vector<std::string> labels = split_labels(text);
    std::string out;
    for (size_t i = labels.size(); i-- > 0;) {
        out += labels[i];
        if (i) out += '.';
    }
    return out;
}

std::string mask_text(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (is_alnum(ch)) {
            out += ch;
        } else {
            char hex[4];
            // Every character that is not alphanumeric becomes '#' and two upper-case hex digits:
            // "a.b" gives "a#2Eb". The four octets of hex hold '#', two digits and the NUL.
            std::snprintf(hex, sizeof hex, "#%02X", static_cast<unsigned char>(ch));
            out += hex;
        }
    }
    return out;
}

int host2_of(const char* dn, std::string& out) {
    out.clear();
    if (!dn) return DN_ERR_ARG;
    if (!dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    ThreePartDn r;
    switch (read_three_parts(dn, r)) {
    case ReadResult::bad: return DN_ERR_NOT_FOUND;
    case ReadResult::empty_name: return DN_HOST2_EMPTY_NAME;
    case ReadResult::ok: break;
    }
    // Example: "c=RU,o=Org,cn=a.b" gives ".b.a.Org.RU".
    if (r.has_cn) out = "." + reverse_labels(r.cn);
    out += "." + r.o + "." + r.c;
    return DN_OK;
}

int host_of(const char* dn, std::string& out) {
    out.clear();
    if (!dn) return DN_ERR_ARG;
    if (!dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    const char sep = get_dn_splitter(dn);
    if (!sep) return DN_ERR_NOT_FOUND;
    std::string cn(DN_MAX_TEXT + 1, '\0');
    // When get_cn finds a cn, the result is "." and that cn as found; otherwise the c, o and cn
    // reading of host2_of is used.
    if (get_cn(dn, &cn[0], cn.size(), sep) == DN_OK) {
        out = "." + std::string(cn.c_str());
        return DN_OK;
    }
    return host2_of(dn, out);
}

}  // namespace zelto::dn

using namespace zelto::dn;

namespace {

// On an error the output is cleared and the code is passed on. Otherwise a text that does not fit
// gives DN_ERR_TOO_LONG.
int give(int rc, const std::string& text, char* out, size_t outsz) {
    if (rc != DN_OK) {
        clear_out(out, outsz);
        return rc;
    }
    return put_out(text, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

}  // namespace

extern "C" {

int dn_to_host(const char* dn, char* out, size_t outsz) {
    if (!out) return DN_ERR_ARG;
    std::string host;
    return give(host_of(dn, host), host, out, outsz);
}

int dn_to_host2(const char* dn, char* out, size_t outsz) {
    if (!out) return DN_ERR_ARG;
    std::string host;
    return give(host2_of(dn, host), host, out, outsz);
}

int dn_to_path(const char* dn, char* out, size_t outsz) {
    if (!dn || !out) return DN_ERR_ARG;
    clear_out(out, outsz);
    if (!dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    ThreePartDn r;
    if (read_three_parts(dn, r) != ReadResult::ok) return DN_PATH_BAD_DN;
    std::string path;
    // Unlike the host forms, the path has no leading dot and keeps the order c, o, cn. Example:
    // "c=RU,o=My Org" gives "RU.My#20Org".
    if (r.has_c) path = mask_text(r.c);
    if (r.has_o) path += "." + mask_text(r.o);
    if (r.has_cn) path += "." + mask_text(r.cn);
    return give(DN_OK, path, out, outsz);
}

char* dn_to_mask(const char* in, char* out, size_t outsz) {
    if (!in || !out) return nullptr;
    const std::string masked = mask_text(in);
    if (masked.size() > DN_MAX_TEXT) {
        clear_out(out, outsz);
        return nullptr;
    }
    return put_out(masked, out, outsz) ? out : nullptr;
}

char* cn_to_revs(const char* cn, char* out, size_t outsz) {
    if (!cn || !out) return nullptr;
    return put_out(reverse_labels(cn), out, outsz) ? out : nullptr;
}

// An empty or null name gives an empty output that is still returned as out. Spaces are dropped,
// '@' becomes '.', and the text is upper-cased and normalized; text that then holds both "C=" and
// ";O=" is taken as a DN already.
char* dns_to_dn(const char* name, char* out, size_t outsz) {
    if (!out) return nullptr;
    clear_out(out, outsz);
    if (!name || !*name) return out;
    if (!dn_text_fits(name)) return nullptr;

    std::string s;
    for (const char* p = name; *p; ++p)
        if (*p != ' ') s += *p == '@' ? '.' : to_upper(*p);
    if (!s.empty() && s.back() == ';') s.pop_back();
    // dn2norm never lengthens the text, so the copy's own buffer is enough.
    dn2norm(&s[0]);
    s.resize(std::strlen(s.c_str()));
    if (find_attr(s, "C=") != std::string::npos && s.find(";O=") != std::string::npos)
        return put_out(s, out, outsz) ? out : nullptr;

    // A host-like name: labels, the last first; empty labels (".Ivan") carry nothing.
    std::vector<std::string> labels;
    size_t start = 0;
    // Labels are collected left to right and at most 31 are kept.
    while (start <= s.size() && labels.size() < 31) {
        size_t dot = s.find('.', start);
        if (dot == std::string::npos) dot = s.size();
        if (dot > start) labels.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    if (labels.empty()) return out;
    std::vector<std::string> rev(labels.rbegin(), labels.rend());
    // The last label becomes C, the one before it O, and the rest become CN in reversed order.
    // Example: "x.y.org.ru" gives "C=RU;O=ORG;CN=Y.X".
    std::string dn = "C=" + rev[0];
    if (rev.size() >= 2) dn += ";O=" + rev[1];
    if (rev.size() >= 3) {
        dn += ";CN=";
        for (size_t i = 2; i < rev.size(); ++i) dn += (i > 2 ? "." : "") + rev[i];
    }
    return put_out(dn, out, outsz) ? out : nullptr;
}

int fast_dn_to_dns(const char* in, char* out, size_t outsz) {
    if (!in || !out) return DN_ERR_ARG;
    const int type = get_string_type(in);
    // Type 2 text is copied as it is, type 1 is converted to its host form, and any other type
    // gives DN_ERR_NOT_FOUND.
    if (type == 2) return put_out(in, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
    if (type != 1) return DN_ERR_NOT_FOUND;
    std::string host;
    host_of(in, host);  // its result is not looked at: a failure leaves the name empty
    return put_out(host, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

int is_root(const char* a, const char* b) {
    if (!a || !b) return DN_ERR_ARG;
    std::string ha, hb;
    if (host_of(a, ha) != DN_OK || host_of(b, hb) != DN_OK) return DN_ERR_NOT_FOUND;
    // 0 when both DNs have the same host form, 1 otherwise.
    return ha == hb ? 0 : 1;
}

int is_host_child(const char* parent, const char* name) {
    if (!parent || !name || !*parent || !*name) return 0;
    const size_t lp = std::strlen(parent), ln = std::strlen(name);
    if (lp > ln) return 0;
    // 1 when name ends with parent, case ignored; a name equal to parent counts.
    return iequals(std::string_view(name + ln - lp, lp), parent) ? 1 : 0;
}

int get_dns_child(const char* parent, const char* name, char* out, size_t outsz) {
    if (!parent || !name || !out) return DN_ERR_ARG;
    if (get_string_type(parent) != 2 || get_string_type(name) != 2) return DN_ERR_ARG;
    clear_out(out, outsz);
    if (!dn_text_fits(parent) || !dn_text_fits(name)) return DN_ERR_TOO_LONG;
    const std::string_view n(name), p(parent);
    // Uses the first place where parent occurs in name. Example: parent "org.ru" and name
    // "a.b.org.ru" give the front "a.b.", then "a.b", which is reversed and masked to "b#2Ea". A
    // single label is returned unmasked.
    const size_t at = n.find(p);
    if (at == std::string_view::npos) return DN_ERR_NO_DOMAIN;
    if (n == p) return put_out("MY", out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
    std::string_view front = n.substr(0, at);
    if (!front.empty() && front.front() == '.') front.remove_prefix(1);
    if (!front.empty() && front.back() == '.') front.remove_suffix(1);
    std::string child(front);
    if (child.find('.') != std::string::npos) child = mask_text(reverse_labels(child));
    return put_out(child, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

// Both DNs are normalized and turned into host forms, and host_of's result codes are not checked.
// Equal forms give "MY". When the parent's form does not occur the result is 1, and when the label
// before it is empty the result is 2.
int get_son(const char* parentDN, const char* dn, char* out, size_t outsz) {
    if (!parentDN || !dn || !out) return DN_ERR_ARG;
    clear_out(out, outsz);
    if (!dn_text_fits(parentDN) || !dn_text_fits(dn)) return DN_ERR_TOO_LONG;
    std::string a(parentDN), b(dn);
    dn2norm(&a[0]);
    dn2norm(&b[0]);
    std::string ha, hb;
    host_of(a.c_str(), ha);
    host_of(b.c_str(), hb);
    if (ha == hb) return put_out("MY", out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
    const size_t at = hb.find(ha);
    if (at == std::string::npos) return 1;
    std::string front = hb.substr(0, at);
    const size_t dot = front.rfind('.');
    // The son is the last label before the parent's form: ".x.Org.RU" with parent ".Org.RU" gives
    // the front ".x" and the label "x".
    const std::string label = dot == std::string::npos ? front : front.substr(dot + 1);
    if (label.empty()) return 2;
    return put_out(mask_text(label), out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

// Returns a pointer into host at the start of its last two labels: "a.b.c" gives "b.c". With a
// single dot the whole host is returned, and with no dot or fewer than three characters the result
// is nullptr.
const char* get_last2_domains(const char* host) {
    if (!host || std::strlen(host) < 3) return nullptr;
    const char* last = std::strrchr(host, '.');
    if (!last) return nullptr;
    for (const char* p = last; p > host; --p)
        if (p[-1] == '.') return p;
    return host;
}

}  // extern "C"
