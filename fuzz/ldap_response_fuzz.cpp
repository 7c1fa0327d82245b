// Any byte string as an LDAP response read by the client's entry, reference,
// extended-response and paged-control readers.
#include <cstddef>
#include <cstdint>

#include "support/properties/ldap_response_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::ldap_response_properties(data, size)) __builtin_trap();
    return 0;
}
