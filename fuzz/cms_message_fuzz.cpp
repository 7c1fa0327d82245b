// Any byte string given to the CMS message API's readers: see cms_message_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/cms_message_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::cms_message_properties(data, size)) __builtin_trap();
    return 0;
}
