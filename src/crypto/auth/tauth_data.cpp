// Session authentication: digests and signatures of confirmations, the certificates kept with
// the user keys, and the global verifier's CA and CRL.
#include "crt_verify.h"
#include "crypto/provider/kept_ca.h"
#include "crypto/provider/kcsp_handles.h"
#include "crypto/provider/kcsp_steps.h"
#include "crypto/auth/tauth_codes.h"
#include "kcsp_binding.h"
#include "tauth.h"
#include "tcrtsimple.h"

using namespace zelto;

namespace {

constexpr uint32_t kDigestBuffer = 128;
constexpr uint32_t kSignatureBuffer = 2048;

}  // namespace

int TAUTH::verifyContext(KCSP_HANDLE* out) {
    const int rc = auth::kStepCodes(kcsp_steps::verify_context(&hVerifyProv));
    if (rc == auth::kOk) *out = hVerifyProv;
    return rc;
}

// The main context, else the verify-only one; 0 when neither can be had.
KCSP_HANDLE TAUTH::digestContext() {
    KCSP_HANDLE h = hProv;
    if (!h && verifyContext(&h) != auth::kOk) return 0;
    return h;
}

int TAUTH::HashData(unsigned char* data, unsigned long len, unsigned char* out, unsigned long* outLen) {
    const KCSP_HANDLE prov = digestContext();
    if (!prov) return auth::kDataCodes(kcsp_steps::Fail::NoContext);
    ScopedHash hash(prov);
    const int rc = auth::kDataCodes(kcsp_steps::digest(prov, data, len, &hash));
    if (rc) return rc;
    uint32_t n = kDigestBuffer;
    if (!out || !outLen || !CPGetHashParam(prov, hash.get(), KCSP_HP_HASHVAL, out, &n, 0))
        return auth::kDataCodes(kcsp_steps::Fail::GetParam);
    *outLen = n;
    return auth::kOk;
}

int TAUTH::SignData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long* sigLen) {
    if (!hProv) return auth::kDataCodes(kcsp_steps::Fail::NoContext);
    uint32_t n = 0;
    // No room for the length is the signing step's failure, as no room for the signature is.
    const int rc =
        auth::kDataCodes(kcsp_steps::sign_data(hProv, data, len, sigLen ? sig : nullptr, kSignatureBuffer, &n));
    if (rc == auth::kOk) *sigLen = n;
    return rc;
}

int TAUTH::CheckData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long sigLen,
                     unsigned char* cert, unsigned long certLen) {
    const KCSP_HANDLE prov = digestContext();
    if (!prov) return auth::kDataCodes(kcsp_steps::Fail::NoContext);
    return auth::kDataCodes(kcsp_steps::check_data(prov, data, len, sig, sigLen, cert, certLen));
}

int TAUTH::GetCert(int which, unsigned char* out, unsigned int* len) {
    return auth::kStepCodes(kcsp_steps::get_key_param(hProv, userKey(which), KCSP_KP_CERTIFICATE, out, len, true));
}

int TAUTH::SetCert(int which, unsigned char* cert, unsigned int len) {
    return auth::kStepCodes(kcsp_steps::set_key_certificate(hProv, userKey(which), cert, len));
}

int TAUTH::GetCertCA(unsigned char* out, unsigned int* len) {
    return auth::kStepCodes(kcsp_steps::get_key_param(hProv, hSigKey, KCSP_KP_CA_CERTIFICATE, out, len, true));
}

int TAUTH::SetCA() {
    return load_kept_ca([this](unsigned char* out, unsigned int* len) { return GetCertCA(out, len); });
}

int TAUTH::SetCA(unsigned char* der, long len) {
    if (cert_vrf->CheckCA() == 1) return auth::kOk;
    if (!der || len <= 0) return auth::kParam;
    return cert_vrf->SetCA(der, static_cast<unsigned long>(len));
}

// A CRL the verifier holds unchecked, or checked under a CA that has expired since, is not
// the session's: it is fetched (or taken) and checked again.
int TAUTH::SetCRL(char* url) {
    if (cert_vrf->CheckCRLUnderCA() == 1) return auth::kOk;
    if (!url) return auth::kParam;
    unsigned char* crl = nullptr;
    long len = 0;
    const int rc = store()->GetCRL(url, &crl, &len);
    if (rc) return rc;
    if (!crl || len <= 0) return CRTS_ERR_CRL_NOT_FOUND;
    return cert_vrf->SetCRL(crl, static_cast<unsigned long>(len), 1);
}

int TAUTH::SetCRL(unsigned char* der, long len) {
    if (cert_vrf->CheckCRLUnderCA() == 1) return auth::kOk;
    if (!der || len <= 0) return auth::kParam;
    // Checked against the CA like the CRL fetched by URL: given bytes are no more trusted.
    return cert_vrf->SetCRL(der, static_cast<unsigned long>(len), 1);
}
