// Any byte string as a CRL whose scope is read and a certificate judged under it, and raw as
// Extensions and distribution points (see support/properties/crl_scope_fuzz_properties.h).
#include <cstddef>
#include <cstdint>

#include "support/properties/crl_scope_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::crl_scope_properties(data, size)) __builtin_trap();
    return 0;
}
