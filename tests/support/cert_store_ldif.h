// The folder of a certificate store directory for SlapdPeer(storeFolder): data.ldif with the
// suffix o=Zelto,c=KZ and one entry per certificate (cn, serialNumber holding the serial
// octets as the library reads them, userCertificate;binary, keyOID), and rootdse.ldif with the
// CA certificate on the root entry.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "textutil.h"

namespace zelto::test {

struct StoreEntry {
    std::string dn;  // LDAP form, e.g. "cn=ivanov,o=Zelto,c=KZ"
    std::string cn;
    std::vector<uint8_t> serial;
    std::vector<uint8_t> cert;
};

inline std::string ldif_base64(const std::vector<uint8_t>& b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    long n = 0;
    Bin2Base(b.data(), static_cast<long>(b.size()), reinterpret_cast<unsigned char*>(&out[0]), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Writes folder/data.ldif and, with a CA, folder/rootdse.ldif; false when a file fails.
inline bool write_cert_store(const std::string& folder, const std::vector<StoreEntry>& entries,
                             const std::vector<uint8_t>& ca) {
    std::ofstream data(folder + "/data.ldif");
    data << "dn: o=Zelto,c=KZ\nobjectClass: zeltoStoreEntry\no: Zelto\n\n";
    for (const StoreEntry& e : entries) {
        data << "dn: " << e.dn << "\nobjectClass: zeltoStoreEntry\ncn: " << e.cn
             << "\nserialNumber:: " << ldif_base64(e.serial) << "\nuserCertificate;binary:: " << ldif_base64(e.cert)
             << "\n\n";
    }
    if (!data.good()) return false;
    if (ca.empty()) return true;
    std::ofstream root(folder + "/rootdse.ldif");
    root << "dn:\ncACertificate;binary:: " << ldif_base64(ca) << "\n";
    return root.good();
}

}  // namespace zelto::test
