// Provider wrapper: the data hash, signatures and in-place encryption.
#include <cstdint>

#include "crypto/provider/kcsp_handles.h"
#include "crypto/provider/kcsp_steps.h"
#include "crypto/provider/tscsp_codes.h"
#include "kcsp_binding.h"
#include "tscsp.h"

using namespace zelto;

namespace {

// Negative lengths and lengths past 32 bits fail, so the casts to uint32_t below never wrap.
bool fitsU32(long n) { return n >= 0 && static_cast<unsigned long>(n) <= UINT32_MAX; }

}  // namespace

// The context without container, acquired on first use and kept.
int TSCSP::verifyContext(KCSP_HANDLE* out) {
    // Step failures come back as the wrapper's codes, Load as kLoad and Acquire as kAcquire; *out
    // is set only on success.
    const int rc = csp::kStepCodes(kcsp_steps::verify_context(&hVerifyProv_));
    if (rc == csp::kOk) *out = hVerifyProv_;
    return rc;
}

// Picks the context for the hash calls; the flag must match the one given to CreateHash, as the
// hash is used in the context chosen here.
KCSP_HANDLE TSCSP::hashContext(int verifyCtx) const { return verifyCtx ? hVerifyProv_ : hProv_; }

int TSCSP::CreateHash(int verifyCtx) {
    KCSP_HANDLE ctx = hProv_;
    if (verifyCtx) {
        // The verify context is acquired before the old hash is dropped, so a failure here leaves
        // that hash as it was.
        if (int rc = verifyContext(&ctx)) return rc;
    }
    if (!ctx) return csp::kNoContext;
    // A failed create below leaves no data hash rather than the old one.
    destroyDataHash();
    KCSP_HANDLE h = 0;
    if (!CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h)) return csp::kCreateHash;
    hHash_ = h;
    hHashProv_ = ctx;
    return csp::kOk;
}

int TSCSP::HashData(int verifyCtx, const unsigned char* data, int len) {
    KCSP_HANDLE ctx = hashContext(verifyCtx);
    if (!ctx) return csp::kNoContext;
    if (!hHash_) return csp::kNoHash;
    // Length 0 with data NULL passes and hashes nothing.
    if (len < 0 || (!data && len > 0)) return csp::kParams;
    if (!CPHashData(ctx, hHash_, data, static_cast<uint32_t>(len), 0)) return csp::kHashData;
    return csp::kOk;
}

int TSCSP::GetHash(int verifyCtx, unsigned char* out, long* outLen) {
    KCSP_HANDLE ctx = hashContext(verifyCtx);
    if (!ctx) return csp::kNoContext;
    if (!hHash_) return csp::kNoHash;
    if (!out || !outLen) return csp::kParams;
    // out must hold TSCSP_HASH_BUFFER octets; the provider writes the digest's length back into n.
    uint32_t n = TSCSP_HASH_BUFFER;
    // Always a non-zero code on failure: the provider's own last error may well be 0.
    if (!CPGetHashParam(ctx, hHash_, KCSP_HP_HASHVAL, out, &n, 0)) return csp::kGetHash;
    *outLen = static_cast<long>(n);
    return csp::kOk;
}

int TSCSP::SetHash(int verifyCtx, const unsigned char* value, long /*len*/) {
    KCSP_HANDLE ctx = hashContext(verifyCtx);
    if (!ctx) return csp::kNoContext;
    if (!hHash_) return csp::kNoHash;
    if (!value) return csp::kParams;
    // len is not passed on; the provider is given value by pointer alone.
    if (!CPSetHashParam(ctx, hHash_, KCSP_HP_HASHVAL, value, 0)) return csp::kSetHash;
    return csp::kOk;
}

int TSCSP::SignData(const unsigned char* data, long len, unsigned char* sig, long* sigLen) {
    if (!hProv_) return csp::kNoContext;
    if (!sig || !sigLen || !fitsU32(len) || (!data && len > 0)) return csp::kParams;
    uint32_t n = 0;
    // sig must have room for TSCSP_SIGNATURE_BUFFER octets; *sigLen is written only when the step
    // succeeds.
    const int rc = csp::kStepCodes(kcsp_steps::sign_data(hProv_, data, static_cast<unsigned long>(len), sig,
                                                         TSCSP_SIGNATURE_BUFFER, &n));
    if (rc == csp::kOk) *sigLen = static_cast<long>(n);
    return rc;
}

int TSCSP::CheckData(const unsigned char* data, long len, const unsigned char* sig, long sigLen,
                     const unsigned char* cert, long certLen) {
    KCSP_HANDLE ctx = hProv_;
    // Without a main context the check runs in the verify context; any failure to get it is
    // answered kNoContext, not kLoad or kAcquire.
    if (!ctx && verifyContext(&ctx) != csp::kOk) return csp::kNoContext;
    if (!sig || !cert || !fitsU32(len) || !fitsU32(sigLen) || !fitsU32(certLen) || (!data && len > 0))
        return csp::kParams;
    return csp::kStepCodes(kcsp_steps::check_data(ctx, data, static_cast<unsigned long>(len), sig,
                                                  static_cast<unsigned long>(sigLen), cert,
                                                  static_cast<unsigned long>(certLen)));
}

int TSCSP::SignHash(unsigned char* sig, long* sigLen) {
    if (!hProv_) return csp::kNoContext;
    if (!hHash_) return csp::kNoHash;
    if (!sig || !sigLen) return csp::kParams;
    uint32_t n = TSCSP_SIGNATURE_BUFFER;
    // Signs in hHashProv_, the context the hash was made in, with that context's signature key.
    if (!CPSignHash(hHashProv_, hHash_, KCSP_AT_SIGNATURE, nullptr, 0, sig, &n)) return csp::kSign;
    *sigLen = static_cast<long>(n);
    return csp::kOk;
}

int TSCSP::CheckHash(const unsigned char* sig, long sigLen, const unsigned char* cert, long certLen) {
    KCSP_HANDLE ctx = hProv_;
    if (!ctx && verifyContext(&ctx) != csp::kOk) return csp::kNoContext;
    if (!hHash_) return csp::kNoHash;
    if (!sig || !cert || !fitsU32(sigLen) || !fitsU32(certLen)) return csp::kParams;
    // The key is imported where the hash lives: a provider checks them in one context.
    ScopedKey signer(hHashProv_);
    if (!CPImportKey(hHashProv_, cert, static_cast<uint32_t>(certLen), 0, 0, signer.out())) return csp::kImport;
    if (!CPVerifySignature(hHashProv_, hHash_, sig, static_cast<uint32_t>(sigLen), signer.get(), nullptr, 0))
        return csp::kVerify;
    return csp::kOk;
}

int TSCSP::Encrypt(unsigned char* buf, int len, bool final) {
    if (!hProv_) return csp::kNoContext;
    if (!buf || len <= 0) return csp::kParams;
    if (!hSessionKey_) return csp::kNoSessionKey;
    // The capacity given equals len, so the data may not grow; any output length other than len
    // counts as kEncrypt.
    uint32_t n = static_cast<uint32_t>(len);
    if (!CPEncrypt(hProv_, hSessionKey_, 0, final ? 1 : 0, 0, buf, &n, static_cast<uint32_t>(len)) ||
        n != static_cast<uint32_t>(len))
        return csp::kEncrypt;
    return csp::kOk;
}

int TSCSP::Decrypt(unsigned char* buf, int len, bool final) {
    if (!hProv_) return csp::kNoContext;
    if (!buf || len <= 0) return csp::kParams;
    if (!hSessionKey_) return csp::kNoSessionKey;
    uint32_t n = static_cast<uint32_t>(len);
    // As in Encrypt, the data is worked in place and must come back as exactly len octets.
    if (!CPDecrypt(hProv_, hSessionKey_, 0, final ? 1 : 0, 0, buf, &n) || n != static_cast<uint32_t>(len))
        return csp::kDecrypt;
    return csp::kOk;
}
