// Any byte string as a CMS ContentInfo, read through the EnvelopedData, DigestedData,
// EncryptedData and AuthenticatedData operations: see cms_enveloped_properties.
#include <cstddef>
#include <cstdint>

#include "support/properties/cms_enveloped_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::cms_enveloped_properties(data, size)) __builtin_trap();
    return 0;
}
