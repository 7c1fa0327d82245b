// A Name in DER against a caller's DN text: see subject_match_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/subject_match_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::subject_match_properties(data, size)) __builtin_trap();
    return 0;
}
