// The folder of a certificate store directory for SlapdPeer(storeFolder): data.ldif with the
// entries c=KZ and o=Zelto,c=KZ and the given entries (values written in Base64, so serialNumber can
// hold the serial octets as the library reads them and userCertificate;binary the DER), and
// rootdse.ldif with the CA certificate on the root entry.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tcertificate.h"
#include "textutil.h"

namespace zelto::test {

struct StoreEntry {
    std::string dn;  // LDAP form, e.g. "cn=e1,o=Zelto,c=KZ"; its RDN value must be among attrs
    std::vector<std::pair<std::string, std::vector<uint8_t>>> attrs;  // in the order stored
};

inline std::vector<uint8_t> text_value(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The serial octets of a DER certificate as the library hands them out (empty when it does
// not parse).
inline std::vector<uint8_t> cert_serial(const std::vector<uint8_t>& cert) {
    TCertificate c;
    unsigned char* sn = nullptr;
    long n = 0;
    if (c.SetCertificate(cert.data(), static_cast<long>(cert.size())) != 0 || c.GetSerialNumber(&sn, &n) != 0)
        return {};
    return std::vector<uint8_t>(sn, sn + n);
}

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
    data << "dn: c=KZ\nobjectClass: zeltoStoreEntry\nc: KZ\n\n";
    data << "dn: o=Zelto,c=KZ\nobjectClass: zeltoStoreEntry\no: Zelto\n\n";
    for (const StoreEntry& e : entries) {
        data << "dn: " << e.dn << "\nobjectClass: zeltoStoreEntry\n";
        for (const auto& [name, value] : e.attrs) data << name << ":: " << ldif_base64(value) << "\n";
        data << "\n";
    }
    if (!data.good()) return false;
    if (ca.empty()) return true;
    std::ofstream root(folder + "/rootdse.ldif");
    root << "dn:\ncACertificate;binary:: " << ldif_base64(ca) << "\n";
    return root.good();
}

}  // namespace zelto::test
