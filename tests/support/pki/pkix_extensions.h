// Extensions of RFC 5280 for certificates and CRLs minted by the test PKI (testpki::Extension):
// a delta CRL indicator, an issuing distribution point, CRL distribution points, a private
// extension; and the GeneralNames they carry.
#pragma once

#include <string>
#include <vector>

#include "support/pki/der_build.h"
#include "testpki/testpki.h"

namespace zelto::test::pkix {

namespace tp = zelto::testpki;

// An OID of this system's test arc that nobody recognises.
inline const char* kPrivateOid = "1.2.398.3.3.9.1";

inline Bytes uri(const std::string& s) { return tlv(0x86, text(s)); }
// A directoryName of a Name given as its RDNs, each one attribute (name_attr).
inline Bytes name_of(std::initializer_list<Bytes> attrs) {
    Bytes rdns;
    for (const Bytes& a : attrs) rdns = cat({rdns, tlv(0x31, a)});
    return tlv(0x30, rdns);
}
inline Bytes dir_name(const Bytes& name) { return tlv(0xA4, name); }

// DistributionPointName fullName [0] of these GeneralNames, inside its [0] wrapper.
inline Bytes full_name(std::initializer_list<Bytes> names) {
    Bytes all;
    for (const Bytes& n : names) all = cat({all, n});
    return tlv(0xA0, tlv(0xA0, all));
}
// DistributionPointName nameRelativeToCRLIssuer [1] of one attribute, inside its [0] wrapper.
inline Bytes relative_name(const Bytes& attr) { return tlv(0xA0, tlv(0xA1, attr)); }

inline tp::Extension private_extension(bool critical) { return {kPrivateOid, critical, Bytes{0x05, 0x00}}; }
inline tp::Extension delta_crl_indicator(uint8_t base) { return {"2.5.29.27", true, Bytes{0x02, 0x01, base}}; }

// IssuingDistributionPoint fields, each an encoded field ([0] point from full_name or
// relative_name, then the flags below), in their order.
inline const Bytes kOnlyUserCerts{0x81, 0x01, 0xFF};
inline const Bytes kOnlyCaCerts{0x82, 0x01, 0xFF};
inline const Bytes kOnlyKeyCompromise{0x83, 0x02, 0x06, 0x40};  // onlySomeReasons {keyCompromise}
inline const Bytes kIndirectCrl{0x84, 0x01, 0xFF};
inline const Bytes kOnlyAttributeCerts{0x85, 0x01, 0xFF};
inline tp::Extension issuing_point(std::initializer_list<Bytes> fields, bool critical = true) {
    Bytes all;
    for (const Bytes& f : fields) all = cat({all, f});
    return {"2.5.29.28", critical, tlv(0x30, all)};
}

// One DistributionPoint of a certificate: its point (full_name or relative_name) and any
// further fields ([1] reasons, [2] cRLIssuer) as encoded.
inline Bytes point(const Bytes& name, const Bytes& further = {}) { return tlv(0x30, cat({name, further})); }
inline tp::Extension distribution_points(std::initializer_list<Bytes> points) {
    Bytes all;
    for (const Bytes& p : points) all = cat({all, p});
    return {"2.5.29.31", false, tlv(0x30, all)};
}

}  // namespace zelto::test::pkix
