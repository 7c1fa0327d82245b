// Any byte string as a certificate: see certificate_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/pki_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::certificate_properties(data, size)) __builtin_trap();
    return 0;
}
