// Any line as a protected reply of the message server, checked after a real key exchange
// with the stand-in provider (see support/properties/auth_reply_fuzz_properties.h).
#include <cstddef>
#include <cstdint>

#include "support/properties/auth_reply_fuzz_properties.h"

namespace {

zelto::test::AuthPair* pair = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pair = new zelto::test::AuthPair(std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so");
    if (!pair->ready()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::auth_reply_properties(*pair, data, size)) __builtin_trap();
    return 0;
}
