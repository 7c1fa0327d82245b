#include "pki/verify/known_extensions.h"

#include <cstring>
#include <set>
#include <vector>

#include "foundation/asn1/byte_reader.h"

namespace zelto {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kOctetString = 0x04;

// The content octets of id-ce (2.5.29) and of id-pe-authorityInfoAccess (1.3.6.1.5.5.7.1.1).
constexpr uint8_t kIdCe[] = {0x55, 0x1D};
constexpr uint8_t kAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};

// id-ce arcs recognised in a certificate: those the library reads (subjectKeyIdentifier 14,
// keyUsage 15, basicConstraints 19, cRLDistributionPoints 31, certificatePolicies 32,
// authorityKeyIdentifier 35), and those an end entity may carry without the verifier acting
// on them (subjectDirectoryAttributes 9, subjectAltName 17, issuerAltName 18,
// extKeyUsage 37, freshestCRL 46).
constexpr uint8_t kCertificateArcs[] = {9, 14, 15, 17, 18, 19, 31, 32, 35, 37, 46};
// In a CRL: issuerAltName 18, cRLNumber 20, deltaCRLIndicator 27 (such a CRL is refused as a
// delta CRL before), issuingDistributionPoint 28, authorityKeyIdentifier 35, freshestCRL 46;
// and authorityInfoAccess.
constexpr uint8_t kCrlArcs[] = {18, 20, 27, 28, 35, 46};
// In a CRL entry: reasonCode 21, holdInstructionCode 23, invalidityDate 24.
constexpr uint8_t kEntryArcs[] = {21, 23, 24};

template <size_t N>
bool is_ce_arc(const uint8_t* oid, size_t len, const uint8_t (&arcs)[N]) {
    if (len != sizeof kIdCe + 1 || std::memcmp(oid, kIdCe, sizeof kIdCe) != 0) return false;
    for (uint8_t a : arcs)
        if (oid[sizeof kIdCe] == a) return true;
    return false;
}

bool known(const uint8_t* oid, size_t len, ExtensionsOf kind) {
    switch (kind) {
        case ExtensionsOf::Certificate:
            return is_ce_arc(oid, len, kCertificateArcs);
        case ExtensionsOf::Crl:
            return is_ce_arc(oid, len, kCrlArcs) ||
                   (len == sizeof kAuthorityInfoAccess && std::memcmp(oid, kAuthorityInfoAccess, len) == 0);
        case ExtensionsOf::CrlEntry:
            return is_ce_arc(oid, len, kEntryArcs);
    }
    return false;
}

// The OID's content octets without the 0x80 octets a non-minimal subidentifier begins with:
// the OID the extension readers take it for, so that one extension written twice in two
// forms is seen as given twice.
std::vector<uint8_t> minimal_oid(const ByteReader& oid) {
    std::vector<uint8_t> out;
    bool starts = true;
    for (size_t i = 0; i < oid.remaining(); ++i) {
        const uint8_t b = oid.here()[i];
        if (starts && b == 0x80) continue;
        out.push_back(b);
        starts = (b & 0x80) == 0;
    }
    return out;
}

}  // namespace

CriticalCheck check_critical_extensions(const uint8_t* der, size_t len, ExtensionsOf kind) {
    ByteReader whole(der, len), list;
    uint8_t tag = 0;
    if (!der_element(whole, kSequence, tag, list) || !whole.empty()) return CriticalCheck::Malformed;
    std::set<std::vector<uint8_t>> seen;  // ordered: a long list costs n log n, never n²
    bool unknown = false;
    while (!list.empty()) {
        ByteReader ext, oid, flag, value;
        if (!der_element(list, kSequence, tag, ext) || !der_element(ext, kOid, tag, oid) || oid.empty())
            return CriticalCheck::Malformed;
        bool critical = false;
        if (der_element(ext, kBoolean, tag, flag)) {
            uint8_t b = 0;
            if (flag.size() != 1 || !flag.u8(b)) return CriticalCheck::Malformed;
            critical = b != 0;
        }
        if (!der_element(ext, kOctetString, tag, value) || !ext.empty()) return CriticalCheck::Malformed;
        if (kind != ExtensionsOf::Certificate) {
            if (!seen.insert(minimal_oid(oid)).second) return CriticalCheck::Malformed;
        }
        if (critical && !known(oid.here(), oid.size(), kind)) unknown = true;
    }
    return unknown ? CriticalCheck::Unknown : CriticalCheck::Known;
}

}  // namespace zelto
