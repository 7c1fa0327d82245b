// Any byte string as an attribute set: loading answers a code and never writes the input;
// a loaded set writes DER that loads again to the same DER and whose every attribute, value
// and list entry can be read; validation agrees with loading; a failed load changes nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tpkcs_attributes.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<uint8_t> written(TPkcsAttributes& a) {
    std::vector<uint8_t> out(static_cast<size_t>(a.GetAttributesFullASNSize()));
    check(a.GetAttributesFullASN(out.data()) == PKA_OK);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long len = static_cast<long>(size);
    const std::vector<uint8_t> before(data, data + size);
    TPkcsAttributes a;
    const int checked = a.checkAttributes(data, len);
    const int rc = a.SetAttributesFullASN(data, len);
    check(std::vector<uint8_t>(data, data + size) == before);
    if (rc != PKA_OK) {
        check(written(a) == std::vector<uint8_t>({0x31, 0x00}));
        check(!a.HaveAttribute("1.2.840.113549.1.9.3"));
        return 0;
    }
    check(checked == PKA_OK);
    const std::vector<uint8_t> der = written(a);
    TPkcsAttributes again;
    check(again.SetAttributesFullASN(der.data(), static_cast<long>(der.size())) == PKA_OK);
    check(written(again) == der);

    char** list = nullptr;
    int count = 0;
    check(a.GetAttributesList(&list, &count) == PKA_OK && count >= 1);
    for (int i = 0; i < count; ++i) {
        const char* oid = list[i];
        check(a.HaveAttribute(oid));
        const int values = a.GetAttributeValuesCount(oid);
        check(values >= 1);
        for (int v = 0; v < values; ++v) {
            unsigned char* p = nullptr;
            long n = -1;
            check(a.GetPrimitiveValueAttribute(oid, v, &p, &n) == PKA_OK && n >= 0);
            std::vector<uint8_t> out(static_cast<size_t>(a.GetAttributeValueSize(oid, v)));
            check(a.GetAttributeValue(oid, v, out.data()) == PKA_OK);
        }
        check(a.GetAttributeValueSize(oid, values) == PKA_ERR_RULE);
        std::vector<uint8_t> whole(static_cast<size_t>(a.GetSingleAttributeSize(oid)));
        check(a.GetSingleAttribute(oid, whole.data()) == PKA_OK);
        check(again.SetSingleAttributeFull(whole.data(), static_cast<long>(whole.size())) == PKA_OK);
    }
    // Deleting every attribute by its first value leaves an empty set.
    while (a.GetAttributesList(&list, &count) == PKA_OK) {
        const int values = a.GetAttributeValuesCount(list[0]);
        check(values >= 1);
        check(a.DelAttributeValue(list[0], values - 1) == PKA_OK);
    }
    check(written(a) == std::vector<uint8_t>({0x31, 0x00}));
    return 0;
}
