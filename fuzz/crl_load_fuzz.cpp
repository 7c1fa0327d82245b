// Any byte string as a CRL, loaded in every mode (see support/properties/crl_fuzz_properties.h).
#include <cstddef>
#include <cstdint>

#include "support/properties/crl_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::crl_load_properties(data, size)) __builtin_trap();
    return 0;
}
