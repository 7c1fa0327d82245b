// Any byte string as a DER Name: the loader answers a code; a loaded name prints, writes
// DER that loads again to the same DER, and answers its lookups; the tree-less printer
// reads only the given octets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trdname.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long len = static_cast<long>(size);
    TRDName fast;
    fast.GetFastStrFromASN(data, len);

    TRDName n;
    const int rc = n.SetNameFullASN(data, len);
    check(rc == 0 || rc == RDN_ERR_STRUCTURE || rc == RDN_ERR_NOT_DER);
    if (rc) {
        check(n.GetNamePartCount() == 0);
        return 0;
    }
    n.GetNameFullStr();
    for (int i = 0; i < n.GetNamePartCount(); ++i) {
        n.GetNamePartValue(i);
        n.HaveNamePart(0, n.GetNamePartOID(i));
    }
    n.GetNamePart(1, "CN");
    std::vector<uint8_t> der(static_cast<size_t>(n.GetNameSizeASN()));
    check(n.GetNameFullASN(der.data()) == 0);
    TRDName again;
    check(again.SetNameFullASN(der.data(), static_cast<long>(der.size())) == 0);
    std::vector<uint8_t> der2(static_cast<size_t>(again.GetNameSizeASN()));
    check(again.GetNameFullASN(der2.data()) == 0 && der2 == der);
    // A printable name must still print from its DER without a tree.
    again.GetFastStrFromASN(der.data(), static_cast<long>(der.size()));
    return 0;
}
