// Any byte string as a BER element: CheckTree, then ReadTree, then WriteTree in DER and in
// the indefinite form, and the output read again must check and compare equal.
#include <cstddef>
#include <cstdint>

#include "support/fuzz/fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::asn1_tree_properties(data, size)) __builtin_trap();
    return 0;
}
