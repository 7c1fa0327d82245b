// TASN1 output: DER (stored headers and contents copied in tree order) and the
// indefinite-length form, in which long OCTET STRINGs and BIT STRINGs are cut into
// constructed segments of 1000 octets.
#include <cstring>

#include "foundation/asn1/asn1_node.h"
#include "tasn1.h"

using namespace zelto::asn1;

namespace {

// Segment size of the indefinite-length form: an OCTET STRING or BIT STRING whose content is
// longer than this is cut into segments of at most this many data octets.
constexpr uint64_t kSegment = 1000;

// Returns the position just past the written node; the caller must make sure the buffer holds
// encoded_size(n) octets, as writeTree does through sizeOf. Example: a stored header 04 82 03 E8
// gives hs = 4 and len = 1000, and all four header octets are copied.
uint8_t* write_der(const TLVNODE* n, uint8_t* out) {
    // The stored header is copied octet by octet while its length is decoded.
    const uint8_t first = n->header[1];
    out[0] = n->header[0];
    out[1] = first;
    size_t len = first;
    size_t hs = 2;
    // Long form: the low seven bits count the length octets that follow, and they are read
    // big-endian.
    if (first & 0x80) {
        len = 0;
        hs += first & 0x7Fu;
        for (size_t i = 2; i < hs; ++i) {
            out[i] = n->header[i];
            len = (len << 8) | n->header[i];
        }
    }
    out += hs;
    // For a constructed node the decoded length is not used; the header is followed by the
    // children's own encodings in order.
    if (!constructed(n->header[0])) {
        if (len) std::memcpy(out, n->value, len);
        return out + len;
    }
    for (int i = 0; i < n->count; ++i) out = write_der(n->children[i], out);
    return out;
}

// Size and writer of the indefinite-length form; they follow the same cases.
uint64_t size_indef(const TLVNODE* n) {
    const uint8_t t = tag_of(n);
    if (constructed(t)) {
        // A constructed node without children keeps its DER header alone, as write_indef writes it
        // through write_der.
        if (!n->count) return header_size(n);
        // 4 is the one-octet tag, the 0x80 length octet and the two end-of-contents octets.
        uint64_t s = 4;
        for (int i = 0; i < n->count; ++i) s += size_indef(n->children[i]);
        return s;
    }
    const uint64_t len = content_len(n);
    if (t == 0x04 && len > kSegment) {
        const uint64_t r = len % kSegment;
        // Each full segment is a 4-octet header plus 1000 octets. Example len = 2500: two full
        // segments of 1004 each, then r = 500 adds header_size_for(500) + 500, all after the outer
        // 4.
        return 4 + (len / kSegment) * (4 + kSegment) + (r ? header_size_for(r) + r : 0);
    }
    if (t == 0x03 && len > kSegment) {
        // Each segment carries its own unused-bits octet.
        const uint64_t data = len - 1, r = data % kSegment;
        // Example len = 2001: data = 2000 and r = 0, so the size is 4 + 2 * (4 + 1000 + 1) = 2014.
        return 4 + (data / kSegment) * (4 + kSegment + 1) + (r ? header_size_for(r + 1) + r + 1 : 0);
    }
    return encoded_size(n);
}

// Writes one primitive TLV whose length counts the optional lead octet; asn_setTL's result is the
// number of header octets it wrote.
uint8_t* put_segment(uint8_t* out, uint8_t tag, const uint8_t* lead, const uint8_t* data, size_t n) {
    out += asn_setTL(tag, static_cast<unsigned long>(n + (lead ? 1 : 0)), out);
    if (lead) *out++ = *lead;
    std::memcpy(out, data, n);
    return out + n;
}

uint8_t* write_indef(const TLVNODE* n, uint8_t* out) {
    const uint8_t t = tag_of(n);
    const uint64_t len = content_len(n);
    // Children are written in this same form, between a 0x80 length octet and the end-of-contents
    // octets 00 00.
    if (constructed(t) && n->count) {
        *out++ = t;
        *out++ = 0x80;
        for (int i = 0; i < n->count; ++i) out = write_indef(n->children[i], out);
        *out++ = 0;
        *out++ = 0;
        return out;
    }
    if (t == 0x04 && len > kSegment) {
        *out++ = 0x24;
        *out++ = 0x80;
        // Example len = 2500: segments of 1000, 1000 and 500 octets.
        for (uint64_t off = 0; off < len; off += kSegment) {
            const uint64_t take = len - off < kSegment ? len - off : kSegment;
            out = put_segment(out, 0x04, nullptr, n->value + off, static_cast<size_t>(take));
        }
        *out++ = 0;
        *out++ = 0;
        return out;
    }
    if (t == 0x03 && len > kSegment) {
        // Only the last segment may have unused bits; the others carry 00.
        const uint8_t zero = 0;
        const uint8_t* unused = n->value;
        const uint8_t* data = n->value + 1;
        const uint64_t total = len - 1;
        *out++ = 0x23;
        *out++ = 0x80;
        for (uint64_t off = 0; off < total; off += kSegment) {
            const uint64_t take = total - off < kSegment ? total - off : kSegment;
            // Example total = 2000: the segment at off 0 gets a 00 lead, and the one at off 1000
            // ends at total, so it gets the stored unused-bits octet.
            out = put_segment(out, 0x03, off + take == total ? unused : &zero, data + off, static_cast<size_t>(take));
        }
        *out++ = 0;
        *out++ = 0;
        return out;
    }
    // Primitive nodes within the segment size, and constructed nodes without children, are written
    // as DER.
    return write_der(n, out);
}

}  // namespace

long TASN1::sizeTree(const TLVNODE* node) const { return static_cast<long>(encoded_size(node)); }

long TASN1::sizeTree2(const TLVNODE* node) const { return static_cast<long>(size_indef(node)); }

// An outFormat of 0 selects DER; any other value selects the indefinite-length form.
long TASN1::sizeOf(const TLVNODE* node) const { return outFormat == 0 ? sizeTree(node) : sizeTree2(node); }

int TASN1::writeTree(TLVNODE* node, unsigned char* buf, long size) {
    position = 0;
    if (!buf) return ASN1_ERR_NULL_DATA;
    // A negative size skips the size check, and the writers themselves do not bound their output.
    if (size >= 0 && size < sizeOf(node)) return ASN1_ERR_TOO_LONG;
    if (outFormat == 0)
        write_der(node, buf);
    else
        write_indef(node, buf);
    return ASN1_OK;
}
