// LDAP response framing: the client reads whatever a server sends from a socket pair. The
// first input byte picks the awaited response, the rest is the stream; responses are read
// until the client reports an error or the stream ends. Every result must be a known code,
// the controls reported must be those of the response just read, and the client must stay
// usable (nothing read past the stream, nothing leaked).
#include <cstddef>
#include <cstdint>

#include "support/properties/ldap_frame_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::ldap_frame_properties(data, size)) __builtin_trap();
    return 0;
}
