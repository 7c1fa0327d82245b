// Parts of a certificate or a CRL that several verifier steps read.
#pragma once

class TCertificate;
class TCRL;
class TExtensions;

namespace zelto {

// The certificate's extensions loaded into ext: 0; 271 when it has none; the codes of the
// certificate and extension readers.
int crt_load_extensions(TCertificate* cert, TExtensions& ext);
// The CRL's extensions loaded into ext: true, or false when it has none or they do not read.
bool crl_load_extensions(TCRL& crl, TExtensions& ext);
// 0 when every critical extension of the certificate is one the verifier recognises
// (known_extensions.h); 288 otherwise; 271 when it has no extensions or they do not read.
int crt_check_critical_extensions(TCertificate* cert);

}  // namespace zelto
