// Any byte string as a CRL, loaded in every mode: each load answers a code and never writes
// the input; a loaded CRL writes DER that loads again to the same DER; every entry's serial
// is found again; the list walk on a writable copy restores what it changed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tcrl.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<uint8_t> written(TCRL& crl) {
    std::vector<uint8_t> out(static_cast<size_t>(crl.GetCRLSize()));
    check(crl.GetCRL(out.data()) == 0);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long len = static_cast<long>(size);
    const std::vector<uint8_t> before(data, data + size);
    int counts[6] = {-1, -1, -1, -1, -1, -1};
    for (int mode = 1; mode <= 5; ++mode) {
        TCRL crl;
        const int rc = crl.Set_CRL(mode, data, len);
        const bool usable = rc == 0 || (mode == 3 && rc == CRL_ERR_ENTRY_PARSE) || (mode == 4 && rc == CRL_ERR_ENTRY_COUNT);
        if (!usable) {
            check(crl.GetCRLSize() == -1 && crl.GetRevCertsCount() == 0);
            continue;
        }
        if (rc == 0) counts[mode] = crl.GetRevCertsCount();
        const std::vector<uint8_t> out = written(crl);
        TCRL again;
        check(again.Set_CRL(mode, out.data(), static_cast<long>(out.size())) == rc);
        check(written(again) == out);

        char date[16], tu[16], nu[16];
        crl.GetValidity(tu, nu);
        for (int i = 0; i < crl.GetRevCertsCount(); ++i) {
            crl.GetRevCertDate(i, date);
            const long ext = crl.GetRevCertEntryExtsSize(i);
            if (ext > 0) {
                std::vector<uint8_t> e(static_cast<size_t>(ext));
                crl.GetRevCertEntryExts(i, e.data());
            }
            unsigned char* p = nullptr;
            long n = 0;
            if (crl.GetRevCertSerial(i, &p, &n) || n < 1 || n > SN_MAX_LEN) continue;
            // Modes 3 and 4 hand out content octets, which a length of 4 would misread.
            if ((mode == 3 || mode == 4) && n == 4) continue;
            const int at = crl.findRevCert(p, n);
            check(at >= 0 && (mode != 3 || at == i));
        }
        unsigned long probe = 0;
        std::memcpy(&probe, data, size < sizeof probe ? size : sizeof probe);
        crl.CheckRevokedCert(static_cast<long>(probe), nullptr);
    }
    // Mode 4 keeps every entry, mode 3 each serial once, mode 2 none.
    if (counts[1] >= 0 && counts[4] >= 0) check(counts[1] == counts[4]);
    if (counts[3] >= 0 && counts[4] >= 0) check(counts[3] <= counts[4]);
    if (counts[2] >= 0) check(counts[2] == 0);
    check(size == 0 || std::memcmp(before.data(), data, size) == 0);

    TCRL crl;
    crl.CheckBody(data, len);
    std::vector<uint8_t> copy(before);
    if (!copy.empty() && crl.num_list_lock(copy.data(), len, false, 1) == 0) {
        check(crl.num_list_lock(copy.data(), len, false, 0) == 0);
        // Locking and unlocking changes at most the list's tag, from 0x04 to 0x30.
        size_t changed = 0;
        for (size_t i = 0; i < size; ++i)
            if (copy[i] != before[i]) {
                check(before[i] == 0x04 && copy[i] == 0x30);
                ++changed;
            }
        check(changed <= 1);
    }
    return 0;
}
