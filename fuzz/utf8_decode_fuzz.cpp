// Any byte string as UTF-8 text: decoders, re-encoding, conversion to every code page and
// both UTF-8 tests.
#include <cstddef>
#include <cstdint>

#include "support/fuzz/fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::utf8_properties(data, size)) __builtin_trap();
    return 0;
}
