// Whether a certificate is the one a SignerInfo names by issuer and serial.
#include "crypto/messages/signer_identity.h"

#include <cstring>
#include <vector>

#include "tcertificate.h"
#include "tcms.h"
#include "tcms_simple.h"
#include "tpkcs_attributes.h"

namespace zelto::cms {

int author_name(TPkcsAttributes& attrs, std::vector<unsigned char>* name) {
    const long size =
        attrs.GetAttributeValuesCount(CMSS_OID_AUTHOR) > 0 ? attrs.GetAttributeValueSize(CMSS_OID_AUTHOR, 0) : -1;
    if (size < 0 || size >= CMSS_MAX_NAME) return 0;
    name->assign(static_cast<size_t>(size) + 1, 0);
    if (attrs.GetAttributeValue(CMSS_OID_AUTHOR, 0, name->data()) != 0) return -1;
    name->resize(static_cast<size_t>(size));
    return 1;
}

int signer_author_name(const CMS_SIGNER& signer, std::vector<unsigned char>* name) {
    TPkcsAttributes attrs;
    if (!signer.signedAttrs || signer.signedAttrsLen < 1 ||
        attrs.SetAttributesFullASN(signer.signedAttrs, signer.signedAttrsLen) != 0)
        return -1;
    return author_name(attrs, name);
}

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
