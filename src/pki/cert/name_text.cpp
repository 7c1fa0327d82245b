/*
 * Converts the attribute values of names between 8-bit code-page text and UTF-8, and checks
 * whether a text fits PrintableString. cp_to_utf8 and utf8_to_cp wrap the code-page library's
 * conversions in buffers sized from the input. wide_to_cp turns BMPString (two octets per
 * character) or UniversalString (four octets) into wide characters and then into 8-bit text.
 * append_value chooses among these paths by the value's tag when a name is printed.
 */
#include "pki/cert/name_text.h"

#include <cstring>
#include <vector>

#include "asn_values.h"
#include "codepage.h"

namespace zelto::pki {

// Only ASCII letters, digits and the listed punctuation pass; an empty text passes as well.
bool is_printable_string(const char* s) {
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
        if (!std::strchr(" '()+,-./:=?", c)) return false;
    }
    return true;
}

std::string cp_to_utf8(const char* s) {
    const size_t n = std::strlen(s);
    std::vector<char> buf(3 * n + 1);  // one 8-bit character is at most three UTF-8 octets
    str2utf_cp_n(s, buf.data(), buf.size(), CP_CP1251_KZ);
    return std::string(buf.data());
}

std::string utf8_to_cp(const std::string& s) {
    std::vector<char> buf(s.size() + 1);
    utf2str(s.c_str(), buf.data());
    return std::string(buf.data());
}

std::string wide_to_cp(uint8_t tag, const uint8_t* p, size_t n) {
    // The character count drops a partial trailing unit: 6 BMP octets give 3 characters, 7 give 3
    // as well. Both buffers hold one zero element more than that count, so the result is always
    // terminated.
    const size_t unit = tag == kBmpString ? 2 : 4;
    const size_t chars = n / unit;
    std::vector<wchar_t> wide(chars + 1, 0);
    std::vector<char> out(chars + 1, 0);
    if (chars) {
        unsigned char* in = const_cast<unsigned char*>(p);
        if (unit == 2)
            bmp2wchar(in, static_cast<long>(n), wide.data());
        else
            uni2wchar(in, static_cast<long>(n), wide.data());
        wcs2str_cp(wide.data(), static_cast<int>(chars), out.data(), CP_AUTO);
    }
    // The result ends at the first zero octet the conversion wrote; with no characters it is
    // empty.
    return std::string(out.data(), std::strlen(out.data()));
}

void append_value(std::string& out, uint8_t tag, const uint8_t* p, size_t n, bool utf8) {
    if (tag == kBmpString || tag == kUniversalString) {
        out += wide_to_cp(tag, p, n);
    } else if (utf8) {
        // Values are C texts from here on: an embedded zero octet ends them.
        const std::string raw(reinterpret_cast<const char*>(p), n);
        out += utf8_to_cp(std::string(raw.c_str()));
    } else if (n) {
        // Other values are appended as stored, embedded zero octets included; a zero length
        // appends nothing.
        out.append(reinterpret_cast<const char*>(p), n);
    }
}

}  // namespace zelto::pki
