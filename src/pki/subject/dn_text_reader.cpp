// A caller's DN text read into relative names for the subject comparison. The text is only
// split where it is structure (unescaped separators, "+", the first "=" of an attribute); the
// values are unescaped after the split, so an escaped character never becomes structure.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dn_info.h"
#include "pki/subject/subject_rdns.h"
#include "pki/subject/subject_text.h"

namespace zelto::pki {
namespace {

// Long attribute names the certificate vocabulary does not list, by its type code.
const DN_TOKEN kLongNames[] = {
    {'n', "commonName"},
    {'c', "countryName"},
    {'o', "organizationName"},
    {'u', "organizationalUnitName"},
    {'s', "stateOrProvinceName"},
    {'l', "localityName"},
    {'r', "streetAddress"},
    {'g', "givenName"},
    {'e', "emailAddress"},
    {'d', "domainComponent"},
    {'i', "userId"},
    {'6', "telexNumber"},
    {'7', "facsimileTelephoneNumber"},
    {'x', "unstructuredName"},
    {'z', "unstructuredAddress"},
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool iequals(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_dotted_oid(std::string_view s) {
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front())) || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' ? s[i - 1] == '.' : !std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return s.find('.') != std::string_view::npos;
}

// The OID of an attribute name; "?name" for a name outside the vocabulary.
std::string oid_of_name(std::string_view name) {
    if (is_dotted_oid(name)) return std::string(name);
    char code = 0;
    for (const DN_TOKEN& t : cert_tokens)
        if (!code && iequals(name, t.name)) code = t.code;
    for (const DN_TOKEN& t : alias_tokens)
        if (!code && iequals(name, t.name)) code = t.code;
    for (const DN_TOKEN& t : kLongNames)
        if (!code && iequals(name, t.name)) code = t.code;
    // Every code has a dotted row among the alternative names.
    for (const DN_TOKEN& t : alias_tokens)
        if (code && t.code == code && std::isdigit(static_cast<unsigned char>(t.name[0]))) return t.name;
    return "?" + std::string(name);
}

// Pieces of text cut at the unescaped characters cut() names; a piece without an unescaped
// "=" continues the one before it, with the character that cut them.
template <typename Cut>
std::vector<std::string> split(std::string_view s, Cut cut) {
    std::vector<std::string> pieces(1);
    std::vector<bool> has_eq(1, false);
    bool escaped = false;
    for (const char c : s) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (cut(c)) {
            pieces.emplace_back(1, c);  // the cutting character leads until the piece is kept
            has_eq.push_back(false);
            continue;
        } else if (c == '=') {
            has_eq.back() = true;
        }
        pieces.back() += c;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0) {
            out.push_back(pieces[i]);
        } else if (!has_eq[i]) {
            out.back() += pieces[i];
        } else {
            out.push_back(pieces[i].substr(1));
        }
    }
    return out;
}

// s without unescaped blanks at either end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back()) && !(s.size() >= 2 && s[s.size() - 2] == '\\')) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\HH" is the octet HH, "\X" the character X; a lone "\" at the end stays.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const int hi = hex_digit(s[i + 1]);
        const int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[++i];
        }
    }
    return out;
}

// The position of the first unescaped "=".
size_t find_equals(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '=') return i;
    }
    return std::string_view::npos;
}

bool read_attr(std::string_view text, SubjectAttr& attr) {
    const size_t eq = find_equals(text);
    if (eq == std::string_view::npos) return false;
    const std::string_view name = trim(text.substr(0, eq));
    const std::string_view value = trim(text.substr(eq + 1));
    if (name.empty() || value.empty()) return false;
    attr.oid = oid_of_name(name);
    attr.value = caller_value_utf8(unescape(value));
    return true;
}

}  // namespace

std::optional<SubjectRdns> parse_dn_text(const char* dn) {
    if (!dn) return std::nullopt;
    std::string_view text(dn);
    const bool slash = !text.empty() && text.front() == '/';
    if (slash) text.remove_prefix(1);
    // Blanks and separators after the last part end the text.
    while (!text.empty() && (is_ws(text.back()) || text.back() == ',' || text.back() == ';') &&
           !(text.size() >= 2 && text[text.size() - 2] == '\\'))
        text.remove_suffix(1);
    std::vector<std::string> parts =
        split(text, [slash](char c) { return c == ',' || c == ';' || (slash && c == '/'); });
    if (text.empty()) return std::nullopt;

    SubjectRdns rdns;
    for (const std::string& part : parts) {
        SubjectRdn rdn;
        for (const std::string& piece : split(part, [](char c) { return c == '+'; })) {
            SubjectAttr attr;
            if (!read_attr(piece, attr)) return std::nullopt;
            rdn.push_back(std::move(attr));
        }
        rdns.push_back(std::move(rdn));
    }
    return rdns;
}

}  // namespace zelto::pki
