// Whether a certificate is the one a SignerInfo names by issuer and serial. The signer's
// certificate is looked up by serial (and the sender's DN), and the issuer in the SignerInfo
// is not covered by the signature: without this check a verified signer could be reported
// under an issuer of anyone's choosing, or as the holder of the same serial from another CA.
#pragma once

#include <vector>

class TCMS;
class TPkcsAttributes;
struct CMS_SIGNER;

namespace zelto::cms {

// The Name DER of the author attribute of a loaded set of signed attributes: its first value,
// when that is smaller than CMSS_MAX_NAME octets. 1 with *name filled; 0 when there is no such
// value (senderDN then reads ""); -1 when it cannot be read.
int author_name(TPkcsAttributes& attrs, std::vector<unsigned char>* name);
// The same from a loaded signer's signed attributes.
int signer_author_name(const CMS_SIGNER& signer, std::vector<unsigned char>* name);

// True when cert (certLen octets) has the serial of SignerInfo `signer` of cms and an issuer
// Name whose DER is byte-equal to the issuer Name that SignerInfo names. False for a signer
// identified otherwise, and for a certificate or SignerInfo that does not read.
bool certificate_names_signer(TCMS& cms, int signer, const unsigned char* cert, long certLen);

}  // namespace zelto::cms
