/*
 * Turns the octets of a directory string into UTF-8, or nullopt when they do not decode.
 * decode_name_value picks a decoder by the ASN.1 string tag. UTF8String must be in its shortest
 * well-formed form, and the four 7-bit types share one ASCII rule. BMPString and UniversalString
 * are read as fixed-width big-endian code points, and TeletexString goes through the default code
 * page one octet at a time. Every decoder refuses U+0000, and those that can meet surrogates
 * refuse them, so a decoded value holds only characters append_utf8 can write. caller_value_utf8
 * applies the same rules to caller text, trying UTF-8 first.
 */
#include "pki/subject/subject_text.h"

#include "codepage.h"
#include "foundation/asn1/byte_reader.h"

namespace zelto::pki {
namespace {

constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kNumericString = 0x12;
constexpr uint8_t kPrintableString = 0x13;
constexpr uint8_t kTeletexString = 0x14;
constexpr uint8_t kIa5String = 0x16;
constexpr uint8_t kVisibleString = 0x1A;
constexpr uint8_t kUniversalString = 0x1C;
constexpr uint8_t kBmpString = 0x1E;

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// A character a value may hold: not U+0000, not a surrogate, within Unicode.
bool acceptable(char32_t c) { return c != 0 && !is_surrogate(c) && c <= 0x10FFFF; }

void append_utf8(std::string& out, char32_t c) {
    // For example, U+00E9 is under 0x800 and becomes the two octets 0xC3 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One UTF-8 character from r; false for any form that is not the shortest well-formed one.
bool next_utf8(ByteReader& r, char32_t& out) {
    uint8_t lead = 0;
    if (!r.u8(lead)) return false;
    int more;
    char32_t c;
    if (lead < 0x80) {
        out = lead;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
    } else {
        return false;
    }
    for (int i = 0; i < more; ++i) {
        uint8_t b = 0;
        if (!r.u8(b) || (b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    const char32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    // For example, E0 80 80 builds c = 0, which is under 0x800 and refused. ED A0 80 builds
    // 0xD800, a surrogate, which is also refused.
    if (c < least || is_surrogate(c) || c > 0x10FFFF) return false;
    out = c;
    return true;
}

std::optional<std::string> from_utf8(ByteReader r) {
    std::string out;
    while (!r.empty()) {
        char32_t c = 0;
        if (!next_utf8(r, c) || !acceptable(c)) return std::nullopt;
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> from_ascii(ByteReader r) {
    std::string out;
    uint8_t b = 0;
    while (r.u8(b)) {
        if (b == 0 || b >= 0x80) return std::nullopt;
        out += static_cast<char>(b);
    }
    return out;
}

// UCS-2 (width 2) or UCS-4 (width 4), big-endian, a whole number of characters.
std::optional<std::string> from_wide(ByteReader r, size_t width) {
    // A partial trailing character fails the value up front, which is why the reads below need no
    // check.
    if (r.remaining() % width != 0) return std::nullopt;
    std::string out;
    while (!r.empty()) {
        char32_t c;
        if (width == 2) {
            uint16_t u = 0;
            r.u16be(u);
            c = u;
        } else {
            uint32_t u = 0;
            r.u32be(u);
            c = u;
        }
        // Surrogates are refused rather than paired, so BMPString text outside the basic plane
        // does not decode.
        if (!acceptable(c)) return std::nullopt;
        append_utf8(out, c);
    }
    return out;
}

// 8-bit text in the default code page, one octet at a time.
std::optional<std::string> from_code_page(ByteReader r) {
    std::string out;
    uint8_t b = 0;
    while (r.u8(b)) {
        if (b == 0) return std::nullopt;
        const char one[2] = {static_cast<char>(b), 0};
        wchar_t wide[2] = {0, 0};
        str2wcs_cp(one, wide, CP_CP1251_KZ);
        const char32_t c = static_cast<char32_t>(wide[0]);
        // An octet that converts to U+FFFD is taken as unmapped and fails the whole value.
        if (c == kReplacement || !acceptable(c)) return std::nullopt;
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_name_value(uint8_t tag, const uint8_t* p, size_t n) {
    const ByteReader r(p, n);
    switch (tag) {
        case kUtf8String: return from_utf8(r);
        case kNumericString:
        case kPrintableString:
        case kIa5String:
        case kVisibleString: return from_ascii(r);
        case kBmpString: return from_wide(r, 2);
        case kUniversalString: return from_wide(r, 4);
        case kTeletexString: return from_code_page(r);
        default: return std::nullopt;
    }
}

// This checks form only; from_utf8 afterwards also refuses U+0000.
bool is_strict_utf8(std::string_view s) {
    ByteReader r(s.data(), s.size());
    char32_t c = 0;
    while (!r.empty())
        if (!next_utf8(r, c)) return false;
    return true;
}

std::optional<std::string> caller_value_utf8(std::string_view value) {
    const ByteReader r(value.data(), value.size());
    // Plain ASCII is strict UTF-8 and takes this branch. Text with any malformed sequence is read
    // instead as code-page octets, one character per octet.
    if (is_strict_utf8(value)) return from_utf8(r);
    return from_code_page(r);
}

}  // namespace zelto::pki
