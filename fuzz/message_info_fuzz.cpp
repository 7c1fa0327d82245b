// Any file as a stored message: vcGetInfoMessage and vcGetInfoMessageEx on a local handle end
// with one of their codes, never read past the file, and hand out exactly the blocks that
// the header's lengths locate.
#include <cstddef>
#include <cstdint>

#include "support/properties/message_info_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::message_info_properties(data, size)) __builtin_trap();
    return 0;
}
