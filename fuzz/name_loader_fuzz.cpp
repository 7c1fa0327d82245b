// Any byte string as a DER Name: see name_loader_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/pki_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::name_loader_properties(data, size)) __builtin_trap();
    return 0;
}
