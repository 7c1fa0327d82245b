// The certificate cache's walk over a segment copy: any bytes, any query.
#include <cstdint>
#include <cstdlib>

#include "support/properties/cert_cache_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::cert_cache_walk_properties(data, size)) std::abort();
    return 0;
}
