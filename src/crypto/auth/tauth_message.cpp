// Signed confirmations of a session: made with the user's signature key and checked against
// the signer's certificate from the session's store.
#include <cstring>
#include <vector>

#include "crypto/auth/tauth_codes.h"
#include "dn_norm.h"
#include "pki/subject/subject_match.h"
#include "tauth.h"
#include "tcms_builders.h"

using namespace zelto;

namespace {

constexpr unsigned long kDigestBuffer = 128;
constexpr unsigned long kSignatureBuffer = 4096;
constexpr size_t kHostBuffer = 4096;

// Whether the signer record may be the one named, from the DN the message gives for it: a DN
// by compare_dn, a host-like name by the host form of the signer's DN without its leading '.'.
// Only its certificate settles it (certificate_names).
bool names_signer(const CMS_SIGNER* s, const char* name, bool hostLike) {
    if (!s || !s->senderDN) return false;
    if (!hostLike) return compare_dn(s->senderDN, name) == 0;
    char host[kHostBuffer];
    if (dn_to_host(s->senderDN, host, sizeof host) != 0) return false;
    const char* h = host[0] == '.' ? host + 1 : host;
    return std::strcmp(h, name) == 0;
}

// Whether the signer's certificate is the party named, from its own Name: a DN by its subject,
// a host-like name by the certificate's whole CN (C and O are not looked at for those).
bool certificate_names(const CMS_SIGNER* s, const char* name, bool hostLike) {
    if (!s || !s->certificate || s->certificateLen < 1) return false;
    const size_t n = static_cast<size_t>(s->certificateLen);
    if (hostLike) return pki::cert_cn_is(s->certificate, n, name);
    return pki::compare_cert_subject(s->certificate, n, name) == 0;
}

}  // namespace

// The signed attributes for the certificate kept with the signature key, or for the one the
// store has for ownDN and the key's serial, which is then kept with the key.
int TAUTH::signerAttributes(char* ownDN, unsigned char* digest, unsigned long digestLen, unsigned char** attrs,
                            long* attrsLen) {
    unsigned int certLen = 0;
    if (GetCert(1, nullptr, &certLen) == auth::kOk && certLen > 0) {
        std::vector<unsigned char> cert(certLen);
        if (GetCert(1, cert.data(), &certLen) == auth::kOk)
            return cmsSigned->GetAttribute(cert.data(), static_cast<long>(certLen), digest,
                                           static_cast<long>(digestLen), attrs, attrsLen);
    }
    unsigned char sn[auth::kMaxSerial];
    unsigned int snLen = sizeof sn;
    int rc = GetMySNBin(1, sn, &snLen);
    if (rc) return rc;
    rc = cmsSigned->GetAttribute(ownDN, sn, static_cast<long>(snLen), digest, static_cast<long>(digestLen), attrs,
                                 attrsLen);
    if (rc) return rc;
    // Kept for the next confirmation; a key that refuses it only costs another fetch.
    if (cmsSigned->signerCert && cmsSigned->signerCertLen > 0)
        SetCert(1, cmsSigned->signerCert, static_cast<unsigned int>(cmsSigned->signerCertLen));
    return auth::kOk;
}

int TAUTH::CreateMessage(char* ownDN, unsigned char* content, unsigned long len, unsigned char* out,
                         unsigned long* outLen) {
    int rc = cmsSigned->Create(content, static_cast<long>(len));
    if (rc) return rc;
    unsigned char digest[kDigestBuffer];
    unsigned long digestLen = 0;
    if (HashData(content, len, digest, &digestLen) != 0) return auth::kMsgHash;

    unsigned char* attrs = nullptr;
    long attrsLen = 0;
    if ((rc = signerAttributes(ownDN, digest, digestLen, &attrs, &attrsLen)) != 0) return rc;

    std::vector<unsigned char> sig(kSignatureBuffer);
    unsigned long sigLen = 0;
    if (SignData(attrs, static_cast<unsigned long>(attrsLen), sig.data(), &sigLen) != 0) return auth::kMsgSign;
    if ((rc = cmsSigned->AddSignature(attrs, attrsLen, sig.data(), static_cast<long>(sigLen))) != 0) return rc;

    const long size = cmsSigned->GetSize();
    if (size <= 0) return auth::kMsgSign;
    if (!out || !outLen || static_cast<unsigned long>(size) > *outLen) return CMSB_ERR_BUFFER;
    if ((rc = cmsSigned->GetData(out)) != 0) return rc;
    *outLen = static_cast<unsigned long>(size);
    return auth::kOk;
}

int TAUTH::CheckMessage(char* signer, unsigned char* msg, unsigned long len, CMS_SIGN_INFO** info) {
    if (!signer || !info) return auth::kParam;
    // Read without certificates first: only the named signer's is fetched, once it is known.
    CMS_SIGN_INFO* si = nullptr;
    int rc = cmsSigned->LoadSigned(-2, msg, static_cast<long>(len), &si);
    if (rc) return rc;
    if (!si || si->count <= 0) return auth::kMsgSigners;

    unsigned char digest[kDigestBuffer];
    unsigned long digestLen = 0;
    if (HashData(si->content, static_cast<unsigned long>(si->contentLen), digest, &digestLen) != 0)
        return auth::kMsgCheckHash;

    const bool hostLike = get_string_type(signer) == 2;
    const int count = si->count;
    const CMS_SIGNER* s = nullptr;
    for (int i = 0; i < count && !s; ++i) {
        if (!names_signer(si->signers[i], signer, hostLike)) continue;
        if ((rc = cmsSigned->LoadSigned(i, msg, static_cast<long>(len), &si)) != 0) return rc;
        if (certificate_names(si->signers[i], signer, hostLike)) s = si->signers[i];
    }
    // No signer of that name: the message is not the named party's confirmation.
    if (!s) return auth::kMsgSigners;

    if (!s->digest || static_cast<unsigned long>(s->digestLen) != digestLen ||
        std::memcmp(s->digest, digest, digestLen) != 0)
        return auth::kMsgDigest;
    if (CheckData(s->signedAttrs, static_cast<unsigned long>(s->signedAttrsLen), s->signature,
                  static_cast<unsigned long>(s->signatureLen), s->certificate,
                  static_cast<unsigned long>(s->certificateLen)) != 0)
        return auth::kMsgSignature;
    *info = si;
    return auth::kOk;
}
