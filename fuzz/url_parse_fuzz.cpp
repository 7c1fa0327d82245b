// Any text: the parser answers a code without crashing, and a record it makes prints back
// into a URL that parses into the same record.
#include <cstddef>
#include <cstdint>

#include "support/properties/url_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::url_parse_properties(data, size)) __builtin_trap();
    return 0;
}
