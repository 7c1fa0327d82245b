/*
 * Reads the tag and length octets of the leading DER SEQUENCE and returns its whole size, or 0.
 */
#include "crypto/messages/der_extent.h"

#include "foundation/asn1/byte_reader.h"

namespace zelto {

size_t der_sequence_extent(const uint8_t* der, size_t len) {
    ByteReader r(der, len);
    uint8_t tag = 0, first = 0;
    if (!r.u8(tag) || tag != 0x30 || !r.u8(first)) return 0;
    uint64_t content = first;
    if (first & 0x80) {
        size_t n = first & 0x7F;
        if (n == 0 || n > 4) return 0;
        content = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (!r.u8(b)) return 0;
            content = content << 8 | b;
        }
    }
    // For example, 30 82 01 00 gives content 256 at position 4, so the extent is 260 if 256 bytes
    // remain.
    if (content > r.remaining()) return 0;
    return r.position() + static_cast<size_t>(content);
}

}  // namespace zelto
