// ASN.1 header coding: minimal definite headers out, BER headers in (long forms of up to
// four octets, indefinite lengths resolved by scanning for the closing end-of-contents).
#include "foundation/asn1/asn1_node.h"
#include "foundation/asn1/byte_reader.h"
#include "tasn1.h"

extern "C" {

int asn_setTL(unsigned char tag, unsigned long len, unsigned char* out) {
    out[0] = tag;
    if (len < 0x80) {
        out[1] = static_cast<unsigned char>(len);
        return 2;
    }
    int n = len <= 0xFFul ? 1 : len <= 0xFFFFul ? 2 : len <= 0xFFFFFFul ? 3 : 4;
    out[1] = static_cast<unsigned char>(0x80 | n);
    for (int i = 0; i < n; ++i) out[2 + i] = static_cast<unsigned char>(len >> (8 * (n - 1 - i)));
    return 2 + n;
}

int asn_getTL(const unsigned char* p, unsigned char* tag, long* len, const unsigned char* end) {
    zelto::asn1::Header h;
    if (!p || !end || p >= end || !zelto::asn1::decode_header(p, static_cast<size_t>(end - p), h)) {
        if (tag) *tag = 0;
        if (len) *len = 0;
        return 0;
    }
    if (tag) *tag = h.tag;
    if (len) *len = static_cast<long>(h.len);
    return static_cast<int>(h.size);
}

long asn_get_idef_final(const unsigned char* p, long size) {
    if (!p || size <= 0) return -1;
    const size_t n = static_cast<size_t>(size);
    long depth = 0;
    size_t i = 0;
    while (i + 1 < n) {
        if (p[i + 1] == 0x80) {  // an indefinite element opens
            ++depth;
            i += 2;
            continue;
        }
        if (p[i] == 0 && p[i + 1] == 0) {
            if (--depth == 0) return static_cast<long>(i);
            i += 2;
            continue;
        }
        zelto::ByteReader r(p + i, n - i);
        uint8_t tag = 0;
        uint64_t len = 0;
        bool indefinite = false;
        if (!r.asn1_header(tag, len, indefinite)) return -1;
        i += r.position();
        if (!(tag & 0x20)) {  // a primitive is stepped over, a constructed one stepped into
            if (len > n - i) return -1;
            i += static_cast<size_t>(len);
        }
    }
    return -1;
}

int asn_chl_exist(const TLVNODE* node, int index) {
    return node && index >= 0 && index < node->count;
}

}  // extern "C"
