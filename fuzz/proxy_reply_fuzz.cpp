// Any bytes a proxy sends back, fed to the negotiators of every dialect whole, byte by byte
// and in chunks: see tests/support/properties/proxy_reply_fuzz_properties.h.
#include <cstddef>
#include <cstdint>

#include "support/properties/proxy_reply_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    if (!zelto::test::proxy_reply_properties(data, size)) __builtin_trap();
    return 0;
}
