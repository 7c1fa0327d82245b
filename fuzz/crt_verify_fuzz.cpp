// Any byte string as CA, CRL and certificate of the certificate verifier (see
// support/properties/crt_verify_fuzz_properties.h). No provider is bound, so signature checks fail
// with a code.
#include <cstddef>
#include <cstdint>

#include "support/properties/crt_verify_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::crt_verify_properties(data, size)) __builtin_trap();
    return 0;
}
