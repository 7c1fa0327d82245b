// UTF-8 decoding and encoding of single characters and of whole texts, and the UTF-8 test.
#include <cstdint>
#include <cstring>

#include "codepage.h"

namespace {

// Sequence length by lead octet 0x80-0xFF: continuation octets and FE, FF are not leads.
int lead_length(unsigned char lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    if (lead < 0xFE) return 6;
    return 0;
}

// Overlong test of sequences of three octets and more, by the lead's low five bits: the
// second octet must have one of these bits set.
unsigned char overlong_mask(unsigned char lead) {
    switch (lead & 0x1F) {
    case 0x00: return 0x20;  // E0
    case 0x10: return 0x30;  // F0
    case 0x18: return 0x38;  // F8
    case 0x1C: return 0x3C;  // FC
    default: return 0x80;
    }
}

const unsigned char kPayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

extern "C" {

int utf8_to_wc(wchar_t* out, const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        if (out) *out = lead;
        return 1;
    }
    int len = lead_length(lead);
    // C0 and C1 can only start overlong forms of ASCII characters.
    if (lead == 0xC0 || lead == 0xC1) len = 0;
    if (len > 2 && !(p[1] & overlong_mask(lead))) len = 0;
    if (len == 0) return -1;
    uint32_t v = lead & kPayloadMask[len];
    // A terminating 0 is not a continuation octet, so the scan never passes the text's end.
    for (int i = 1; i < len; ++i) {
        if (!is_continuation(p[i])) return -1;
        v = (v << 6) | (p[i] & 0x3Fu);
    }
    if (out) *out = static_cast<wchar_t>(v);
    return len;
}

int utf2wcs(const char* s, wchar_t* out, int count) {
    const char* p = s ? s : "";
    int n = 0;
    while (*p && (!out || n < count)) {
        wchar_t c = 0;
        const int len = utf8_to_wc(&c, p);
        if (len < 0) return -1;
        if (out) out[n] = c;
        ++n;
        p += len;
    }
    if (out && n < count) out[n] = 0;
    return n;
}

int wc_to_utf8(char* out, wchar_t wc, int count) {
    uint32_t c = static_cast<uint32_t>(wc);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    const int need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!out) return need;
    if (count < need) return 0;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    switch (need) {
    case 1:
        o[0] = static_cast<unsigned char>(c);
        break;
    case 2:
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
    case 3:
        o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
    default:
        o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
    }
    return need;
}

int wcs2utf(const wchar_t* in, char* out, int count) {
    if (!out) {
        int total = 0;
        for (const wchar_t* p = in; p && *p; ++p) total += wc_to_utf8(nullptr, *p, 0);
        return total;
    }
    if (count <= 0) return 0;
    int pos = 0;
    for (const wchar_t* p = in; p && *p; ++p) {
        const int n = wc_to_utf8(out + pos, *p, count - pos);
        if (n == 0) {
            std::memset(out + pos, 0, static_cast<size_t>(count - pos));
            return count;
        }
        pos += n;
    }
    if (pos < count) out[pos] = '\0';
    return pos;
}

int isUtf8(const char* s) {
    if (!s || !*s) return 0;
    return isUtf8(s, std::strlen(s)) ? 1 : 0;
}

}  // extern "C"

bool isUtf8(const char* s, unsigned long len) {
    if (!s || len == 0) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    unsigned long i = 0;
    while (i < len) {
        const unsigned char lead = p[i++];
        int more;
        if (lead < 0x80)
            more = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            more = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            more = 3;
        else
            return false;
        // A sequence cut short by the end of the text is not UTF-8.
        for (; more > 0; --more, ++i)
            if (i >= len || !is_continuation(p[i])) return false;
    }
    return true;
}
