// The DER extent check that guards certificates on their way to the provider.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/messages/der_extent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    size_t n = zelto::der_sequence_extent(copy.data(), copy.size());
    if (n > size || (n != 0 && n < 2)) abort();
    if (n != 0 && copy[0] != 0x30) abort();
    return 0;
}
