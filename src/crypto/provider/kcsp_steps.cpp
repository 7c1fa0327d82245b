// Provider steps shared by the provider wrapper and the session authentication.
#include "crypto/provider/kcsp_steps.h"

#include "crypto/messages/der_extent.h"

namespace zelto::kcsp_steps {

// Maps each failure to the wrapper's code through the table's fields; Fail::None always gives 0,
// whatever the table holds.
int StepCodes::operator()(Fail f) const {
    switch (f) {
    case Fail::None: return 0;
    case Fail::NoContext: return noContext;
    case Fail::NoKey: return noKey;
    case Fail::Args: return args;
    case Fail::Load: return load;
    case Fail::Acquire: return acquire;
    case Fail::CreateHash: return createHash;
    case Fail::HashData: return hashData;
    case Fail::Sign: return sign;
    case Fail::Import: return import;
    case Fail::Verify: return verify;
    case Fail::GetParam: return getParam;
    case Fail::SetParam: return setParam;
    }
    // Reached only for a value outside the enumerators, which is answered as an argument failure.
    return args;
}

Fail get_key_param(KCSP_HANDLE prov, KCSP_HANDLE key, uint32_t param, unsigned char* out, unsigned int* len,
                   bool sizeQuery) {
    if (!prov) return Fail::NoContext;
    if (!key) return Fail::NoKey;
    if (!len || (!out && !sizeQuery)) return Fail::Args;
    // With out NULL the provider is given a capacity of 0, so a size query gets the needed length
    // back in n; with out set, *len is the room on entry.
    uint32_t n = out ? *len : 0;
    if (!CPGetKeyParam(prov, key, param, out, &n, 0)) return Fail::GetParam;
    *len = n;
    return Fail::None;
}

Fail set_key_certificate(KCSP_HANDLE prov, KCSP_HANDLE key, const unsigned char* cert, unsigned int len) {
    if (!prov) return Fail::NoContext;
    if (!key) return Fail::NoKey;
    // der_sequence_extent must find a whole DER sequence within len octets, since the call below
    // hands the provider the pointer only.
    if (!cert || len == 0 || der_sequence_extent(cert, len) == 0) return Fail::Args;
    if (!CPSetKeyParam(prov, key, KCSP_KP_CERTIFICATE, cert, 0)) return Fail::SetParam;
    return Fail::None;
}

Fail verify_context(KCSP_HANDLE* held) {
    // An existing handle is kept as it is; only the first call binds the library and acquires.
    if (!*held) {
        if (LoadKesraCSP(nullptr) != 0) return Fail::Load;
        KCSP_HANDLE h = 0;
        if (!CPAcquireContext(&h, nullptr, KCSP_VERIFY_CONTEXT, nullptr)) return Fail::Acquire;
        *held = h;
    }
    return Fail::None;
}

Fail digest(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, ScopedHash* hash) {
    // The hash exists before the data is checked, so on a HashData failure the ScopedHash still
    // owns it and destroys it when the caller's scope ends.
    if (!CPCreateHash(prov, KCSP_ALG_DIGEST, 0, 0, hash->out())) return Fail::CreateHash;
    // The length is checked against UINT32_MAX before the cast, so a longer buffer fails instead
    // of being hashed truncated; data NULL with length 0 passes.
    if ((!data && len) || len > UINT32_MAX || !CPHashData(prov, hash->get(), data, static_cast<uint32_t>(len), 0))
        return Fail::HashData;
    return Fail::None;
}

Fail sign_data(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, unsigned char* sig, uint32_t cap,
               uint32_t* sigLen) {
    ScopedHash hash(prov);
    const Fail f = digest(prov, data, len, &hash);
    if (f != Fail::None) return f;
    // cap is the room in sig on entry; the provider writes the signature's length back into n.
    uint32_t n = cap;
    if (!sig || !CPSignHash(prov, hash.get(), KCSP_AT_SIGNATURE, nullptr, 0, sig, &n)) return Fail::Sign;
    *sigLen = n;
    return Fail::None;
}

Fail check_data(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, const unsigned char* sig,
                unsigned long sigLen, const unsigned char* cert, unsigned long certLen) {
    ScopedHash hash(prov);
    const Fail f = digest(prov, data, len, &hash);
    if (f != Fail::None) return f;
    // Declared after the hash, the signer key is destroyed first when both leave scope.
    ScopedKey signer(prov);
    if (!cert || !certLen || certLen > UINT32_MAX ||
        !CPImportKey(prov, cert, static_cast<uint32_t>(certLen), 0, 0, signer.out()))
        return Fail::Import;
    if (!sig || sigLen > UINT32_MAX ||
        !CPVerifySignature(prov, hash.get(), sig, static_cast<uint32_t>(sigLen), signer.get(), nullptr, 0))
        return Fail::Verify;
    return Fail::None;
}

bool last_error(KCSP_HANDLE prov, uint32_t* out) {
    if (!hKcspLib || !CPGetProvParam) return false;
    uint32_t e = 0, n = sizeof e;
    if (!CPGetProvParam(prov, KCSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&e), &n, 0)) return false;
    *out = e;
    return true;
}

}  // namespace zelto::kcsp_steps
