// Compile-time conversion of UTF-8 string literals into Windows-1251 bytes, so that Russian
// texts stay readable in the sources and are still plain constant data in the library.
// A character outside the supported set stops the compilation.
#pragma once

#include <cstddef>

namespace zelto {

template <size_t N>
struct Cp1251Text {
    char s[N] = {};
};

namespace detail {

constexpr unsigned char cp1251_of(unsigned cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    if (cp >= 0x410 && cp <= 0x44F) return static_cast<unsigned char>(0xC0 + (cp - 0x410));
    switch (cp) {
    case 0x401: return 0xA8;   // Ё
    case 0x451: return 0xB8;   // ё
    case 0x2116: return 0xB9;  // №
    case 0xAB: return 0xAB;    // «
    case 0xBB: return 0xBB;    // »
    case 0x2013: return 0x96;  // en dash
    case 0x2014: return 0x97;  // em dash
    default: throw "character without a Windows-1251 form";
    }
}

}  // namespace detail

// The result holds at most N - 1 bytes followed by NULs (UTF-8 never gets shorter than
// its Windows-1251 form).
template <size_t N>
constexpr Cp1251Text<N> to_cp1251(const char (&u)[N]) {
    Cp1251Text<N> out{};
    size_t o = 0;
    size_t i = 0;
    while (i + 1 < N && u[i] != '\0') {
        const unsigned c = static_cast<unsigned char>(u[i]);
        unsigned cp = 0;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 2 < N) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(u[i + 1]) & 0x3Fu);
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 3 < N) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(u[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(u[i + 2]) & 0x3Fu);
            i += 3;
        } else {
            throw "malformed UTF-8 literal";
        }
        out.s[o++] = static_cast<char>(detail::cp1251_of(cp));
    }
    return out;
}

}  // namespace zelto

// A function returning the Windows-1251 form of a UTF-8 literal, stored once as constant data.
#define ZELTO_CP1251(literal)                                                   \
    []() -> const char* {                                                       \
        static constexpr auto converted = ::zelto::to_cp1251(literal);         \
        return converted.s;                                                     \
    }
