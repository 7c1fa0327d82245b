// What must hold for any byte string read as the system's enveloped packet or signed message
// (TCMSSIMPLE): the loader answers 0 or one of its codes and stays empty on failure; a loaded
// message has complete records, writes itself out, and the written DER loads again to the
// same records. The fuzz targets call these, and the unit tests replay their corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tcms_simple.h"

namespace zelto::test {

namespace cms_profile_detail {

inline std::vector<uint8_t> write_out(TCMSSIMPLE& m) {
    const long n = m.GetSize();
    // An empty vector means the size was below 1 or GetData failed. Callers treat it as a failed
    // write.
    if (n < 1) return {};
    std::vector<uint8_t> out(static_cast<size_t>(n));
    if (m.GetData(out.data()) != 0) return {};
    return out;
}

// Two null texts count as equal, so a field absent before the reload must stay absent after it.
inline bool same_text(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

inline bool same_bytes(const unsigned char* a, long aLen, const unsigned char* b, long bLen) {
    // Zero lengths are equal whatever the pointers are. Otherwise both pointers must be present
    // and the octets identical.
    return aLen == bLen && (aLen == 0 || (a && b && memcmp(a, b, static_cast<size_t>(aLen)) == 0));
}

}  // namespace cms_profile_detail

inline bool cms_packet_properties(const uint8_t* data, size_t size) {
    using namespace cms_profile_detail;
    std::vector<uint8_t> in(data, data + size);
    TCMSSIMPLE m;
    CMS_ENVP* env = nullptr;
    // An empty input is passed as nullptr rather than as the data() of an empty vector.
    const int rc = m.LoadCMSPacket(in.empty() ? nullptr : in.data(), static_cast<long>(in.size()), &env);
    // On failure the code must be 38 or fall in 39–52, and the object must be back in state 0 with
    // GetSize answering 21.
    if (rc != 0) return (rc == 38 || (rc >= 39 && rc <= 52)) && m.state == 0 && m.GetSize() == 21;
    // On success the envelope handed out is the object's own member, and the state is 2. The
    // author fields must all be set.
    bool ok = env == &m.envelope && m.state == 2 && env->count >= 0 && env->authorDN && env->authorIssuer &&
              env->authorSerial && env->authorSerialLen > 0 && env->contentType && env->contentEncAlg;
    // The ok in the loop condition stops the walk at the first incomplete recipient.
    for (int i = 0; ok && i < env->count; ++i) {
        const CMS_ENVP_RECIPIENT* r = env->recipients[i];
        ok = r && r->issuer && r->serial && r->serialLen > 0 && r->encryptedKey && r->encryptedKeyLen > 0;
    }
    if (!ok) return false;
    std::vector<uint8_t> out = write_out(m);
    TCMSSIMPLE again;
    CMS_ENVP* e2 = nullptr;
    if (out.empty() || again.LoadCMSPacket(out.data(), static_cast<long>(out.size()), &e2) != 0) return false;
    // The written DER must reload to the same recipient count, author texts and sign time.
    ok = e2->count == env->count && same_text(e2->authorDN, env->authorDN) &&
         same_text(e2->authorIssuer, env->authorIssuer) && e2->signTime == env->signTime;
    // Recipients are compared pairwise by index. This is safe because the counts were just
    // required to match.
    for (int i = 0; ok && i < env->count; ++i) {
        const CMS_ENVP_RECIPIENT *a = env->recipients[i], *b = e2->recipients[i];
        ok = same_text(a->name, b->name) && same_text(a->issuer, b->issuer) &&
             same_bytes(a->encryptedKey, a->encryptedKeyLen, b->encryptedKey, b->encryptedKeyLen);
    }
    return ok;
}

inline bool cms_signed_msg_properties(const uint8_t* data, size_t size) {
    using namespace cms_profile_detail;
    std::vector<uint8_t> in(data, data + size);
    TCMSSIMPLE m;
    CMS_SIGN_INFO* info = nullptr;
    const int rc = m.LoadCMSSigned(in.empty() ? nullptr : in.data(), static_cast<long>(in.size()), &info);
    // The signed loader has its own range, 53–64, besides the shared code 38, and also resets to
    // state 0 with size 21.
    if (rc != 0) return (rc == 38 || (rc >= 53 && rc <= 64)) && m.state == 0 && m.GetSize() == 21;
    // The content pointer must be present exactly when its length is positive.
    bool ok = info == &m.signedInfo && m.state == 1 && info->count >= 0 && info->contentType &&
              (info->content != nullptr) == (info->contentLen > 0);
    for (int i = 0; ok && i < info->count; ++i) {
        const CMS_SIGNER* s = info->signers[i];
        // Every loaded signer must be version 1 with no certificate attached. Its signed
        // attributes must be longer than one octet and begin with 0x31.
        ok = s && s->version == 1 && s->senderDN && s->issuerDN && s->serial && s->digestAlg && s->signatureAlg &&
             s->signedAttrs && s->signedAttrsLen > 1 && s->signedAttrs[0] == 0x31 && !s->certificate;
    }
    if (!ok) return false;
    std::vector<uint8_t> out = write_out(m);
    TCMSSIMPLE again;
    CMS_SIGN_INFO* i2 = nullptr;
    if (out.empty() || again.LoadCMSSigned(out.data(), static_cast<long>(out.size()), &i2) != 0) return false;
    // The reload must give the same signer count and byte-identical content.
    ok = i2->count == info->count && same_bytes(i2->content, i2->contentLen, info->content, info->contentLen);
    // Per signer, the names, the sign-time text, the signed attributes and the signature must
    // survive the write and reload unchanged.
    for (int i = 0; ok && i < info->count; ++i) {
        const CMS_SIGNER *a = info->signers[i], *b = i2->signers[i];
        ok = same_text(a->senderDN, b->senderDN) && same_text(a->issuerDN, b->issuerDN) &&
             same_text(a->signTimeText, b->signTimeText) &&
             same_bytes(a->signedAttrs, a->signedAttrsLen, b->signedAttrs, b->signedAttrsLen) &&
             same_bytes(a->signature, a->signatureLen, b->signature, b->signatureLen);
    }
    return ok;
}

}  // namespace zelto::test
