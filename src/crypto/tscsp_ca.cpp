// TSCSP::SetCA: the CA certificate kept with the user's signature key, handed to the global
// certificate verifier.
#include <new>
#include <vector>

#include "crt_verify.h"
#include "crypto/tscsp_codes.h"
#include "tscsp.h"

int TSCSP::SetCA() {
    if (cert_vrf->CheckCA() == 1) return zelto::csp::kOk;
    unsigned int len = 0;
    int rc = GetCertCA(nullptr, &len);
    if (rc) return rc;
    std::vector<unsigned char> buf;
    try {
        buf.resize(len);
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
    rc = GetCertCA(buf.data(), &len);
    if (rc) return rc;
    return cert_vrf->SetCA(buf.data(), len);
}
