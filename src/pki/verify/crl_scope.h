// Which certificates a CRL covers, read from its extensions before it may enter force. Only
// a CRL that covers every certificate the verifier judges for every reason is the CA's
// complete CRL; two narrower forms are still usable, since many CAs issue their only CRL so:
// one that names its distribution point (it covers the certificates that name that point, or
// whose issuer it names), and one for end-entity certificates only. Everything else a CRL may
// say of its scope (a delta CRL, CA or attribute certificates only, some reasons only, an
// indirect CRL) or a critical extension the verifier does not process makes it unusable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pki/verify/distribution_point.h"

class TCRL;
class TCertificate;

namespace zelto {

struct CrlScope {
    bool endEntitiesOnly = false;  // onlyContainsUserCerts
    bool named = false;            // the issuingDistributionPoint names its point
    PointNames point;              // that point's names (relative ones under the CRL issuer)

    bool complete() const { return !endEntitiesOnly && !named; }
};

// The scope of a CRL loaded from der (len octets, the bytes crl was loaded from): 0; 287 a
// delta CRL or one scoped to CA or attribute certificates, to some reasons, or indirect;
// 288 a critical extension of the CRL or of an entry the verifier does not process; 272 an
// issuingDistributionPoint or extensions that do not read, or an extension given twice.
int read_crl_scope(TCRL& crl, const uint8_t* der, size_t len, CrlScope& out);

// Whether two CRLs cover the same certificates, so that they stand in one numbering
// sequence of their issuer.
bool same_scope(const CrlScope& a, const CrlScope& b);

// 0 when the CRL of scope s covers cert (a certificate whose extensions the verifier has
// read); 289 when it does not; 271 or the readers' codes when the certificate's
// basicConstraints or cRLDistributionPoints do not read.
int crl_covers(const CrlScope& s, TCertificate& cert);

}  // namespace zelto
