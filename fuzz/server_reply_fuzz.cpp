// Any byte string as a reply of the message server: the code of a negative reply, the PASS
// reply's parts, a RETR reply's size and a listing's count are read within the bytes.
#include <cstddef>
#include <cstdint>

#include "support/properties/server_reply_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::server_reply_properties(data, size)) __builtin_trap();
    return 0;
}
