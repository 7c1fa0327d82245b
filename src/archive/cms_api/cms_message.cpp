// CMSMessageSign, CMSMessageAddSign, CMSMessageVerifySign and CMSMessageFreeRes: detached
// signatures of the user's key container over caller data, one provider session and one
// signature object per call.
#include "cms_message.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/cms_api/cms_message_parts.h"
#include "archive/api/own_signer.h"
#include "tcms_builders.h"
#include "tscsp.h"

using namespace zelto::cmsmsg;

namespace {

// The provider's signing failure; also given for a signature longer than its buffer.
constexpr int kSignFailed = 164;
// No signer k in the loaded message.
constexpr int kLoaderNoSigner = 76;

// Feeds each part into the provider's hash in the order given, then reads the result; the first
// failing provider call's code is returned as is.
int hash_parts(TSCSP& csp, int n, unsigned char** parts, const int* sizes, unsigned char* hash, long* hashLen) {
    for (int i = 0; i < n; ++i) {
        const int rc = csp.HashData(0, parts[i], sizes[i]);
        if (rc != 0) return rc;
    }
    const int rc = csp.GetHash(0, hash, hashLen);
    if (rc != 0) return rc;
    // A hash length outside 1 to kHashBuffer gives CMSM_ERR_MESSAGE, e.g. 0 or 200.
    return *hashLen >= 1 && *hashLen <= kHashBuffer ? 0 : CMSM_ERR_MESSAGE;
}

// Signs the signer attributes over hash, adds the SignerInfo and hands the message out. The
// provider session ends once the signature is made.
int sign_and_hand_out(std::unique_ptr<TSCSP> csp, TCMS_SIGNED& signer, const CMS_MESSAGE_PARAMS* p,
                      unsigned char* hash, long hashLen, unsigned char** out, unsigned int* outLen) {
    unsigned char* attrs = nullptr;
    long attrsLen = 0;
    bool serialFailed = false;
    // No required subject: any certificate kept with the key is taken as it is, and myDN is used
    // only when the key keeps none.
    int rc = zelto::own_signer_attributes(*csp, signer, {p->myDN, nullptr}, hash, hashLen, &attrs, &attrsLen,
                                          &serialFailed);
    if (rc != 0) return rc;
    unsigned char sig[kSignatureBuffer];
    long sigLen = 0;
    rc = csp->SignData(attrs, attrsLen, sig, &sigLen);
    // The session ends right after signing, so the later checks and AddSignature run without the
    // provider open, whether signing succeeded or not.
    csp.reset();
    if (rc != 0) return rc;
    // A length outside 1 to 2048, e.g. 0, is refused as a signing failure rather than passed on.
    if (sigLen < 1 || sigLen > kSignatureBuffer) return kSignFailed;
    if ((rc = signer.AddSignature(attrs, attrsLen, sig, sigLen)) != 0) return rc;
    return hand_out(signer, p->encoding, out, outLen);
}

int open_signer_session(const CMS_MESSAGE_PARAMS* p, std::unique_ptr<TSCSP>* csp) {
    *csp = std::make_unique<TSCSP>();
    // Opens the caller's key container; the same session hashes and later signs.
    return (*csp)->InitCSPOLD(p->container, nullptr, nullptr, nullptr, nullptr, 0, 1);
}

}  // namespace

// Checks, then opens the session, hashes the parts, creates the signature object without content,
// and signs; a failure at any step returns that step's code.
extern "C" int CMSMessageSign(CMS_MESSAGE_PARAMS* params, int n, unsigned char** parts, int* sizes,
                              unsigned char** out, unsigned int* outLen) {
    if (!params_ok(params) || !parts_ok(n, parts, sizes) || !out || !outLen) return CMSM_ERR_PARAMS;
    std::unique_ptr<TSCSP> csp;
    int rc = open_signer_session(params, &csp);
    if (rc != 0) return rc;
    unsigned char hash[kHashBuffer];
    long hashLen = 0;
    if ((rc = hash_parts(*csp, n, parts, sizes, hash, &hashLen)) != 0) return rc;
    TCMS_SIGNED signer;
    configure(signer, params);
    if ((rc = signer.Create(nullptr, 0)) != 0) return rc;
    return sign_and_hand_out(std::move(csp), signer, params, hash, hashLen, out, outLen);
}

extern "C" int CMSMessageAddSign(CMS_MESSAGE_PARAMS* params, unsigned char* cms, unsigned int len,
                                 unsigned char** out, unsigned int* outLen) {
    if (!params_ok(params) || !cms || len < 1 || !out || !outLen) return CMSM_ERR_PARAMS;
    TCMS_SIGNED signer;
    configure(signer, params);
    MessageInput in;
    if (!in.decode(cms, len)) return CMSM_ERR_PARAMS;
    CMS_SIGN_INFO* info = nullptr;
    // The SignerInfo is added to the loaded message, so its existing signers are kept in the
    // output.
    int rc = signer.LoadSigned(-2, in.data(), in.size(), &info);
    if (rc != 0) return rc;
    // Only a message with at least one signer and no enclosed content can take another signature.
    if (info->count < 1 || info->content) return CMSM_ERR_MESSAGE;
    // The first signer's digest is the hash of the data, which this call never sees.
    const CMS_SIGNER* first = info->signers[0];
    if (!first->digest || first->digestLen < 1 || first->digestLen > kHashBuffer) return CMSM_ERR_MESSAGE;
    unsigned char hash[kHashBuffer];
    // Safe to copy: digestLen was just checked to lie within 1 to kHashBuffer.
    memcpy(hash, first->digest, static_cast<size_t>(first->digestLen));
    std::unique_ptr<TSCSP> csp;
    // The container is opened only once the message is known to be usable.
    if ((rc = open_signer_session(params, &csp)) != 0) return rc;
    return sign_and_hand_out(std::move(csp), signer, params, hash, first->digestLen, out, outLen);
}

extern "C" int CMSMessageVerifySign(CMS_MESSAGE_PARAMS* params, int k, unsigned char* cms, unsigned int len, int n,
                                    unsigned char** parts, int* sizes) {
    if (!params_ok(params) || k < 0 || !cms || len < 1 || !parts_ok(n, parts, sizes)) return CMSM_ERR_PARAMS;
    TCMS_SIGNED signer;
    configure(signer, params);
    MessageInput in;
    if (!in.decode(cms, len)) return CMSM_ERR_PARAMS;
    CMS_SIGN_INFO* info = nullptr;
    // The loader's "no signer k" and a k at or beyond the count both answer CMSM_ERR_NO_SIGNER.
    int rc = signer.LoadSigned(k, in.data(), in.size(), &info);
    if (rc == kLoaderNoSigner) return CMSM_ERR_NO_SIGNER;
    if (rc != 0) return rc;
    if (info->count < 1 || info->content) return CMSM_ERR_MESSAGE;
    if (k >= info->count) return CMSM_ERR_NO_SIGNER;

    TSCSP csp;
    // No container: this session only hashes and checks, it never signs.
    if ((rc = csp.InitCSPOLD(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1)) != 0) return rc;
    unsigned char hash[kHashBuffer];
    long hashLen = 0;
    if ((rc = hash_parts(csp, n, parts, sizes, hash, &hashLen)) != 0) return rc;
    const CMS_SIGNER* s = info->signers[k];
    // The signer's digest must match the hash of the given parts in length and every byte; a
    // mismatch answers CMSM_ERR_MESSAGE before the signature is checked.
    if (!s->digest || s->digestLen != hashLen || memcmp(s->digest, hash, static_cast<size_t>(hashLen)) != 0)
        return CMSM_ERR_MESSAGE;
    // A signer whose certificate was refused has none: the provider wrapper answers 152.
    return csp.CheckData(s->signedAttrs, s->signedAttrsLen, s->signature, s->signatureLen, s->certificate,
                         s->certificateLen);
}

// Buffers from hand_out come from malloc, so free releases them; NULL is answered with
// CMSM_ERR_PARAMS rather than ignored.
extern "C" int CMSMessageFreeRes(unsigned char* buf) {
    if (!buf) return CMSM_ERR_PARAMS;
    free(buf);
    return CMSM_OK;
}
