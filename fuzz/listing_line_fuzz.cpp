// Any byte string as a listing line: the parse ends with one of its codes and leaves the node
// alone on failure; what parses is written again (with the priority suffix) and parses to
// the same node as far as the written time form keeps it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "support/properties/listing_line_fuzz_properties.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::listing_line_properties(data, size)) __builtin_trap();
    return 0;
}
