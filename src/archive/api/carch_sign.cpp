// The archive API's signatures: signing at close, co-signing, the signer reports and the
// certificates included in the envelope or the signature.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/api/carch_handle.h"
#include "archive/api/own_signer.h"
#include "crypto/provider/tscsp_codes.h"
#include "tarchive.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "tdearchive.h"
#include "tscsp.h"
#include "vnode_codes.h"

using namespace zelto::carch;

namespace {

constexpr int kTooLarge = CMSB_ERR_BUFFER;

// Versions of one message a co-signer reads and signs before it gives up (127) while other
// co-signers keep replacing the message.
constexpr int kCosignRounds = 8;

// Signs the attributes and adds the SignerInfo: 0, or the failing code in *rc with the
// step that failed (true when the provider's signature failed).
int sign_and_add(ARCH_STRUCT* a, unsigned char* attrs, long attrsLen, bool* signFailed) {
    std::vector<unsigned char> sig(16384);
    long sigLen = 0;
    *signFailed = false;
    int rc = a->tscsp->SignData(attrs, attrsLen, sig.data(), &sigLen);
    if (rc != 0) {
        *signFailed = true;
        return rc;
    }
    return a->tsigned->AddSignature(attrs, attrsLen, sig.data(), sigLen);
}

// The DER of the signature object: false when it cannot be taken.
bool signed_der(ARCH_STRUCT* a, std::vector<unsigned char>* der, int* rc) {
    const long size = a->tsigned->GetSize();
    if (size < 1 || size > INT32_MAX - 1) {
        *rc = 71;
        return false;
    }
    der->assign(static_cast<size_t>(size) + 1, 0);
    *rc = a->tsigned->GetData(der->data());
    der->resize(static_cast<size_t>(size));
    return *rc == 0;
}

// Loads the signature (which: -2 without certificates, -1 fetching them): 0 or the API's code.
int load_signature(const char* name, ARCH_STRUCT* a, std::vector<unsigned char>& der, int which,
                   CMS_SIGN_INFO** info) {
    *info = nullptr;
    const int rc = a->tsigned->LoadSigned(which, der.data(), static_cast<long>(der.size()), info);
    if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    if (!*info || (*info)->count < 1 || (*info)->content) return result(name, a, CARCH_ERR_CMS, 0);
    return 0;
}

bool digests_match(const CMS_SIGN_INFO* info, const unsigned char* hash, long hashLen) {
    for (int i = 0; i < info->count; ++i) {
        const CMS_SIGNER* s = info->signers[i];
        if (s->digestLen != hashLen || !s->digest || std::memcmp(s->digest, hash, static_cast<size_t>(hashLen)) != 0)
            return false;
    }
    return true;
}

// The report's texts, copied behind its records in the one block the handle frees: the
// signature object is reloaded by co-signing while the report must stay as it was.
class ReportTexts {
public:
    explicit ReportTexts(char* at) : at_(at) {}
    static size_t room(const char* s) { return (s ? std::strlen(s) : 0) + 1; }
    char* copy(const char* s) {
        const size_t n = room(s);
        if (s) std::memcpy(at_, s, n);
        else *at_ = '\0';
        char* const copied = at_;
        at_ += n;
        return copied;
    }

private:
    char* at_;
};

// The signer array of the handle; verified from the signature check when check is set.
int report_signers(const char* name, ARCH_STRUCT* a, const CMS_SIGN_INFO* info, bool check, SignData** out, int* n) {
    std::free(a->signInfo);
    a->signInfo = nullptr;
    const size_t records = (static_cast<size_t>(info->count) + 1) * sizeof(SignData);
    size_t texts = 0;
    for (int i = 0; i < info->count; ++i) {
        const CMS_SIGNER* s = info->signers[i];
        texts += ReportTexts::room(s->senderDN) + ReportTexts::room(s->signTimeText) +
                 ReportTexts::room(s->digestAlg) + ReportTexts::room(s->signatureAlg);
    }
    auto* block = static_cast<char*>(std::calloc(1, records + texts));
    if (!block) return fail(name, a, CARCH_ERR_CMS, 270);
    a->signInfo = reinterpret_cast<SignData*>(block);
    ReportTexts copies(block + records);
    for (int i = 0; i < info->count; ++i) {
        CMS_SIGNER* s = info->signers[i];
        SignData& d = a->signInfo[i];
        d.sender = copies.copy(s->senderDN);
        d.signTime = s->signTime;
        d.signTimeText = copies.copy(s->signTimeText);
        d.digestAlg = copies.copy(s->digestAlg);
        d.signAlg = copies.copy(s->signatureAlg);
        // A signer whose certificate was refused or not found has none: not verified.
        d.verified = !check || (s->certificate && s->certificateLen > 0 &&
                                a->tscsp->CheckData(s->signedAttrs, s->signedAttrsLen, s->signature,
                                                    s->signatureLen, s->certificate, s->certificateLen) == 0);
    }
    *out = a->signInfo;
    *n = info->count;
    return result(name, a, CARCH_OK, 0);
}

// Registered reading handle with the signature bit: nullptr and *rc the frame's code otherwise.
ARCH_STRUCT* reading_signed(void* h, bool outputsOk, int* rc) {
    ARCH_STRUCT* a = registered(h);
    *rc = CARCH_ERR_HANDLE;
    if (!a) return nullptr;
    a->lastError = 0;
    if (a->mode != 2) return nullptr;
    *rc = CARCH_ERR_PARAMS;
    if (!outputsOk) return nullptr;
    *rc = CARCH_ERR_TYPE;
    if (!(a->type & 2) || !a->tsigned) return nullptr;
    *rc = 0;
    return a;
}

}  // namespace

extern "C" int CreateSignArchCMS(void* h) {
    ARCH_STRUCT* a = static_cast<ARCH_STRUCT*>(h);
    if (!a->cryptReady) return CARCH_ERR_CSP;
    unsigned char hash[TSCSP_HASH_BUFFER];
    long hashLen = 0;
    if (a->tscsp->GetHash(0, hash, &hashLen) != 0) return CARCH_ERR_HASH;
    if (a->tsigned->Create(nullptr, 0) != 0) return CARCH_ERR_CMS;
    unsigned char* attrs = nullptr;
    long attrsLen = 0;
    bool serialFailed = false;
    int rc = zelto::own_signer_attributes(*a->tscsp, *a->tsigned, {a->myDN, a->myDN}, hash, hashLen, &attrs,
                                          &attrsLen, &serialFailed);
    if (rc != 0) return serialFailed ? CARCH_ERR_CMS : rc;
    bool signFailed = false;
    rc = sign_and_add(a, attrs, attrsLen, &signFailed);
    if (rc != 0) return signFailed ? CARCH_ERR_CSP : CARCH_ERR_CMS;
    std::vector<unsigned char> der;
    if (!signed_der(a, &der, &rc)) return CARCH_ERR_CMS;
    if (a->tarchive->AddCMS(ARCH_ENTRY_SIGNATURE, der.data(), static_cast<int>(der.size())) != 0) return CARCH_ERR_CMS;
    a->signReady = 1;
    return 0;
}

extern "C" int CArchAddSign(void* h) {
    const char* const name = "CArchAddSign";
    DEBUGX(nullptr, kTraceFile, 1, "CArchAddSign: hArch=%08X", trace_id(h));
    int frc = 0;
    ARCH_STRUCT* a = reading_signed(h, true, &frc);
    if (!a) return result(name, h, frc, 0);
    if (!a->cryptReady) return result(name, h, CARCH_ERR_CSP, 0);
    // Another co-signer may replace the message between this one's reading and its
    // replacing it: the newer version is then read and signed in its turn, so that every
    // signature whose call answered 0 stands. Only a version of the same signed content is
    // signed: one whose archive hash differs is another message (127).
    std::vector<unsigned char> signedHash;
    for (int round = 1;; ++round) {
        // Only a reading handle recomputes the archive hash (on the verify-only context); the
        // session keeps one data hash, which a writer on the same session would lose.
        unsigned char hash[TSCSP_HASH_BUFFER];
        long hashLen = 0;
        int rc = a->tdearchive->GetArchHash(hash, &hashLen);
        if (rc != 0) return fail(name, a, CARCH_ERR_HASH, rc);
        if (round == 1)
            signedHash.assign(hash, hash + hashLen);
        else if (signedHash != std::vector<unsigned char>(hash, hash + hashLen))
            return fail(name, a, CARCH_ERR_CMS, VN_ERR_ACCESS);
        std::vector<unsigned char> der;
        if ((rc = read_cms_entry(name, a, ARCH_ENTRY_SIGNATURE, &der)) != 0) return rc;
        CMS_SIGN_INFO* info = nullptr;
        if ((rc = load_signature(name, a, der, -2, &info)) != 0) return rc;
        if (!digests_match(info, hash, hashLen)) return result(name, h, CARCH_ERR_HASH, 0);
        unsigned char* attrs = nullptr;
        long attrsLen = 0;
        bool serialFailed = false;
        rc = zelto::own_signer_attributes(*a->tscsp, *a->tsigned, {a->myDN, nullptr}, hash, hashLen, &attrs,
                                          &attrsLen, &serialFailed);
        if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
        bool signFailed = false;
        if ((rc = sign_and_add(a, attrs, attrsLen, &signFailed)) != 0) return fail(name, a, CARCH_ERR_CMS, rc);
        if (!signed_der(a, &der, &rc)) return fail(name, a, CARCH_ERR_CMS, rc);
        rc = a->tdearchive->ReplCMS(ARCH_ENTRY_SIGNATURE, der.data(), static_cast<int>(der.size()));
        if (rc == 0) return result(name, h, CARCH_OK, 0);
        if (!a->tdearchive->Superseded() || round == kCosignRounds) return fail(name, a, CARCH_ERR_CMS, rc);
        if ((rc = a->tdearchive->Reopen()) != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    }
}

namespace {

// Exit labels of CArchGetSignInfo: "CArchGetSignInfo2" to "CArchGetSignInfo17".
const char* sign_info_exit(int label) {
    static const char* const kLabels[] = {"CArchGetSignInfo2",  "CArchGetSignInfo3",  "CArchGetSignInfo4",
                                          "CArchGetSignInfo5",  "CArchGetSignInfo6",  "CArchGetSignInfo7",
                                          "CArchGetSignInfo8",  "CArchGetSignInfo9",  "CArchGetSignInfo10",
                                          "CArchGetSignInfo11", "CArchGetSignInfo12", "CArchGetSignInfo13",
                                          "CArchGetSignInfo14", "CArchGetSignInfo15", "CArchGetSignInfo16",
                                          "CArchGetSignInfo17"};
    return kLabels[label - 2];
}

}  // namespace

extern "C" int CArchGetSignInfo(void* h, SignData** out, int* n) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetSignInfo1: hArch=%08X", trace_id(h));
    int frc = 0;
    ARCH_STRUCT* a = reading_signed(h, out && n, &frc);
    if (!a) return result(sign_info_exit(frc == CARCH_ERR_HANDLE ? 2 : frc == CARCH_ERR_PARAMS ? 3 : 4), h, frc, 0);
    // No provider session (CArchInitCrypt not done): told apart from a message whose signing
    // failed, which answers 12 with detail 0, by the detail "no provider context".
    if (!a->cryptReady) return fail(sign_info_exit(5), a, CARCH_ERR_CMS, zelto::csp::kNoContext);
    unsigned char hash[TSCSP_HASH_BUFFER];
    long hashLen = 0;
    int rc = a->tdearchive->GetArchHash(hash, &hashLen);
    if (rc != 0) return fail(sign_info_exit(6), a, CARCH_ERR_HASH, rc);
    std::vector<unsigned char> der;
    if ((rc = read_cms_entry(sign_info_exit(7), a, ARCH_ENTRY_SIGNATURE, &der)) != 0) return rc;
    CMS_SIGN_INFO* info = nullptr;
    if ((rc = load_signature(sign_info_exit(8), a, der, -1, &info)) != 0) return rc;
    if (!digests_match(info, hash, hashLen)) return result(sign_info_exit(9), h, CARCH_ERR_HASH, 0);
    return report_signers(sign_info_exit(10), a, info, true, out, n);
}

extern "C" int CArchGetSignInfoEx(void* h, SignData** out, int* n) {
    const char* const name = "CArchGetSignInfo";
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetSignInfo: hArch=%08X", trace_id(h));
    int frc = 0;
    ARCH_STRUCT* a = reading_signed(h, out && n, &frc);
    if (!a) return result(name, h, frc, 0);
    std::vector<unsigned char> der;
    int rc = read_cms_entry(name, a, ARCH_ENTRY_SIGNATURE, &der);
    if (rc != 0) return rc;
    // Included certificates are trusted for this listing only; the handle's own setting
    // (parameter 10) holds again afterwards.
    a->tsigned->UseIncCert(true);
    CMS_SIGN_INFO* info = nullptr;
    rc = load_signature(name, a, der, -2, &info);
    a->tsigned->UseIncCert((a->incCert & 1) != 0);
    if (rc != 0) return rc;
    return report_signers(name, a, info, false, out, n);
}

namespace {

struct CertOutputs {
    unsigned char* cert;
    long* certLen;
    char* subject;
    char* issuer;
    time_t* notBefore;
    time_t* notAfter;
    unsigned char* serial;
    long* serialLen;
    char* keyAlgOid;
};

bool fits(const char* s, size_t room) { return !s || std::strlen(s) < room; }

// Writes the certificate loaded in the store client to the outputs given: 0 or 152 when a
// value does not fit its documented room (nothing written then).
int write_outputs(TCRTSIMPLE& store, bool withDer, const CertOutputs& o) {
    if ((withDer && o.cert && store.resultLen > CARCH_CERT_MAX) || (o.serial && store.serialLen > CARCH_SERIAL_MAX) ||
        (o.subject && !fits(store.subject, CARCH_DN_MAX + 1)) || (o.issuer && !fits(store.issuer, CARCH_DN_MAX + 1)) ||
        (o.keyAlgOid && !fits(store.keyOid, CARCH_OID_MAX)))
        return kTooLarge;
    if (withDer) {
        if (o.cert && store.result) std::memcpy(o.cert, store.result, static_cast<size_t>(store.resultLen));
        if (o.certLen) *o.certLen = store.resultLen;
    }
    if (o.serial && store.serial) std::memcpy(o.serial, store.serial, static_cast<size_t>(store.serialLen));
    if (o.serialLen) *o.serialLen = store.serialLen;
    if (o.subject) std::strcpy(o.subject, store.subject ? store.subject : "");
    if (o.issuer) std::strcpy(o.issuer, store.issuer ? store.issuer : "");
    if (o.keyAlgOid) std::strcpy(o.keyAlgOid, store.keyOid ? store.keyOid : "");
    if (o.notBefore) *o.notBefore = store.notBefore;
    if (o.notAfter) *o.notAfter = store.notAfter;
    return 0;
}

}  // namespace

extern "C" int CArchGetCert(void* h, int source, const char* dn, unsigned char* cert, long* certLen, char* subject,
                            char* issuer, time_t* notBefore, time_t* notAfter, unsigned char* serial, long* serialLen,
                            char* keyAlgOid) {
    const char* const name = "CArchGetCert";
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetCert: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result(name, h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    const CertOutputs outs{cert, certLen, subject, issuer, notBefore, notAfter, serial, serialLen, keyAlgOid};
    TCRTSIMPLE store;
    int rc = 0;
    switch (source) {
    case 2: {
        if (!(a->type & 1) || !a->tenvelop) return result(name, h, CARCH_ERR_TYPE, 0);
        if (a->tenvelop->GetSize() == 71) {
            char* author = nullptr;
            char** names = nullptr;
            int n = 0;
            if ((rc = CArchGetEnvelopInfo(h, &author, &names, &n)) != 0) return rc;
        }
        rc = a->tenvelop->GetCertBySerial(0, dn, nullptr, 0, &store);
        break;
    }
    case 3: {
        if (!(a->type & 2) || !a->tsigned) return result(name, h, CARCH_ERR_TYPE, 0);
        if (a->tsigned->GetSize() == 71) {
            SignData* sd = nullptr;
            int n = 0;
            if ((rc = CArchGetSignInfoEx(h, &sd, &n)) != 0) return rc;
        }
        rc = a->tsigned->GetCertBySerial(0, dn, nullptr, 0, &store);
        break;
    }
    case 7:
        if (!cert || !certLen) return result(name, h, CARCH_ERR_PARAMS, 0);
        rc = store.SetCert(0, cert, *certLen, nullptr, nullptr);
        break;
    default:
        return result(name, h, CARCH_ERR_PARAMS, 0);
    }
    if (rc == 0) rc = write_outputs(store, source != 7, outs);
    return result(name, h, rc, rc);
}

int zelto::carch::read_cms_entry(const char* name, ARCH_STRUCT* a, int type, std::vector<unsigned char>* der) {
    int len = 0;
    int rc = a->tdearchive->GetCMSSize(type, &len);
    if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    if (len < 1) return result(name, a, CARCH_ERR_CMS, 0);
    der->assign(static_cast<size_t>(len) + 1, 0);
    rc = a->tdearchive->GetCMS(type, der->data());
    if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    der->resize(static_cast<size_t>(len));
    return 0;
}
