// Extent of the DER SEQUENCE at the start of a buffer. The provider takes certificates
// without a length and reads as far as their own header says, so a certificate handed to
// it must first be shown to lie within the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

// Bytes taken by the SEQUENCE (tag 0x30) at der[0]: header and contents. 0 when der is
// NULL, the tag is another one, the length form is indefinite or longer than four octets,
// or the element does not fit in len.
size_t der_sequence_extent(const uint8_t* der, size_t len);

}  // namespace zelto
