// The own signer's attributes from the certificate kept with the signature key or from the
// store.
#include "archive/api/own_signer.h"

#include <vector>

#include "crypto/provider/tscsp_codes.h"
#include "tcms_builders.h"
#include "tscsp.h"

namespace zelto {

int own_signer_attributes(TSCSP& csp, TCMS_SIGNED& signer, const OwnSigner& who, unsigned char* digest,
                          long digestLen, unsigned char** attrs, long* attrsLen, bool* serialFailed) {
    *serialFailed = false;
    std::vector<unsigned char> cert(kOwnCertBuffer);
    unsigned int certLen = kOwnCertBuffer;
    if (csp.GetCert(1, cert.data(), &certLen) == csp::kOk && certLen > 0 && certLen <= kOwnCertBuffer) {
        const long n = static_cast<long>(certLen);
        return who.requiredSubject
                   ? signer.GetAttributeEx(who.requiredSubject, cert.data(), n, digest, digestLen, attrs, attrsLen)
                   : signer.GetAttribute(cert.data(), n, digest, digestLen, attrs, attrsLen);
    }
    unsigned char serial[kOwnSerialBuffer];
    unsigned int serialLen = kOwnSerialBuffer;
    int rc = csp.GetSN(1, serial, &serialLen);
    if (rc == csp::kOk && (serialLen < 1 || serialLen > kOwnSerialBuffer)) rc = csp::kGetParam;
    if (rc != csp::kOk) {
        *serialFailed = true;
        return rc;
    }
    rc = signer.GetAttribute(who.myDN, serial, static_cast<long>(serialLen), digest, digestLen, attrs, attrsLen);
    if (rc != 0) return rc;
    // Kept for the next signature; a key that refuses it still signs with the store's.
    if (signer.signerCert && signer.signerCertLen > 0)
        csp.SetCert(1, signer.signerCert, static_cast<unsigned int>(signer.signerCertLen));
    return 0;
}

}  // namespace zelto
