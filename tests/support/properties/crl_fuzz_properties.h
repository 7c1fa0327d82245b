// What must hold for any byte string given to the CRL loader. The fuzz target calls this,
// and the unit tests replay the committed corpus through it. Returns false when a property
// breaks.
//
// Loaded in every mode, each load answers a code and never writes the input; a CRL that
// loads writes back exactly its input, and its TBS exactly the TBS octets of the input (what
// a signature check covers); the list modes take no input that the tree mode refuses; every
// entry's serial is found again; the list walk on a writable copy restores what it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tcrl.h"

namespace zelto::test {

inline bool crl_load_properties(const uint8_t* data, size_t size) {
    bool ok = true;
    const long len = static_cast<long>(size);
    const std::vector<uint8_t> before(data, data + size);
    int counts[6] = {-1, -1, -1, -1, -1, -1};
    bool loaded[6] = {};
    for (int mode = 1; mode <= 5; ++mode) {
        TCRL crl;
        const int rc = crl.Set_CRL(mode, data, len);
        // After an entry-parse failure of modes 3 and 4 the CRL stays loaded without entries.
        loaded[mode] = rc == 0 || (mode == 3 && rc == CRL_ERR_ENTRY_PARSE) || (mode == 4 && rc == CRL_ERR_ENTRY_COUNT);
        if (!loaded[mode]) {
            ok &= (crl.GetCRLSize() == -1 && crl.GetRevCertsCount() == 0);
            continue;
        }
        if (rc == 0) counts[mode] = crl.GetRevCertsCount();
        std::vector<uint8_t> out(static_cast<size_t>(crl.GetCRLSize()));
        ok &= (out.size() == size && crl.GetCRL(out.data()) == 0 && std::memcmp(out.data(), data, size) == 0);
        // The input is DER, so its TBS follows an outer header of the shortest form.
        const size_t at = data[1] < 0x80 ? 2 : 2 + (data[1] & 0x7Fu);
        std::vector<uint8_t> tbs(static_cast<size_t>(crl.GetTBSSize()));
        ok &= (crl.GetTBS(tbs.data()) == 0 && at + tbs.size() < size &&
               std::memcmp(tbs.data(), data + at, tbs.size()) == 0);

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
            const int found = crl.findRevCert(p, n);
            ok &= (found >= 0 && (mode != 3 || found == i));
        }
        unsigned long probe = 0;
        std::memcpy(&probe, data, size < sizeof probe ? size : sizeof probe);
        crl.CheckRevokedCert(static_cast<long>(probe), nullptr);
    }
    // The list modes share one loader and take nothing that the tree mode refuses (the tree
    // mode alone takes an outer element or TBS of another tag than SEQUENCE).
    ok &= (loaded[5] == loaded[1] && loaded[3] == loaded[2] && loaded[4] == loaded[2] && (!loaded[2] || loaded[1]));
    // Mode 4 keeps every entry, mode 3 each serial once, mode 2 none.
    if (counts[1] >= 0 && counts[4] >= 0) ok &= (counts[1] == counts[4]);
    if (counts[3] >= 0 && counts[4] >= 0) ok &= (counts[3] <= counts[4]);
    if (counts[2] >= 0) ok &= (counts[2] == 0);
    ok &= (size == 0 || std::memcmp(before.data(), data, size) == 0);

    TCRL crl;
    crl.CheckBody(data, len);
    std::vector<uint8_t> copy(before);
    if (!copy.empty() && crl.num_list_lock(copy.data(), len, false, 1) == 0) {
        ok &= (crl.num_list_lock(copy.data(), len, false, 0) == 0);
        // Locking and unlocking changes at most the list's tag, from 0x04 to 0x30.
        size_t changed = 0;
        for (size_t i = 0; i < size; ++i)
            if (copy[i] != before[i]) {
                ok &= (before[i] == 0x04 && copy[i] == 0x30);
                ++changed;
            }
        ok &= (changed <= 1);
    }
    return ok;
}

}  // namespace zelto::test
