// Attribute values of names as text: the string-type choice for new values and the
// conversions of stored values to 8-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto::pki {

constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kPrintableString = 0x13;
constexpr uint8_t kIa5String = 0x16;
constexpr uint8_t kUniversalString = 0x1C;
constexpr uint8_t kBmpString = 0x1E;

bool is_printable_string(const char* s);
// UTF-8 octets of s converted from the default code page (s holds no UTF-8 text).
std::string cp_to_utf8(const char* s);
// UTF-8 octets of s as 8-bit text in the default code page (text that is not UTF-8 stays).
std::string utf8_to_cp(const std::string& s);
// BMPString / UniversalString octets as 8-bit text in the automatically chosen code page.
std::string wide_to_cp(uint8_t tag, const uint8_t* p, size_t n);
// Appends a stored value as the name printers show it: BMP and Universal strings
// converted, other values as stored (utf8 false) or through the UTF-8 conversion (true).
void append_value(std::string& out, uint8_t tag, const uint8_t* p, size_t n, bool utf8);

}  // namespace zelto::pki
