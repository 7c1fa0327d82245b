// vGetCrtValidity, vGetCrtRequest and vSetCrtToCont: the certificates kept with the keys of
// a key container, and certificate requests, through one provider session per call.
#include <vector>

#include "pki_utility.h"
#include "tcertificate.h"
#include "time_text.h"
#include "tscsp.h"

namespace {

// keyType 1 the exchange key, 2 the signature key; the provider wrapper's key index or -1.
int key_index(int keyType) { return keyType == 1 || keyType == 2 ? keyType - 1 : -1; }

// The provider's own last error for a failed provider step; rc passed through.
int provider_failure(TSCSP& csp, int rc, int* cspErr) {
    if (cspErr) *cspErr = static_cast<int>(csp.CSPLastError());
    return rc;
}

void clear(int* cspErr) {
    if (cspErr) *cspErr = 0;
}

int open_container(TSCSP& csp, const char* container, int* cspErr) {
    const int rc = csp.InitCSPOLD(container, nullptr, nullptr, nullptr, nullptr, 0, 0);
    return rc != 0 ? provider_failure(csp, rc, cspErr) : 0;
}

// The certificate kept with key which, read with the provider session released after.
int kept_certificate(const char* container, int which, std::vector<unsigned char>* cert, int* cspErr) {
    TSCSP csp;
    int rc = open_container(csp, container, cspErr);
    if (rc != 0) return rc;
    unsigned int size = 0;
    if ((rc = csp.GetCert(which, nullptr, &size)) != 0) return provider_failure(csp, rc, cspErr);
    if (size == 0) return PKIU_ERR_NO_CERT;
    cert->assign(size, 0);
    if ((rc = csp.GetCert(which, cert->data(), &size)) != 0) return provider_failure(csp, rc, cspErr);
    cert->resize(size);
    return 0;
}

}  // namespace

extern "C" int vGetCrtValidity(const char* container, int keyType, time_t* notBefore, time_t* notAfter,
                               void* /*reserved*/, int* cspErr) {
    clear(cspErr);
    const int which = key_index(keyType);
    if (which < 0) return PKIU_ERR_KEY_TYPE;
    std::vector<unsigned char> der;
    int rc = kept_certificate(container, which, &der, cspErr);
    if (rc != 0) return rc;
    TCertificate cert;
    if ((rc = cert.SetCertificate(der.data(), static_cast<long>(der.size()))) != 0) {
        if (cspErr) *cspErr = rc;
        return PKIU_ERR_KEY_TYPE;
    }
    char from[16] = "", to[16] = "";
    if ((rc = cert.GetValidity(from, to)) != 0) {
        if (cspErr) *cspErr = rc;
        return PKIU_ERR_VALIDITY;
    }
    if (notBefore) *notBefore = str2timet(from);
    if (notAfter) *notAfter = str2timet(to);
    return PKIU_OK;
}

extern "C" int vGetCrtRequest(const char* container, int keyType, void* /*reserved*/, unsigned char* out,
                              unsigned int* outLen, int* cspErr) {
    clear(cspErr);
    const int which = key_index(keyType);
    if (which < 0) return PKIU_ERR_KEY_TYPE;
    TSCSP csp;
    int rc = open_container(csp, container, cspErr);
    if (rc != 0) return rc;
    if ((rc = csp.GetCrtRequest(which, out, outLen)) != 0) return provider_failure(csp, rc, cspErr);
    return PKIU_OK;
}

extern "C" int vSetCrtToCont(const char* container, unsigned char* cert, int len, int* cspErr) {
    clear(cspErr);
    if (!cert || len < 1) return PKIU_ERR_PARAMS;
    TSCSP csp;
    int rc = open_container(csp, container, cspErr);
    if (rc != 0) return rc;
    const auto size = static_cast<unsigned int>(len);
    if (csp.SetCert(0, cert, size) == 0) return PKIU_OK;
    if ((rc = csp.SetCert(1, cert, size)) != 0) return provider_failure(csp, rc, cspErr);
    return PKIU_OK;
}
