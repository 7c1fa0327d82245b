// Small text helpers of the DN family: white space, case, separators and extensions.
#include <cctype>
#include <cstring>
#include <string>

#include "dn_norm.h"
#include "foundation/dn/dn_text.h"

using namespace zelto::dn;

namespace {

// The cast to unsigned char keeps negative char values out of isspace.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" {

// The first 14 characters are split at offsets 4, 6, 8, 10 and 12 into "dddd/dd/dd dd:dd:dd". Any
// characters past 14 are ignored.
int format_date_to_standard(const char* in, char* out, size_t outsz) {
    if (!in || !out) return DN_ERR_ARG;
    if (bounded_len(in, 14) < 14) {
        clear_out(out, outsz);
        return DN_ERR_NOT_FOUND;
    }
    const std::string s(in, 14);
    const std::string text = s.substr(0, 4) + "/" + s.substr(4, 2) + "/" + s.substr(6, 2) + " " +
                             s.substr(8, 2) + ":" + s.substr(10, 2) + ":" + s.substr(12, 2);
    return put_out(text, out, outsz) ? DN_OK : DN_ERR_TOO_LONG;
}

// Returns DN_ERR_NOT_FOUND when nothing but white space was there.
int clear_spaces(char* s) {
    if (!s) return DN_ERR_ARG;
    size_t w = 0;
    for (size_t r = 0; s[r]; ++r)
        if (!is_ws(s[r])) s[w++] = s[r];
    s[w] = '\0';
    return w ? DN_OK : DN_ERR_NOT_FOUND;
}

// Without pos, the search starts at dn after its leading white space. next is the first separator
// not preceded by '\', and a sep of 0 never sets it. The part is found only when '=' comes before
// next.
int get_next_dnpart(const char* dn, const char* pos, const char** eq, const char** next, char sep) {
    if (!dn || !eq || !next) return DN_ERR_ARG;
    const char* p = pos;
    if (!p) {
        p = dn;
        while (is_ws(*p)) ++p;
    }
    *eq = std::strchr(p, '=');
    *next = nullptr;
    for (const char* q = p; *q && sep; ++q)
        if (*q == sep && (q == dn || q[-1] != '\\')) {
            *next = q;
            break;
        }
    if (!*eq) return DN_ERR_NOT_FOUND;
    if (!*next || *eq < *next) return DN_OK;
    return DN_ERR_NOT_FOUND;
}

// Separators before stop that are not already escaped get a '\', except one at stop - 1. Example
// with no end: "a,b," gives "a\,b,".
int isolate_non_separators(char* s, size_t cap, const char* end) {
    if (!s) return DN_ERR_ARG;
    const size_t len = std::strlen(s);
    if (len >= cap) return DN_ERR_ARG;
    const size_t stop = end ? static_cast<size_t>(end - s) : len;
    if (end && (end < s || stop > len)) return DN_ERR_ARG;
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        const char c = s[i];
        const bool unescaped = is_sep(c) && (i == 0 || s[i - 1] != '\\');
        if (i < stop && unescaped && i + 1 != stop) out += '\\';
        out += c;
    }
    if (out.size() >= cap) return DN_ERR_TOO_LONG;  // s stays as it was
    std::memcpy(s, out.c_str(), out.size() + 1);
    return DN_OK;
}

// Requires a '=' before the first sep. Separators from that '=' on are escaped, and the name
// before it is upper-cased.
int normalize_dn(char* s, size_t cap, char sep) {
    if (!s) return DN_ERR_ARG;
    const char* eq = std::strchr(s, '=');
    const char* sp = sep ? std::strchr(s, sep) : nullptr;
    if (!eq || !sp || eq > sp) return DN_ERR_NOT_FOUND;
    const size_t at = static_cast<size_t>(eq - s);
    if (std::strlen(s) >= cap) return DN_ERR_ARG;
    const int rc = isolate_non_separators(s + at, cap - at, nullptr);
    if (rc != DN_OK) return rc;
    for (size_t i = 0; i < at; ++i) s[i] = to_upper(s[i]);
    return DN_OK;
}

int change_string_case(char* s, const char* end, bool upper) {
    if (!s) return DN_ERR_ARG;
    for (char* p = s; *p && (!end || p < end); ++p) *p = upper ? to_upper(*p) : to_lower(*p);
    return DN_OK;
}

int convert_string_case(char* s, bool upper) {
    if (!s) return -1;
    return change_string_case(s, nullptr, upper);
}

void replace_symbol_to(char* s, char from, char to) {
    if (!s || from == to || from == '\0') return;
    for (char* p = s; *p; ++p)
        if (*p == from) *p = to;
}

int check_ext_equals(const char* path, const char* ext) {
    if (!path || !ext) return DN_ERR_ARG;
    const char* slash = std::strrchr(path, '/');
    // After a '/', the extension starts at the first dot after the last slash: "x/b.tar.gz" gives
    // ".tar.gz". Without a slash it is the last dot: "b.tar.gz" gives ".gz". The result is
    // strcmp's, 0 on a match, and 1 when there is no dot.
    const char* dot = slash ? std::strchr(slash, '.') : std::strrchr(path, '.');
    if (!dot) return 1;
    return std::strcmp(dot, ext);
}

int count_spaces_after(const char* s, int pos) {
    if (!s || pos < 0 || static_cast<size_t>(pos) >= std::strlen(s)) return 0;
    int n = 0;
    for (const char* p = s + pos; *p && is_space(*p); ++p) ++n;
    return n;
}

int count_spaces_before(const char* s, int pos) {
    if (!s || pos < 0 || static_cast<size_t>(pos) >= std::strlen(s)) return 0;
    int n = 0;
    // Counts from pos itself backwards, and index 0 is never counted.
    for (int i = pos; i > 0 && is_space(s[i]); --i) ++n;
    return n;
}

bool compare_caseinsen(const char* a, const char* b) {
    // Two null pointers compare equal.
    if (!a || !b) return a == b;
    return iequals(a, b);
}

}  // extern "C"
