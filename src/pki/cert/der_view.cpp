/*
 * Small DER tools for certificate code: building a tag-length-value from content, converting OIDs
 * between dotted text and DER, and measuring an element from its header. tree_writes checks that a
 * parsed TLVNODE tree encodes back to exactly given bytes, with one chosen node compared as a
 * SEQUENCE. ExtValue::load wraps raw content in a SEQUENCE header so readTree sees its elements as
 * children of root.
 */
#include "pki/cert/der_view.h"

#include <cstring>
#include <vector>

#include "asn_values.h"
#include "foundation/asn1/byte_reader.h"

namespace zelto::pki {

// Content that fits a non-negative 32-bit value is stored as an unsigned int in host order, and
// the answer is 4. Examples: {0x00,0xFF,0xFF,0xFF,0xFF} with n 5 gives 4; {0x80} with n 1 is
// copied raw and gives 1. With a NULL out, only the size is answered.
long int_convention(const uint8_t* c, size_t n, uint8_t* out) {
    if ((n >= 1 && n <= 4 && !(c[0] & 0x80)) || (n == 5 && c[0] == 0)) {
        if (out) {
            const unsigned int v = asn_asn2int(const_cast<uint8_t*>(c), static_cast<long>(n), nullptr);
            std::memcpy(out, &v, sizeof v);
        }
        return 4;
    }
    if (out && n) std::memcpy(out, c, n);
    return static_cast<long>(n);
}

std::vector<uint8_t> der_tlv(uint8_t tag, const std::vector<uint8_t>& content) {
    // Six spare octets hold the header. The vector is then cut to the header plus the content.
    std::vector<uint8_t> out(6 + content.size());
    const int h = asn_setTL(tag, static_cast<unsigned long>(content.size()), out.data());
    if (!content.empty()) std::memcpy(out.data() + h, content.data(), content.size());
    out.resize(h + content.size());
    return out;
}

std::vector<uint8_t> der_oid(const char* text) {
    unsigned char buf[ASN_OID_CONTENT_MAX];
    // Only digits and dots are accepted; anything else gives an empty vector.
    if (!text || std::strspn(text, "0123456789.") != std::strlen(text)) return {};
    const long n = asn_setOID_n(text, buf, sizeof buf);
    if (n <= 0) return {};
    return der_tlv(0x06, std::vector<uint8_t>(buf, buf + n));
}

std::string oid_text(const TLVNODE* n) {
    if (!n || tag(n) != 0x06 || !clen(n)) return std::string();
    char text[ASN_OID_TEXT_MAX] = "";
    asn_getOID_n(n->value, static_cast<long>(clen(n)), text, sizeof text);
    return text;
}

// The size is header plus content. For 30 03 02 01 05 with len 5, the answer is 2 + 3 = 5. An
// indefinite length answers all of len, and content longer than what remains answers -1.
long element_size(const uint8_t* p, long len, uint8_t* tag_out) {
    if (!p || len < 2) return -1;
    zelto::ByteReader r(p, static_cast<size_t>(len));
    uint8_t t = 0;
    uint64_t n = 0;
    bool indefinite = false;
    if (!r.asn1_header(t, n, indefinite)) return -1;
    if (tag_out) *tag_out = t;
    if (indefinite) return len;
    if (n > r.remaining()) return -1;
    return static_cast<long>(r.position() + n);
}

long self_bounded_size(const uint8_t* p) {
    if (!p) return -1;
    // Only the header is bounded, so the caller must own the whole element that the answer
    // describes.
    zelto::ByteReader r(p, 6);  // a header is at most six octets
    uint8_t t = 0;
    uint64_t n = 0;
    bool indefinite = false;
    if (!r.asn1_header(t, n, indefinite) || indefinite || n > 0x7FFFFFFFu) return -1;
    return static_cast<long>(r.position() + n);
}

namespace {

// For the as_sequence node, the tag is compared as 0x30 and the other header octets as stored.
// Constructed content must match child by child and use up its sub-reader exactly.
bool matches(const TLVNODE* n, zelto::ByteReader& r, const TLVNODE* as_sequence) {
    const size_t hs = zelto::asn1::header_size(n);
    const uint64_t cl = zelto::asn1::content_len(n);
    const uint8_t* p = nullptr;
    if (!r.bytes(hs, p) || p[0] != (n == as_sequence ? 0x30 : n->header[0]) ||
        std::memcmp(p + 1, n->header + 1, hs - 1) != 0 || cl > r.remaining())
        return false;
    if (!zelto::asn1::constructed(n->header[0])) {
        // This read cannot fail: cl <= remaining was checked above.
        r.bytes(static_cast<size_t>(cl), p);
        return cl == 0 || std::memcmp(p, n->value, static_cast<size_t>(cl)) == 0;
    }
    zelto::ByteReader inner;
    r.sub(static_cast<size_t>(cl), inner);
    for (int i = 0; i < n->count; ++i)
        if (!matches(n->children[i], inner, as_sequence)) return false;
    return inner.empty();
}

}  // namespace

bool tree_writes(const TLVNODE* node, const uint8_t* der, size_t len, const TLVNODE* as_sequence) {
    if (!node || !der) return false;
    zelto::ByteReader r(der, len);
    // r.empty() rejects trailing octets after the element.
    return matches(node, r, as_sequence) && r.empty();
}

}  // namespace zelto::pki

bool ExtValue::load(const uint8_t* p, size_t n) {
    // The content becomes the body of a SEQUENCE so that its elements are children.
    if (n > 0xFFFFFFFu) return false;
    std::vector<uint8_t> buf(n + 6);
    const int h = asn_setTL(0x30, static_cast<unsigned long>(n), buf.data());
    if (n) std::memcpy(buf.data() + h, p, n);
    const long total = static_cast<long>(h + n);
    if (CheckTree(buf.data(), total) != ASN1_OK) return false;
    if (readTree(&root, buf.data(), total) != ASN1_OK) return false;
    // Only content that holds exactly one element is accepted. For example, 02 01 05 becomes 30 03
    // 02 01 05, with one child.
    return root.count == 1;
}
