// Loading the CA certificate kept with the user's signature key into the global certificate
// verifier, for the provider wrapper and the session authentication.
#include <new>
#include <vector>

#include "crt_verify.h"
#include "crypto/provider/kept_ca.h"
#include "tscsp.h"

namespace zelto {

int load_kept_ca(const std::function<int(unsigned char* out, unsigned int* len)>& read) {
    if (cert_vrf->CheckCA() == 1) return 0;
    unsigned int len = 0;
    int rc = read(nullptr, &len);
    if (rc) return rc;
    std::vector<unsigned char> buf;
    try {
        buf.resize(len);
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
    rc = read(buf.data(), &len);
    if (rc) return rc;
    return cert_vrf->SetCA(buf.data(), len);
}

}  // namespace zelto

int TSCSP::SetCA() {
    return zelto::load_kept_ca([this](unsigned char* out, unsigned int* len) { return GetCertCA(out, len); });
}
