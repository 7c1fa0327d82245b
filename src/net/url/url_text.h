// Pieces shared by the URL parser and printer: percent escapes and the scheme families.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::url {

// The empty DN of a record: one shared constant that free_urldesc never frees.
extern char kEmptyDn[1];

// "ldap", "ldaps" or "ldapi"; every other scheme is a generic URL with a query.
bool is_ldap_scheme(const char* scheme);

// Undoes the percent escapes of the n octets at p in place and answers the length of the
// decoded text, which ends at a decoded 0 octet; the octets after it are wiped. An escape
// without two hexadecimal digits wipes all n octets and answers kInvalidEscape.
constexpr size_t kInvalidEscape = static_cast<size_t>(-1);
size_t unescape_in_place(char* p, size_t n);

// Undoes the percent escapes of s. An escape without two hexadecimal digits empties s and
// answers false. The text ends at a decoded 0 octet, as the C string it becomes.
bool unescape(std::string& s);
std::string unescaped(std::string_view s);

// Appends s percent-escaped under flags (URL_ESC_* of url_desc.h).
void append_escaped(std::string& out, std::string_view s, int flags);

}  // namespace zelto::url
