// Session authentication: digests and signatures of confirmations, the certificates kept with
// the user keys, and the global verifier's CA and CRL.
#include "crt_verify.h"
#include "crypto/der_extent.h"
#include "crypto/kept_ca.h"
#include "crypto/kcsp_handles.h"
#include "crypto/tauth_codes.h"
#include "kcsp_binding.h"
#include "tauth.h"
#include "tcrtsimple.h"

using namespace zelto;

namespace {

// Small codes of HashData, SignData and CheckData.
enum DataCode { kDataOk = 0, kNoCtx = 1, kCreate = 2, kHash = 3, kStep = 4, kInvalid = 5 };

// HashData tells the provider that out holds this many bytes, whatever buffer the caller passed.
// So out must have room for at least 128 bytes, and on success *outLen gets the count the provider
// wrote back.
constexpr uint32_t kDigestBuffer = 128;
constexpr uint32_t kSignatureBuffer = 2048;

// A digest 0x8023 of data in prov, left open for the caller's last step.
int digest_of(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, ScopedHash* hash) {
    if (!CPCreateHash(prov, KCSP_ALG_DIGEST, 0, 0, hash->out())) return kCreate;
    // A null pointer is refused only with a nonzero length, so empty data is hashed as empty
    // input. Lengths above 32 bits are refused here, not cut short by the cast.
    if ((!data && len) || len > UINT32_MAX || !CPHashData(prov, hash->get(), data, static_cast<uint32_t>(len), 0))
        return kHash;
    return kDataOk;
}

}  // namespace

// Loads the provider and acquires the verify-only context on first use, then keeps it in
// hVerifyProv for later calls. If the load or the acquire fails, nothing is kept and the next call
// tries again.
int TAUTH::verifyContext(KCSP_HANDLE* out) {
    if (!hVerifyProv) {
        if (LoadKesraCSP(nullptr) != 0) return auth::kLoad;
        KCSP_HANDLE h = 0;
        if (!CPAcquireContext(&h, nullptr, KCSP_VERIFY_CONTEXT, nullptr)) return auth::kContext;
        hVerifyProv = h;
    }
    *out = hVerifyProv;
    return auth::kOk;
}

// The main context, else the verify-only one; 0 when neither can be had.
KCSP_HANDLE TAUTH::digestContext() {
    KCSP_HANDLE h = hProv;
    // hProv comes first. When it is 0, the verify context is made or reused, and any failure there
    // turns into 0, which the callers answer with kNoCtx.
    if (!h && verifyContext(&h) != auth::kOk) return 0;
    return h;
}

int TAUTH::HashData(unsigned char* data, unsigned long len, unsigned char* out, unsigned long* outLen) {
    const KCSP_HANDLE prov = digestContext();
    if (!prov) return kNoCtx;
    ScopedHash hash(prov);
    const int rc = digest_of(prov, data, len, &hash);
    if (rc) return rc;
    uint32_t n = kDigestBuffer;
    // out and outLen are checked only after hashing, so a null out still costs a digest and
    // returns kStep.
    if (!out || !outLen || !CPGetHashParam(prov, hash.get(), KCSP_HP_HASHVAL, out, &n, 0)) return kStep;
    *outLen = n;
    return kDataOk;
}

int TAUTH::SignData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long* sigLen) {
    // Signing needs the main context, because the signature key is there. Unlike hashing and
    // checking, it never falls back to the verify-only context.
    if (!hProv) return kNoCtx;
    ScopedHash hash(hProv);
    const int rc = digest_of(hProv, data, len, &hash);
    if (rc) return rc;
    uint32_t n = kSignatureBuffer;
    // n starts at 2048, so sig must hold that many bytes; *sigLen then gets the length the
    // provider wrote.
    if (!sig || !sigLen || !CPSignHash(hProv, hash.get(), KCSP_AT_SIGNATURE, nullptr, 0, sig, &n)) return kStep;
    *sigLen = n;
    return kDataOk;
}

int TAUTH::CheckData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long sigLen,
                     unsigned char* cert, unsigned long certLen) {
    const KCSP_HANDLE prov = digestContext();
    if (!prov) return kNoCtx;
    ScopedHash hash(prov);
    const int rc = digest_of(prov, data, len, &hash);
    if (rc) return rc;
    ScopedKey key(prov);
    // The public key is imported from the certificate bytes into the same context that made the
    // digest, so the two can be used together in the verify call.
    if (!cert || !certLen || certLen > UINT32_MAX ||
        !CPImportKey(prov, cert, static_cast<uint32_t>(certLen), 0, 0, key.out()))
        return kStep;
    // A failed verification returns kInvalid, which keeps a rejected signature apart from the
    // kStep of a failed import. A sigLen of 0 still goes to the provider.
    if (!sig || sigLen > UINT32_MAX ||
        !CPVerifySignature(prov, hash.get(), sig, static_cast<uint32_t>(sigLen), key.get(), nullptr, 0))
        return kInvalid;
    return kDataOk;
}

int TAUTH::GetCert(int which, unsigned char* out, unsigned int* len) {
    if (!hProv) return auth::kContext;
    if (!userKey(which)) return auth::kNoSuchKey;
    if (!len) return auth::kParam;
    // A null out passes a capacity of 0, so a caller can first ask with out null and read the size
    // from *len. *len is written only when the provider call succeeds.
    uint32_t n = out ? *len : 0;
    if (!CPGetKeyParam(hProv, userKey(which), KCSP_KP_CERTIFICATE, out, &n, 0)) return auth::kGetParam;
    *len = n;
    return auth::kOk;
}

int TAUTH::SetCert(int which, unsigned char* cert, unsigned int len) {
    if (!hProv) return auth::kContext;
    if (!userKey(which)) return auth::kNoSuchKey;
    // The provider takes the certificate without a length: it must end where its DER does.
    if (!cert || !len || der_sequence_extent(cert, len) == 0) return auth::kParam;
    if (!CPSetKeyParam(hProv, userKey(which), KCSP_KP_CERTIFICATE, cert, 0)) return auth::kSetParam;
    return auth::kOk;
}

int TAUTH::GetCertCA(unsigned char* out, unsigned int* len) {
    if (!hProv) return auth::kContext;
    if (!hSigKey) return auth::kNoSuchKey;
    if (!len) return auth::kParam;
    // Same size-query rule as GetCert, applied to the CA certificate kept with hSigKey rather than
    // with a chosen user key.
    uint32_t n = out ? *len : 0;
    if (!CPGetKeyParam(hProv, hSigKey, KCSP_KP_CA_CERTIFICATE, out, &n, 0)) return auth::kGetParam;
    *len = n;
    return auth::kOk;
}

int TAUTH::SetCA() {
    // The CA comes through GetCertCA, using the same size-then-data calls, and the code
    // load_kept_ca returns is passed on unchanged.
    return load_kept_ca([this](unsigned char* out, unsigned int* len) { return GetCertCA(out, len); });
}

int TAUTH::SetCA(unsigned char* der, long len) {
    // Once the verifier holds a CA, this returns success without looking at the arguments, so a CA
    // is set only once.
    if (cert_vrf->CheckCA() == 1) return auth::kOk;
    if (!der || len <= 0) return auth::kParam;
    return cert_vrf->SetCA(der, static_cast<unsigned long>(len));
}

int TAUTH::SetCRL(char* url) {
    // A CRL the verifier already holds makes this return kOk at once, even when url is null.
    if (cert_vrf->CheckCRL() == 1) return auth::kOk;
    if (!url) return auth::kParam;
    unsigned char* crl = nullptr;
    long len = 0;
    const int rc = store()->GetCRL(url, &crl, &len);
    if (rc) return rc;
    // A store that answers success but gives no bytes is reported as CRTS_ERR_CRL_NOT_FOUND.
    if (!crl || len <= 0) return CRTS_ERR_CRL_NOT_FOUND;
    // The third argument is 1 here and 0 in the DER overload below; apart from where the bytes
    // come from, this is the only difference between the two ways in.
    return cert_vrf->SetCRL(crl, static_cast<unsigned long>(len), 1);
}

int TAUTH::SetCRL(unsigned char* der, long len) {
    if (cert_vrf->CheckCRL() == 1) return auth::kOk;
    if (!der || len <= 0) return auth::kParam;
    return cert_vrf->SetCRL(der, static_cast<unsigned long>(len), 0);
}
