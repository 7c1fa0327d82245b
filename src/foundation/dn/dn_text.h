// Small text helpers shared by the DN functions: character classes and the one place that
// hands a result to a caller's buffer of known size.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zelto::dn {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_sep(char c) { return c == ',' || c == ';'; }
inline bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
inline char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// Empties a caller's buffer when it has room for the terminator.
inline void clear_out(char* out, size_t outsz) {
    if (out && outsz) out[0] = '\0';
}

// Copies s with its terminator into out when it fits; otherwise empties out and fails.
inline bool put_out(std::string_view s, char* out, size_t outsz) {
    if (!out) return false;
    if (s.size() >= outsz) {
        clear_out(out, outsz);
        return false;
    }
    if (!s.empty()) std::memmove(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
}

// Length of a NUL-terminated text, looking at no more than limit + 1 characters; a text
// longer than limit reports limit + 1.
inline size_t bounded_len(const char* s, size_t limit) { return strnlen(s, limit + 1); }

}  // namespace zelto::dn

namespace zelto::dn {

// True when the text at pos starts a DN part: it stands at the start of the text or after
// an unescaped "," or ";", with only white space in between.
inline bool starts_part(std::string_view s, size_t pos) {
    size_t i = pos;
    while (i > 0 && is_ws(s[i - 1])) --i;
    if (i == 0) return true;
    if (!is_sep(s[i - 1])) return false;
    return !(i >= 2 && s[i - 2] == '\\');
}

// The first occurrence of an attribute name such as "C=" that starts a part, or npos. Walks
// the parts from separator to separator, so it looks at each character once per name.
inline size_t find_attr(std::string_view s, std::string_view name) {
    size_t i = 0;
    for (;;) {
        while (i < s.size() && is_ws(s[i])) ++i;
        if (s.compare(i, name.size(), name) == 0) return i;
        while (i < s.size() && !(is_sep(s[i]) && (i == 0 || s[i - 1] != '\\'))) ++i;
        if (i >= s.size()) return std::string_view::npos;
        ++i;
    }
}

// True when text has at most DN_MAX_TEXT characters.
bool dn_text_fits(const char* text);

}  // namespace zelto::dn
