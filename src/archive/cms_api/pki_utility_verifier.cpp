// GetCrtVrf, SetVerify, ChkVerify and SetPolicies: the process-wide certificate verifier
// configured through the plain interface.
#include "crt_verify.h"
#include "debug_trace.h"
#include "pki_utility.h"

namespace {

constexpr const char* kTraceFile = "carch_debug.txt";

void set_ext(int* ext, int value) {
    if (ext) *ext = value;
}

}  // namespace

extern "C" void GetCrtVrf(void** out) {
    if (out) *out = cert_vrf;
}

extern "C" int SetVerify(const char* container, unsigned char* crl, unsigned long crlLen, int verify, int* ext) {
    set_ext(ext, 0);
    if (container && *container) {
        const int rc = cert_vrf ? cert_vrf->SetCA(container) : CRTV_ERR_ALLOC;
        if (rc != 0) {
            set_ext(ext, rc);
            return PKIU_ERR_CA;
        }
    }
    if (!crl || crlLen == 0) return PKIU_OK;
    const int rc = cert_vrf ? cert_vrf->SetCRL(crl, crlLen, verify) : CRTV_ERR_ALLOC;
    if (rc != 0) {
        set_ext(ext, rc);
        return PKIU_ERR_CRL;
    }
    return PKIU_OK;
}

extern "C" int ChkVerify(void) {
    // The CRL is asked only while a CA is in force; each check drops what has expired.
    return cert_vrf && cert_vrf->CheckCA() == 1 && cert_vrf->CheckCRL() == 1 ? 1 : 0;
}

extern "C" int SetPolicies(int which, char** oids, int count) {
    DEBUGX(nullptr, kTraceFile, 1, "SetPolicies:: type=%d, count=%d", which, count);
    for (int i = 0; oids && i < count; ++i)
        DEBUGX(nullptr, kTraceFile, 1, "SetPolicies:: policy[%d]=%s", i, oids[i] ? oids[i] : "(null)");
    DEBUGX(nullptr, kTraceFile, 1, "SetPolicies:: cert_vrf=%p >>>", static_cast<void*>(cert_vrf));
    if (cert_vrf) cert_vrf->SetPolicy(which, oids, oids ? count : 0);
    DEBUGX(nullptr, kTraceFile, 1, "SetPolicies:: cert_vrf=%p <<<", static_cast<void*>(cert_vrf));
    return PKIU_OK;
}
