// Attribute values as Unicode: a value of a certificate's Name decoded by its string type,
// and a value of a caller's DN text read as UTF-8 or the default code page. Both end in
// UTF-8; a value that does not decode has no text at all (nullopt), so it matches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::pki {

// UTF8String checked; PrintableString, IA5String, NumericString and VisibleString as ASCII;
// BMPString as UCS-2 (even length); UniversalString as UCS-4; TeletexString in the default
// 8-bit code page. nullopt for any other type, a malformed or cut-short sequence, a
// surrogate, a character the code page lacks, or U+0000.
std::optional<std::string> decode_name_value(uint8_t tag, const uint8_t* p, size_t n);

// A caller's value: UTF-8 when it is well-formed UTF-8 to its end, otherwise 8-bit text of
// the default code page. nullopt when it holds U+0000 or a character the code page lacks.
std::optional<std::string> caller_value_utf8(std::string_view value);

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, nothing cut short.
bool is_strict_utf8(std::string_view s);

}  // namespace zelto::pki
