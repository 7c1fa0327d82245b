// Whether a certificate is the one a SignerInfo names by issuer and serial. The signer's
// certificate is looked up by serial (and the sender's DN), and the issuer in the SignerInfo
// is not covered by the signature: without this check a verified signer could be reported
// under an issuer of anyone's choosing, or as the holder of the same serial from another CA.
#pragma once

class TCMS;

namespace zelto::cms {

// True when cert (certLen octets) has the serial of SignerInfo `signer` of cms and an issuer
// Name whose DER is byte-equal to the issuer Name that SignerInfo names. False for a signer
// identified otherwise, and for a certificate or SignerInfo that does not read.
bool certificate_names_signer(TCMS& cms, int signer, const unsigned char* cert, long certLen);

}  // namespace zelto::cms
