// Any byte string as a CMS ContentInfo: see cms_load_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/cms_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::cms_load_properties(data, size)) __builtin_trap();
    return 0;
}
