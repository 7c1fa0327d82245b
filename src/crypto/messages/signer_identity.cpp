// Whether a certificate is the one a SignerInfo names by issuer and serial.
#include "crypto/messages/signer_identity.h"

#include <cstring>
#include <vector>

#include "tcertificate.h"
#include "tcms.h"

namespace zelto::cms {

bool certificate_names_signer(TCMS& cms, int signer, const unsigned char* cert, long certLen) {
    if (!cert || certLen < 1 || cms.GetSignerIdType(signer) != 0) return false;
    TCertificate parsed;
    if (parsed.SetCertificate(cert, certLen) != CERT_OK) return false;

    // Both serials in the same INTEGER convention of the tree engine.
    unsigned char* wanted = nullptr;
    long wantedLen = 0;
    unsigned char* held = nullptr;
    long heldLen = 0;
    if (cms.GetSignerSerial(signer, &wanted, &wantedLen) != 0 || parsed.GetSerialNumber(&held, &heldLen) != CERT_OK)
        return false;
    if (!wanted || !held || wantedLen != heldLen || std::memcmp(wanted, held, static_cast<size_t>(heldLen)) != 0)
        return false;

    // Both Names are written back as DER from their parsed trees, so equal Names encoded
    // alike compare equal whatever length forms the message used.
    const long named = cms.GetSignerIssuerSize(signer);
    const long issued = parsed.GetIssuerNameSize();
    if (named < 1 || named != issued) return false;
    std::vector<unsigned char> a(static_cast<size_t>(named)), b(static_cast<size_t>(issued));
    return cms.GetSignerIssuer(signer, a.data()) == 0 && parsed.GetIssuerName(b.data()) == CERT_OK && a == b;
}

}  // namespace zelto::cms
