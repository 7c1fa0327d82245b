// TCMSSIMPLE: the signed message, written signer by signer and read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dn_norm.h"
#include "crypto/messages/cms_copies.h"
#include "crypto/messages/signer_identity.h"
#include "pki/subject/subject_match.h"
#include "tcms.h"
#include "tcms_simple.h"
#include "time_text.h"
#include "tpkcs_attributes.h"

using zelto::cms::copy_bytes;
using zelto::cms::copy_text;
using zelto::cms::owned_name_text;

// Null or empty content is stored as a null pointer with length 0. State 1 lets GetAttributeEx and
// AddSignature proceed.
int TCMSSIMPLE::CreateCMSSigned(unsigned char* content, long len) {
    Clear();
    if (cms->CreateCMS(CMS_TYPE_SIGNED) != 0) return 22;
    if (!content || len < 1) {
        content = nullptr;
        len = 0;
    }
    if (cms->AddPlainContent(CMSS_OID_DATA, content, len) != 0) return 29;
    state = 1;
    return 0;
}

int TCMSSIMPLE::GetAttribute(unsigned char* cert, long certLen, unsigned char* digest, long digestLen,
                             unsigned char** attrs, long* attrsLen) {
    return GetAttributeEx(nullptr, cert, certLen, digest, digestLen, attrs, attrsLen);
}

// Builds one signer's signed attributes: content type, the digest given, the current time, and the
// certificate's subject Name as author. A sender that is not the same Name gives 68. The DER is
// owned by signedAttrs, and *attrs points at it until the next call or destruction replaces it.
int TCMSSIMPLE::GetAttributeEx(const char* sender, unsigned char* cert, long certLen, unsigned char* digest,
                               long digestLen, unsigned char** attrs, long* attrsLen) {
    if (state != 1) return 38;
    char now[32];
    if (get_time(now) != 0) return 30;
    unsigned char name[CMSS_MAX_NAME];
    long nameLen = 0;
    if (get_name(cert, certLen, name, &nameLen) != 0) return 31;
    // The sender is compared with the certificate's own Name, never with its printed text.
    if (sender && zelto::pki::compare_subject(name, static_cast<size_t>(nameLen), sender) != 0) return 68;

    TPkcsAttributes set;
    const auto* data = reinterpret_cast<const unsigned char*>(CMSS_OID_DATA);
    if (set.SetAttribute(PKA_OID_CONTENT_TYPE, 0, data, static_cast<long>(strlen(CMSS_OID_DATA)), true) != 0) return 32;
    if (set.SetAttribute(PKA_OID_MESSAGE_DIGEST, 0, digest, digestLen, true) != 0) return 33;
    if (set.SetAttribute(PKA_OID_SIGNING_TIME, 0, reinterpret_cast<unsigned char*>(now), 15, true) != 0) return 34;
    if (set.SetAttribute(CMSS_OID_AUTHOR, 1, name, nameLen, true) != 0) return 35;

    const long size = set.GetAttributesFullASNSize();
    if (size < 1) return 36;
    // The buffer is heap-allocated because it is handed to the caller after the local set is gone;
    // the old one is freed only after the new one is complete.
    auto* der = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!der) return 36;
    if (set.GetAttributesFullASN(der) != 0) {
        free(der);
        return 36;
    }
    free(signedAttrs);
    signedAttrs = der;
    if (attrs) *attrs = signedAttrs;
    if (attrsLen) *attrsLen = size;
    return 0;
}

// State stays 1 after success, so several signers can be added in turn. When includes are on, each
// signer's certificate is added unless it is already there.
int TCMSSIMPLE::AddSignature(unsigned char* cert, long certLen, unsigned char* attrs, long attrsLen, unsigned char* sig,
                             long sigLen) {
    if (state != 1) return 21;
    if (cms->AddSignature(0, cert, certLen, CMSS_OID_DIGEST, attrs, attrsLen, CMSS_OID_SIGNATURE, sig, sigLen, nullptr,
                          0) != 0)
        return 37;
    return includeCert ? add_cert(cert, certLen) : 0;
}

// Detached content (GetContent above 0) leaves content null, and a negative result gives 53.
// Signers load in order, and the first failing code is returned with signedInfo partly filled
// until the next load.
int TCMSSIMPLE::LoadCMSSigned(unsigned char* der, long len, CMS_SIGN_INFO** out) {
    Clear();
    clear_cms_sign(&signedInfo);
    if (!der || len < 1 || cms->SetCMSFull(der, len) != CMS_TYPE_SIGNED) return 38;
    signedInfo.version = cms->GetCMSVersion();
    signedInfo.contentType = const_cast<char*>(cms->GetContentType());
    unsigned char* content = nullptr;
    long contentLen = 0;
    const int rc = cms->GetContent(&content, &contentLen);
    if (rc < 0) return 53;
    if (rc == 0) {
        signedInfo.content = content;
        signedInfo.contentLen = contentLen;
    }
    const int count = cms->GetSignersCount();
    prepare_cms_sign(&signedInfo, count > 0 ? count : 0);
    for (int i = 0; i < signedInfo.count; ++i) {
        if (!signedInfo.signers[i]) return 57;
        const int code = loadSigner(i, signedInfo.signers[i]);
        if (code != 0) return code;
    }
    state = 1;
    if (out) *out = &signedInfo;
    return 0;
}

// Only version-1 SignerInfos identified by issuer and serial are read (63 and 64 otherwise).
// Signed attributes are required (58) and kept as DER in s->signedAttrs; that buffer is freed when
// they fail to read.
int TCMSSIMPLE::loadSigner(int i, CMS_SIGNER* s) {
    s->version = cms->GetSignerInfoVersion(i);
    if (s->version != 1) return 63;
    if (cms->GetSignerIdType(i) != 0) return 64;
    const long issuerSize = cms->GetSignerIssuerSize(i);
    if (issuerSize < 0 || issuerSize >= CMSS_MAX_NAME) return 55;
    s->issuerDN = owned_name_text(issuerSize, [&](unsigned char* b) { return cms->GetSignerIssuer(i, b) == 0; });
    if (!s->issuerDN) return 54;
    if (cms->GetSignerSerial(i, &s->serial, &s->serialLen) != 0) return 56;
    if (cms->GetSignature(i, &s->digestAlg, &s->signatureAlg, &s->signature, &s->signatureLen) != 0) return 57;

    if (!cms->SignerHaveAttributes(i, 0)) return 58;
    const long size = cms->GetSignerAttributesSize(i, 0);
    if (size < 1) return 58;
    s->signedAttrs = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!s->signedAttrs) return 59;
    TPkcsAttributes attrs;
    if (cms->GetSignerAttributes(i, 0, s->signedAttrs) != 0 || attrs.SetAttributesFullASN(s->signedAttrs, size) != 0) {
        free(s->signedAttrs);
        s->signedAttrs = nullptr;
        return 59;
    }
    s->signedAttrsLen = size;

    unsigned char* v = nullptr;
    long vLen = 0;
    // The attribute must read (60 otherwise), but a null or empty value leaves signTimeText null
    // and signTime as calloc left it.
    if (attrs.GetPrimitiveValueAttribute(PKA_OID_SIGNING_TIME, 0, &v, &vLen) != 0 || vLen < 0) return 60;
    if (v && vLen > 0) {
        s->signTimeText = copy_text(reinterpret_cast<const char*>(v), static_cast<size_t>(vLen));
        if (s->signTimeText) s->signTime = static_cast<int>(str2timet(s->signTimeText));
    }

    // Result 1 stores the author Name's text as senderDN. Result 0 stores empty text, which
    // fetchSigner treats as no sender. Result -1 gives 61.
    std::vector<unsigned char> author;
    const int named = zelto::cms::author_name(attrs, &author);
    if (named < 0) return 61;
    s->senderDN = named ? owned_name_text(author) : copy_text("");
    if (!s->senderDN) return 61;

    // A failed copy of a present digest leaves digest null with length 0 instead of failing the
    // load.
    if (attrs.GetPrimitiveValueAttribute(PKA_OID_MESSAGE_DIGEST, 0, &v, &vLen) != 0) return 62;
    if (v && vLen > 0) {
        s->digest = copy_bytes(v, vLen);
        s->digestLen = s->digest ? vLen : 0;
    }
    return 0;
}
