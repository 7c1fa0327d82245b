// Any byte string as 8-bit text in each code page (to UTF-8 and back), as UTF-16 octets and
// as escaped text.
#include <cstddef>
#include <cstdint>

#include "support/fuzz/fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::single_byte_properties(data, size)) __builtin_trap();
    return 0;
}
