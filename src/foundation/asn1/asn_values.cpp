// ASN.1 value conversions: OBJECT IDENTIFIER text and content, INTEGER content, BIT STRING
// unused bits, BMPString and UniversalString octets.
#include "asn_values.h"

#include <cstdint>
#include <cstring>

namespace {

// Subidentifiers longer than this many base-128 octets (about 1000 bits) print as more
// decimal digits than an OID text may hold, so they are never converted.
constexpr size_t kMaxArcOctets = 146;

// A subidentifier of any size as a little-endian array of 32-bit limbs.
struct BigArc {
    uint32_t limb[(kMaxArcOctets * 7 + 31) / 32 + 1];
    size_t n = 0;

    void push7(unsigned g) {
        uint64_t carry = g;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t t = (static_cast<uint64_t>(limb[i]) << 7) | carry;
            limb[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limb[n++] = static_cast<uint32_t>(carry);
    }
    void mul_add(uint32_t m, uint32_t a) {
        uint64_t carry = a;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t t = static_cast<uint64_t>(limb[i]) * m + carry;
            limb[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limb[n++] = static_cast<uint32_t>(carry);
    }
    size_t bits() const {
        if (!n) return 0;
        size_t b = 32 * (n - 1);
        for (uint32_t top = limb[n - 1]; top; top >>= 1) ++b;
        return b;
    }
    unsigned group(size_t k) const {  // 7-bit group k, least significant first
        unsigned g = 0;
        for (unsigned j = 0; j < 7; ++j) {
            const size_t bit = 7 * k + j;
            if (bit / 32 < n && (limb[bit / 32] >> (bit % 32)) & 1u) g |= 1u << j;
        }
        return g;
    }
    void sub_small(uint32_t s) {  // the value is known to be larger than s
        for (size_t i = 0; i < n && s; ++i) {
            const uint32_t before = limb[i];
            limb[i] = before - s;
            s = before < s ? 1 : 0;
        }
        while (n && !limb[n - 1]) --n;
    }
    // Decimal digits, most significant first, into out; returns their number.
    size_t to_decimal(char* out) {
        char rev[340];
        size_t k = 0;
        while (n) {
            uint64_t rem = 0;
            for (size_t i = n; i-- > 0;) {
                const uint64_t cur = (rem << 32) | limb[i];
                limb[i] = static_cast<uint32_t>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            while (n && !limb[n - 1]) --n;
            for (int d = 0; d < 9 && (n || rem); ++d) {
                rev[k++] = static_cast<char>('0' + rem % 10);
                rem /= 10;
            }
        }
        if (!k) rev[k++] = '0';
        for (size_t i = 0; i < k; ++i) out[i] = rev[k - 1 - i];
        return k;
    }
};

size_t u64_to_decimal(uint64_t v, char* out) {
    char rev[20];
    size_t k = 0;
    do {
        rev[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t i = 0; i < k; ++i) out[i] = rev[k - 1 - i];
    return k;
}

// Text of the subidentifier in p[0, octets); `first` gives the first two arcs.
// Returns the number of characters written to digits (up to 340), or 0 when it is too long.
size_t arc_text(const unsigned char* p, size_t octets, bool first, char* digits) {
    while (octets > 1 && p[0] == 0x80) {  // leading zero groups of a non-minimal encoding
        ++p;
        --octets;
    }
    if (octets > kMaxArcOctets) return 0;
    if (octets <= 9) {  // at most 63 bits
        uint64_t v = 0;
        for (size_t i = 0; i < octets; ++i) v = (v << 7) | (p[i] & 0x7Fu);
        if (!first) return u64_to_decimal(v, digits);
        const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
        digits[0] = static_cast<char>('0' + top);
        digits[1] = '.';
        return 2 + u64_to_decimal(v - 40 * top, digits + 2);
    }
    BigArc big;
    for (size_t i = 0; i < octets; ++i) big.push7(p[i] & 0x7Fu);
    size_t k = 0;
    if (first) {  // ten octets or more are far above 80: always 2.x
        big.sub_small(80);
        digits[k++] = '2';
        digits[k++] = '.';
    }
    return k + big.to_decimal(digits + k);
}

// One piece of OID text: a signed decimal number from its leading digits (no digits: 0),
// of any size. Fails for a negative value or one too long for a subidentifier.
bool parse_arc(const char* s, size_t n, BigArc& out) {
    size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    out.n = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        out.mul_add(10, static_cast<uint32_t>(s[i] - '0'));
        if (out.bits() > kMaxArcOctets * 7) return false;
    }
    return !(negative && out.n);
}

// Appends the minimal base-128 form of v (most significant group first) at out[pos].
bool put_arc(const BigArc& v, unsigned char* out, long outsize, long& pos) {
    const size_t bits = v.bits();
    const size_t groups = bits ? (bits + 6) / 7 : 1;
    if (static_cast<long>(groups) > outsize - pos) return false;
    for (size_t k = groups; k-- > 0;)
        out[pos++] = static_cast<unsigned char>(v.group(k) | (k ? 0x80 : 0));
    return true;
}

}  // namespace

extern "C" {

long asn_setOID_n(const char* text, unsigned char* out, long outsize) {
    if (!text || !out || outsize < 0) return -1;
    BigArc arc;
    uint32_t first = 0;
    int arcs = 0;
    long pos = 0;
    const char* s = text;
    while (*s) {
        while (*s == '.') ++s;  // empty pieces are skipped
        if (!*s) break;
        const char* start = s;
        while (*s && *s != '.') ++s;
        if (!parse_arc(start, static_cast<size_t>(s - start), arc)) return -1;
        if (++arcs > 64) return -1;
        if (arcs == 1) {
            if (arc.n > 1 || (arc.n && arc.limb[0] > 2)) return -1;
            first = arc.n ? arc.limb[0] : 0;
        } else {
            if (arcs == 2) {  // the first two arcs share one subidentifier
                if (first < 2 && (arc.n > 1 || (arc.n && arc.limb[0] >= 40))) return -1;
                arc.mul_add(1, first * 40);
            }
            if (!put_arc(arc, out, outsize, pos)) return -1;
        }
    }
    if (arcs == 1) return -1;
    return pos;
}

long asn_setOID(char* text, unsigned char* out) {
    return asn_setOID_n(text, out, ASN_OID_CONTENT_MAX);
}

char* asn_getOID_n(const unsigned char* content, long len, char* out, long outsize) {
    if (!content || len <= 0 || !out || outsize < 2) return nullptr;
    size_t used = 0;  // characters in out
    size_t i = 0;
    bool first = true;
    char digits[344];
    out[0] = '\0';
    while (i < static_cast<size_t>(len)) {
        // One subidentifier: octets with bit 0x80 set continue it; reading stops at the end
        // of the content even when the last octet asks for more.
        size_t j = i;
        while (j < static_cast<size_t>(len) && (content[j] & 0x80)) ++j;
        if (j < static_cast<size_t>(len)) ++j;
        if (!first && used > 256) break;
        const size_t k = arc_text(content + i, j - i, first, digits);
        const size_t need = k + (first ? 0 : 1) + 1;
        if (k == 0 || used + need > static_cast<size_t>(outsize)) break;
        if (!first) out[used++] = '.';
        std::memcpy(out + used, digits, k);
        used += k;
        out[used] = '\0';
        first = false;
        i = j;
    }
    return out;
}

char* asn_getOID(unsigned char* content, long len, char* out) {
    return asn_getOID_n(content, len, out, ASN_OID_TEXT_MAX);
}

long asn_sizeOID(unsigned char* content, long len) {
    char text[ASN_OID_TEXT_MAX];
    if (!asn_getOID_n(content, len, text, sizeof text)) return 0;
    return static_cast<long>(std::strlen(text));
}

void asn_int2asn(unsigned int v, unsigned char* out, long* len) {
    int n = v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4;
    long k = 0;
    if ((v >> (8 * (n - 1))) & 0x80u) out[k++] = 0;
    for (int i = n - 1; i >= 0; --i) out[k++] = static_cast<unsigned char>(v >> (8 * i));
    if (len) *len = k;
}

unsigned int asn_asn2int(unsigned char* content, long len, unsigned int* v) {
    unsigned int r = 0;
    for (long i = 0; content && i < len; ++i) r = (r << 8) | content[i];
    if (v) *v = r;
    return r;
}

unsigned char asn_get_unused_bits(unsigned char last) {
    if (!last) return 0;
    unsigned char n = 0;
    while (!(last & 1u)) {
        last = static_cast<unsigned char>(last >> 1);
        ++n;
    }
    return n;
}

char* asn_strtok(char* s, const char* delims, char** save) {
    if (!save || !delims) return nullptr;
    if (!s) s = *save;
    if (!s) return nullptr;
    s += std::strspn(s, delims);
    if (!*s) {
        *save = nullptr;
        return nullptr;
    }
    char* end = s + std::strcspn(s, delims);
    if (*end) {
        *end = '\0';
        *save = end + 1;
    } else {
        *save = end;
    }
    return s;
}

unsigned char* wchar2bmp(wchar_t* in, long n, unsigned char* out) {
    for (long i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(in[i]);
        out[2 * i] = static_cast<unsigned char>(c >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(c);
    }
    return out;
}

unsigned char* wchar2uni(wchar_t* in, long n, unsigned char* out) {
    for (long i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(in[i]);
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(c >> (24 - 8 * k));
    }
    return out;
}

wchar_t* bmp2wchar(unsigned char* in, long len, wchar_t* out) {
    for (long i = 0; i < len / 2; ++i)
        out[i] = static_cast<wchar_t>((in[2 * i] << 8) | in[2 * i + 1]);
    return out;
}

wchar_t* uni2wchar(unsigned char* in, long len, wchar_t* out) {
    for (long i = 0; i < len / 4; ++i) {
        uint32_t c = 0;
        for (int k = 0; k < 4; ++k) c = (c << 8) | in[4 * i + k];
        out[i] = static_cast<wchar_t>(c);
    }
    return out;
}

}  // extern "C"
