// Provider wrapper: context, keys, session keys and the certificates kept with the keys.
#include "tscsp.h"

#include <cstring>

#include "crypto/provider/kcsp_handles.h"
#include "crypto/provider/kcsp_steps.h"
#include "crypto/provider/kcsp_zelto_keys.h"
#include "crypto/provider/tscsp_codes.h"
#include "foundation/provider/kcsp_key_select.h"
#include "kcsp_binding.h"

using namespace zelto;

// Every handle starts at 0, which each method reads as absent.
TSCSP::TSCSP()
    : hProv_(0), hVerifyProv_(0), hSessionKey_(0), hSigKey_(0), hExchKey_(0), hHash_(0), hHashProv_(0) {}

TSCSP::~TSCSP() {
    if (hProv_) CPReleaseContext(hProv_, 0);
    if (hVerifyProv_) CPReleaseContext(hVerifyProv_, 0);
}

void TSCSP::destroyDataHash() {
    // The hash is destroyed in the context that made it, the main or the verify context.
    if (hHash_) CPDestroyHash(hHashProv_, hHash_);
    hHash_ = 0;
    hHashProv_ = 0;
}

// Destroys every handle made in the main context and releases it, so that no handle of an
// earlier initialisation outlives its context.
void TSCSP::dropMainContext() {
    // A hash made in the verify context is left alone, since that context outlives a new
    // initialisation.
    if (hHash_ && hHashProv_ == hProv_) destroyDataHash();
    if (hProv_) {
        if (hSessionKey_) CPDestroyKey(hProv_, hSessionKey_);
        if (hExchKey_) CPDestroyKey(hProv_, hExchKey_);
        // Signature and exchange key may be one handle; the check keeps it from being destroyed
        // twice.
        if (hSigKey_ && hSigKey_ != hExchKey_) CPDestroyKey(hProv_, hSigKey_);
        CPReleaseContext(hProv_, 0);
    }
    hProv_ = hSessionKey_ = hExchKey_ = hSigKey_ = 0;
}

int TSCSP::InitCSP(const char* container, const char* /*user*/, unsigned char* exchPub, long* exchPubLen,
                   unsigned char* sigPub, long* sigPubLen, int makeSessionKey, int makeHash) {
    return initialise(container, exchPub, exchPubLen, sigPub, sigPubLen, makeSessionKey, makeHash);
}

int TSCSP::InitCSPOLD(const char* container, unsigned char* exchPub, long* exchPubLen, unsigned char* sigPub,
                      long* sigPubLen, int makeSessionKey, int makeHash) {
    return initialise(container, exchPub, exchPubLen, sigPub, sigPubLen, makeSessionKey, makeHash);
}

int TSCSP::initialise(const char* container, unsigned char* exchPub, long* exchPubLen, unsigned char* sigPub,
                      long* sigPubLen, int makeSessionKey, int makeHash) {
    if (LoadKesraCSP(nullptr) != 0) return csp::kLoad;
    // A step failing below leaves hProv_ and the handles made so far in place until the next
    // initialisation or destruction.
    dropMainContext();

    // With no container and no public key asked, a context without container is acquired.
    bool noContainer = !container && !exchPub && !sigPub;
    if (!CPAcquireContext(&hProv_, noContainer ? nullptr : container, noContainer ? KCSP_VERIFY_CONTEXT : 0,
                          nullptr)) {
        hProv_ = 0;
        return csp::kAcquire;
    }
    // A container name without "sn=" gets its keys chosen by kcsp_select_gost_keys.
    if (container && !std::strstr(container, "sn=")) set_gost_keys(hProv_);

    if (makeSessionKey) {
        KCSP_HANDLE k = 0;
        if (!CPGenKey(hProv_, KCSP_ALG_SESSION, 1, &k)) return csp::kGenKey;
        hSessionKey_ = k;
    }
    if (makeHash) {
        KCSP_HANDLE h = 0;
        if (!CPCreateHash(hProv_, KCSP_ALG_DIGEST, 0, 0, &h)) return csp::kCreateHash;
        hHash_ = h;
        hHashProv_ = hProv_;
    }
    if (container && *container) {
        KCSP_HANDLE exch = 0, sig = 0;
        if (!CPGetUserKey(hProv_, KCSP_AT_EXCHANGE, &exch)) return csp::kUserKey;
        hExchKey_ = exch;
        if (!CPGetUserKey(hProv_, KCSP_AT_SIGNATURE, &sig)) return csp::kUserKey;
        hSigKey_ = sig;
    }
    // Each wanted public key is exported as a public blob; exchPubLen and sigPubLen only receive
    // the length, and the provider is told each buffer holds TSCSP_BLOB_BUFFER octets.
    struct Wanted {
        unsigned char* blob;
        long* len;
        KCSP_HANDLE key;
    } wanted[] = {{exchPub, exchPubLen, hExchKey_}, {sigPub, sigPubLen, hSigKey_}};
    for (const Wanted& w : wanted) {
        if (!w.blob) continue;
        // A public key asked for without a container, where no user keys were fetched, fails here.
        if (!w.key) return csp::kUserKey;
        uint32_t n = TSCSP_BLOB_BUFFER;
        if (!CPExportKey(hProv_, w.key, 0, KCSP_BLOB_PUBLIC, 0, w.blob, &n)) return csp::kExport;
        if (w.len) *w.len = static_cast<long>(n);
    }
    return csp::kOk;
}

void TSCSP::set_gost_keys(KCSP_HANDLE hProv) { kcsp_select_gost_keys(hProv); }

int TSCSP::set_zelto_keys(KCSP_HANDLE hProv, const char* dn) { return kcsp_select_zelto_keys(hProv, dn); }

int TSCSP::SetExchKey(const unsigned char* serial, int len) {
    if (!hProv_ || !hExchKey_) return csp::kUserKey;
    if (!serial || len <= 0) return csp::kParams;
    unsigned char current[64];
    uint32_t n = sizeof current;
    if (!CPGetKeyParam(hProv_, hExchKey_, KCSP_KP_SERIAL, current, &n, 0) || n == 0) return csp::kGetParam;
    // A serial of another length than the current one never matches and goes on to be set.
    if (n == static_cast<uint32_t>(len) && std::memcmp(current, serial, n) == 0) return csp::kOk;
    if (!CPSetKeyParam(hProv_, hExchKey_, KCSP_KP_SERIAL, serial, 0)) return csp::kSetParam;
    KCSP_HANDLE fresh = 0;
    // After the serial is set the exchange key is fetched anew; the old handle is destroyed unless
    // it is the fresh one or shared with the signature key.
    if (!CPGetUserKey(hProv_, KCSP_AT_EXCHANGE, &fresh)) return csp::kUserKey;
    if (fresh != hExchKey_ && hExchKey_ != hSigKey_) CPDestroyKey(hProv_, hExchKey_);
    hExchKey_ = fresh;
    return csp::kOk;
}

int TSCSP::ExportSesKeys(unsigned char** certs, long* certLens, int n, unsigned char** out, long* outLens) {
    if (!hProv_) return csp::kNoContext;
    if (n <= 0 || !certs || !certLens || !out || !outLens) return csp::kParams;
    if (!hSessionKey_) return csp::kNoSessionKey;
    // Each recipient certificate is imported as a key and the session key is exported wrapped to
    // it into out[i], which must hold TSCSP_BLOB_BUFFER octets; a failure stops the loop with
    // earlier entries already written.
    for (int i = 0; i < n; ++i) {
        if (!out[i]) return csp::kParams;
        if (!certs[i] || certLens[i] <= 0 || certLens[i] > static_cast<long>(UINT32_MAX)) return csp::kImport;
        // Inside the loop, so each recipient key is destroyed before the next import.
        ScopedKey recipient(hProv_);
        if (!CPImportKey(hProv_, certs[i], static_cast<uint32_t>(certLens[i]), 0, 0, recipient.out()))
            return csp::kImport;
        uint32_t len = TSCSP_BLOB_BUFFER;
        if (!CPExportKey(hProv_, hSessionKey_, recipient.get(), KCSP_BLOB_SESSION, 0, out[i], &len))
            return csp::kExport;
        outLens[i] = static_cast<long>(len);
    }
    return csp::kOk;
}

int TSCSP::ImportSesKey(const unsigned char* wrapped, int len, const unsigned char* authorCert, int certLen) {
    if (!hProv_) return csp::kNoContext;
    if (!wrapped || len <= 0) return csp::kParams;
    if (!authorCert || certLen <= 0) return csp::kImport;
    // The author certificate is imported before the session key is touched, so a bad certificate
    // leaves the current session key in place.
    ScopedKey author(hProv_);
    if (!CPImportKey(hProv_, authorCert, static_cast<uint32_t>(certLen), 0, 0, author.out())) return csp::kImport;
    // The old session key goes first; a failed import leaves none rather than a dead handle.
    if (hSessionKey_) CPDestroyKey(hProv_, hSessionKey_);
    hSessionKey_ = 0;
    KCSP_HANDLE k = 0;
    if (!CPImportKey(hProv_, wrapped, static_cast<uint32_t>(len), author.get(), 0, &k)) return csp::kImport;
    hSessionKey_ = k;
    return csp::kOk;
}

// which nonzero picks the signature key, 0 the exchange key.
KCSP_HANDLE TSCSP::userKey(int which) const { return which ? hSigKey_ : hExchKey_; }

int TSCSP::GetSN(int which, unsigned char* out, unsigned int* len) {
    return csp::kStepCodes(kcsp_steps::get_key_param(hProv_, userKey(which), KCSP_KP_SERIAL, out, len, false));
}

int TSCSP::GetCert(int which, unsigned char* out, unsigned int* len) {
    // sizeQuery is true here, so out NULL returns the certificate's length in *len; GetSN has no
    // such query.
    return csp::kStepCodes(kcsp_steps::get_key_param(hProv_, userKey(which), KCSP_KP_CERTIFICATE, out, len, true));
}

int TSCSP::SetCert(int which, const unsigned char* cert, unsigned int len) {
    return csp::kStepCodes(kcsp_steps::set_key_certificate(hProv_, userKey(which), cert, len));
}

int TSCSP::GetCertCA(unsigned char* out, unsigned int* len) {
    return csp::kStepCodes(kcsp_steps::get_key_param(hProv_, hSigKey_, KCSP_KP_CA_CERTIFICATE, out, len, true));
}

int TSCSP::GetCrtRequest(int which, unsigned char* out, unsigned int* len) {
    if (!hProv_) return csp::kNoContext;
    if (!hSigKey_) return csp::kUserKey;
    if (!out || !len || (which != 0 && which != 1)) return csp::kParams;
    uint32_t alg = 0;
    {
        ScopedKey model(hProv_);
        // The key spec is which + 1: which 0 asks spec 1, which 1 spec 2. The model key lives in
        // this block only, so it is gone before the fresh key is made.
        if (!CPGetUserKey(hProv_, static_cast<uint32_t>(which) + 1, model.out())) return csp::kUserKey;
        uint32_t n = sizeof alg;
        if (!CPGetKeyParam(hProv_, model.get(), KCSP_KP_ALGID, reinterpret_cast<uint8_t*>(&alg), &n, 0))
            return csp::kGetParam;
    }
    ScopedKey fresh(hProv_);
    // A new key of the model's algorithm is exported as a request blob with the signature key;
    // fresh is destroyed on return, leaving only the request in out.
    if (!CPGenKey(hProv_, alg, 1, fresh.out())) return csp::kGenKey;
    // *len is the room in out on entry and the request's length on return.
    uint32_t n = *len;
    if (!CPExportKey(hProv_, fresh.get(), hSigKey_, KCSP_BLOB_REQUEST, 0, out, &n)) return csp::kExport;
    *len = n;
    return csp::kOk;
}
