// Any byte string read as the system's signed message: see cms_signed_msg_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/cms_profile_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::cms_signed_msg_properties(data, size)) __builtin_trap();
    return 0;
}
