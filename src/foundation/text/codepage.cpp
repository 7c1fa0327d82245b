// Conversions between 8-bit text in the five code pages, wide text, UTF-8 and UTF-16, the
// backslash unescapers and the in-place conversions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "codepage.h"
#include "foundation/text/codepage_tables.h"

using namespace zelto::codepage;

namespace {

// Returned by the converters when out is null, so the caller still gets a readable empty text;
// nothing may be written through it.
char* empty_text() { return const_cast<char*>(""); }

// An octet below 0x80 maps to itself; a higher one indexes the table from 0, so 0xC0 reads
// table[0x40].
wchar_t widen(unsigned char c, const uint16_t* table) {
    return c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(table[c - 0x80]);
}

// Reverse lookup of one table: its code points sorted, each with the octet index.
struct ReverseTable {
    // Sorted ascending so find can binary-search; index[i] is the offset (0-127) whose table entry
    // is code[i].
    uint32_t code[128];
    uint8_t index[128];
    explicit ReverseTable(const uint16_t* table) {
        uint8_t order[128];
        for (int i = 0; i < 128; ++i) order[i] = static_cast<uint8_t>(i);
        // The offsets are sorted by their code points instead of sorting the code points alone,
        // which keeps each offset paired with its value.
        std::sort(order, order + 128, [table](uint8_t a, uint8_t b) { return table[a] < table[b]; });
        for (int i = 0; i < 128; ++i) {
            code[i] = table[order[i]];
            index[i] = order[i];
        }
    }
    int find(uint32_t c) const {
        // lower_bound gives the first entry not below c; only an equal entry counts. The offset it
        // returns becomes octet 0x80 + offset.
        const uint32_t* p = std::lower_bound(code, code + 128, c);
        return p != code + 128 && *p == c ? index[p - code] : -1;
    }
};

// The five reverse tables are built once, on the first call. The table is matched by pointer
// identity, and a pointer not among the five gets the cp1251kz_2uni reverse table.
const ReverseTable& reverse_of(const uint16_t* table) {
    static const ReverseTable tables[5] = {ReverseTable(ascii), ReverseTable(cp1251kz_2uni), ReverseTable(koi8_r_2uni),
                                           ReverseTable(cp1251ru_2uni), ReverseTable(kz1048_2uni)};
    const uint16_t* all[5] = {ascii, cp1251kz_2uni, koi8_r_2uni, cp1251ru_2uni, kz1048_2uni};
    for (int i = 0; i < 5; ++i)
        if (all[i] == table) return tables[i];
    return tables[1];
}

// Index of code point c among the table's 128 entries, or -1.
int find_in(const uint16_t* table, uint32_t c) {
    // Code point 0 and anything above 16 bits never match, so a 0 entry in a table is never taken
    // as a hit.
    if (c == 0 || c > 0xFFFF) return -1;
    return reverse_of(table).find(c);
}

// ASCII code points always pass, and every higher one must appear in the table. An empty text
// passes.
bool holds_all(const uint16_t* table, const wchar_t* in, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint32_t c = static_cast<uint32_t>(in[i]);
        if (c > 0x7F && find_in(table, c) < 0) return false;
    }
    return true;
}

// The first table, in this fixed order, that holds every character wins, so pure ASCII text gets
// cp1251kz_2uni. Text that no table holds in full gets ascii, and wcs2str_cp turns its misses into
// '?'.
const uint16_t* choose_table(const wchar_t* in, size_t len) {
    for (const uint16_t* t : {cp1251kz_2uni, cp1251ru_2uni, kz1048_2uni, koi8_r_2uni})
        if (holds_all(t, in, len)) return t;
    return ascii;
}

// Works in place with a read pointer r and a write pointer w. Each step writes at most as many
// characters as it reads, so w never passes r and the text never grows.
template <typename Ch>
Ch* unescape(Ch* s) {
    if (!s) return s;
    Ch* r = s;
    Ch* w = s;
    while (*r) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        const Ch next = r[1];
        Ch out;
        switch (next) {
        case 0: *w++ = *r++; *w = 0; return s;  // a backslash at the very end is kept
        case '"': out = '"'; break;
        case '\'': out = '\''; break;
        case '0': *w = 0; return s;  // the character 0 ends the text
        case '\\': out = '\\'; break;
        case 'a': out = 0x07; break;
        case 'b': out = 0x08; break;
        case 'f': out = 0x0C; break;
        case 'n': out = 0x0A; break;
        case 'r': out = 0x0D; break;
        case 't': out = 0x09; break;
        case 'v': out = 0x0B; break;
        // An unknown escape keeps both characters, so "\q" stays "\q".
        default:
            *w++ = r[0];
            *w++ = r[1];
            r += 2;
            continue;
        }
        *w++ = out;
        r += 2;
    }
    *w = 0;
    return s;
}

}  // namespace

extern "C" {

// out must hold strlen(s)+1 wide characters, one per octet. A null s gives an empty text, and a
// null out is returned as is.
wchar_t* str2wcs_cp(const char* s, wchar_t* out, int cp) {
    if (!out) return out;
    const uint16_t* table = table_for(cp);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    size_t i = 0;
    for (; p[i]; ++i) out[i] = widen(p[i], table);
    out[i] = 0;
    return out;
}

wchar_t* str2wcs(const char* s, wchar_t* out) { return str2wcs_cp(s, out, CP_CP1251_KZ); }

// At most size-1 octets are written. A character whose whole UTF-8 form does not fit ends the
// conversion, so no sequence is cut. With size 4 and two octets needing 2 each, room is 3: the
// first leaves pos at 2, and the second needs 2 > 1 and stops.
char* str2utf_cp_n(const char* s, char* out, size_t size, int cp) {
    if (!out) return empty_text();
    if (size == 0) return out;
    const uint16_t* table = table_for(cp);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    size_t pos = 0;
    const size_t room = size - 1;  // the terminating 0 always fits
    for (; *p; ++p) {
        const wchar_t c = widen(*p, table);
        // A null output only sizes the character and writes nothing.
        const int need = wc_to_utf8(nullptr, c, 0);
        if (static_cast<size_t>(need) > room - pos) break;
        pos += static_cast<size_t>(wc_to_utf8(out + pos, c, need));
    }
    // This zero-fills everything from pos to the end of out, the terminator included.
    std::memset(out + pos, 0, size - pos);
    return out;
}

char* str2utf_cp(const char* s, char* out, int cp) {
    // out must hold 2*strlen(s)+1 octets. A text needing more is cut at a whole character by
    // str2utf_cp_n.
    const size_t n = s ? std::strlen(s) : 0;
    return str2utf_cp_n(s, out, 2 * n + 1, cp);
}

char* str2utf(const char* s, char* out) { return str2utf_cp(s, out, CP_CP1251_KZ); }

// A negative len means in ends at its NUL. Each wide character gives one octet, so out must hold
// n+1.
char* wcs2str_cp(const wchar_t* in, int len, char* out, int cp) {
    if (!out) return empty_text();
    if (!in || len == 0) {
        out[0] = '\0';
        return out;
    }
    const size_t n = len < 0 ? std::wcslen(in) : static_cast<size_t>(len);
    // Code pages 0-4 use their table, and any other number picks a table from the text itself.
    const uint16_t* table = cp >= 0 && cp <= 4 ? table_for(cp) : choose_table(in, n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(in[i]);
        if (c <= 0x7F) {
            out[i] = static_cast<char>(c);
            continue;
        }
        const int k = find_in(table, c);
        out[i] = k < 0 ? '?' : static_cast<char>(0x80 + k);
    }
    out[n] = '\0';
    return out;
}

char* wcs2str(const wchar_t* in, int len, char* out) { return wcs2str_cp(in, len, out, CP_AUTO); }

char* utf2str_cp(const char* s, char* out, int cp) {
    if (!out) return empty_text();
    if (!s || !*s) {
        out[0] = '\0';
        return out;
    }
    const size_t n = std::strlen(s);
    std::vector<wchar_t> wide(n + 1);
    const int count = utf2wcs(s, wide.data(), static_cast<int>(n + 1));
    // count is the number of wide characters, never more than n, so wide is always large enough.
    // out must hold strlen(s)+1 octets, and memmove also allows out == s.
    if (count < 0) {  // not UTF-8: 8-bit text passes through untouched
        std::memmove(out, s, n + 1);
        return out;
    }
    return wcs2str_cp(wide.data(), count, out, cp < 0 ? CP_AUTO : cp);
}

char* utf2str(const char* s, char* out) { return utf2str_cp(s, out, CP_AUTO); }

// Reads little-endian octet pairs and returns the number of characters. An odd last octet is
// ignored.
int bin2wcs(const unsigned char* in, int len, wchar_t* out) {
    if (len <= 0 || !in || !out) return 0;
    const int n = len / 2;
    for (int k = 0; k < n; ++k) {
        wchar_t c = static_cast<wchar_t>(in[2 * k] | (in[2 * k + 1] << 8));
        out[k] = c == 0x0D00 ? 0x000D : c;
    }
    return n;
}

// Writes the low 16 bits of each character, low octet first, into 2n octets with no terminator.
int wcs2bin(const wchar_t* in, int n, unsigned char* out) {
    if (n <= 0 || !in || !out) return 0;
    for (int k = 0; k < n; ++k) {
        const uint32_t c = static_cast<uint32_t>(in[k]);
        out[2 * k] = static_cast<unsigned char>(c);
        out[2 * k + 1] = static_cast<unsigned char>(c >> 8);
    }
    return n;
}

char* str_back_slashes_unescape(char* s) { return unescape(s); }
wchar_t* wcs_back_slashes_unescape(wchar_t* s) { return unescape(s); }

// The 8-bit result has one octet per decoded character, so it is never longer than s and can be
// copied back in place. Text that is not UTF-8 is left unchanged.
char* anyToStr(char* s) {
    if (!s || !isUtf8(s)) return s;
    std::vector<char> tmp(std::strlen(s) + 1);
    utf2str(s, tmp.data());
    std::memcpy(s, tmp.data(), std::strlen(tmp.data()) + 1);
    return s;
}

// size is the capacity of s in octets. Text that is already UTF-8 is left as is, and other text is
// read as Kazakh Windows-1251.
char* anyToUtf8_n(char* s, size_t size) {
    if (!s || size == 0 || isUtf8(s)) return s;
    std::vector<char> tmp(size);
    str2utf_cp_n(s, tmp.data(), size, CP_CP1251_KZ);
    std::memcpy(s, tmp.data(), std::strlen(tmp.data()) + 1);
    return s;
}

// s must hold 2*strlen(s)+1 octets.
char* anyToUtf8(char* s) {
    if (!s) return s;
    return anyToUtf8_n(s, 2 * std::strlen(s) + 1);
}

}  // extern "C"
