// TCMS_SIGNED: signed messages for signers taken from the store or given, and loading them
// with their signers' certificates.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/messages/cms_copies.h"
#include "crypto/messages/signer_identity.h"
#include "pki/subject/subject_match.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"

TCMS_SIGNED::TCMS_SIGNED()
    : store(new TCRTSIMPLE), signerCert(nullptr), signerCertLen(0), state(0), attrsReady(0), packet(new TCMSSIMPLE),
      certs(nullptr), certCount(0) {
    packet->UseIncCert(false);
}

TCMS_SIGNED::~TCMS_SIGNED() {
    freeCerts();
    free(signerCert);
    delete store;
    delete packet;
}

void TCMS_SIGNED::SetStoreURL(char* url) { store->SetStoreURL(url); }
void TCMS_SIGNED::SetStoreVTime(int seconds) { store->SetStoreVTime(seconds); }
void TCMS_SIGNED::SetStoreProxy(char* url) { store->SetProxy(url); }
void TCMS_SIGNED::UseIncCert(bool on) { packet->UseIncCert(on); }

void TCMS_SIGNED::freeCerts() {
    for (int i = 0; certs && i < certCount; ++i) free(certs[i]);
    free(certs);
    certs = nullptr;
    certCount = 0;
}

void TCMS_SIGNED::Clear() {
    packet->Clear();
    state = 0;
    attrsReady = 0;
}

int TCMS_SIGNED::Create(unsigned char* content, long len) {
    Clear();
    const int rc = packet->CreateCMSSigned(content, len);
    if (rc != 0) return rc;
    state = 1;
    return 0;
}

int TCMS_SIGNED::keepSigner(const unsigned char* cert, long len) {
    unsigned char* copy = zelto::cms::copy_bytes(cert, len);
    if (!copy) return 36;
    free(signerCert);
    signerCert = copy;
    signerCertLen = len;
    attrsReady = 1;
    return 0;
}

int TCMS_SIGNED::GetAttribute(const char* dn, unsigned char* serial, long serialLen, unsigned char* digest,
                              long digestLen, unsigned char** attrs, long* attrsLen) {
    if (state == 0) return 71;
    unsigned char* cert = nullptr;
    long len = 0;
    int rc = store->GetCertBySerial(1, dn, serial, serialLen, &cert, &len);
    if (rc != 0) return rc;
    if (!cert || len < 1) return CRTS_ERR_NOT_FOUND;
    if ((rc = packet->GetAttribute(cert, len, digest, digestLen, attrs, attrsLen)) != 0) return rc;
    return keepSigner(cert, len);
}

int TCMS_SIGNED::GetAttribute(unsigned char* cert, long certLen, unsigned char* digest, long digestLen,
                              unsigned char** attrs, long* attrsLen) {
    if (state == 0) return 71;
    const int rc = packet->GetAttribute(cert, certLen, digest, digestLen, attrs, attrsLen);
    return rc != 0 ? rc : keepSigner(cert, certLen);
}

int TCMS_SIGNED::GetAttributeEx(const char* sender, unsigned char* cert, long certLen, unsigned char* digest,
                                long digestLen, unsigned char** attrs, long* attrsLen) {
    if (state == 0) return 71;
    const int rc = packet->GetAttributeEx(sender, cert, certLen, digest, digestLen, attrs, attrsLen);
    return rc != 0 ? rc : keepSigner(cert, certLen);
}

int TCMS_SIGNED::AddSignature(unsigned char* attrs, long attrsLen, unsigned char* sig, long sigLen) {
    if (state == 0) return 71;
    if (!attrsReady) return 75;
    const int rc = packet->AddSignature(signerCert, signerCertLen, attrs, attrsLen, sig, sigLen);
    if (rc != 0) return rc;
    attrsReady = 0;
    state = 2;
    return 0;
}

// The signer's certificate: an included one with its serial, accepted by the verifier and
// naming the sender, else (when none carries the serial) the store's, verified there. Either
// must have the issuer and serial the SignerInfo names (77 otherwise). The sender is the Name
// of the author attribute, compared with the certificate's Name as a structure: its printed
// text (senderDN) may not read back as the same Name, and serves only as the directory base.
int TCMS_SIGNED::fetchSigner(CMS_SIGNER* s, int slot) {
    const char* dn = s->senderDN && *s->senderDN ? s->senderDN : nullptr;
    std::vector<unsigned char> author;
    // A sender whose Name cannot be read again names no certificate: the signer keeps none.
    if (dn && zelto::cms::signer_author_name(*s, &author) != 1) return 0;
    const long authorLen = static_cast<long>(author.size());
    bool found = false;
    if (packet->includeCert) {
        bool refused = false;
        found = packet->GetCertBySerialAndName(1, author.data(), authorLen, s->serial, s->serialLen, store,
                                               &refused) == 0;
        // An included certificate with the signer's serial that was refused is not replaced
        // by another from the store: the signer keeps no certificate and reads as not verified.
        if (!found && refused) return 0;
    }
    if (!found) {
        unsigned char* out = nullptr;
        long len = 0;
        const int rc = store->GetCertBySerial(1, dn, s->serial, s->serialLen, &out, &len);
        if (rc != 0) return rc;
        // The directory is searched below the sender's DN: a certificate found there must
        // still name the sender, as an included one must.
        if (dn && (len < 1 || zelto::pki::compare_cert_name(out, static_cast<size_t>(len), author.data(),
                                                            author.size()) != 0))
            return CRTS_ERR_DN_NOT_EQUAL;
    }
    if (!store->result || store->resultLen < 1) return CRTS_ERR_NOT_FOUND;
    // Both lookups go by serial: the SignerInfo's issuer, which the signature does not cover,
    // must be the certificate's, or the signer would be reported under another CA.
    if (!zelto::cms::certificate_names_signer(*packet->cms, slot, store->result, store->resultLen))
        return CMSB_ERR_SIGNER_ISSUER;
    unsigned char* copy = zelto::cms::copy_bytes(store->result, store->resultLen);
    if (!copy) return CRTS_ERR_LOAD;
    certs[slot] = copy;
    s->certificate = copy;
    s->certificateLen = store->resultLen;
    return 0;
}

int TCMS_SIGNED::LoadSigned(int which, unsigned char* der, long len, CMS_SIGN_INFO** out) {
    Clear();
    CMS_SIGN_INFO* info = nullptr;
    int rc = packet->LoadCMSSigned(der, len, &info);
    if (rc != 0) return rc;
    freeCerts();
    if (info->count > 0) {
        certs = static_cast<unsigned char**>(calloc(static_cast<size_t>(info->count), sizeof(unsigned char*)));
        if (!certs) return CRTS_ERR_LOAD;
        certCount = info->count;
    }
    if (which != -2) {
        if (which < -1 || which >= info->count) return 76;
        for (int i = which == -1 ? 0 : which; i < (which == -1 ? info->count : which + 1); ++i)
            if ((rc = fetchSigner(info->signers[i], i)) != 0) return rc;
    }
    state = 2;
    if (out) *out = info;
    return 0;
}

long TCMS_SIGNED::GetSize() { return state == 2 ? packet->GetSize() : 71; }

int TCMS_SIGNED::GetData(unsigned char* out) { return state == 2 ? packet->GetData(out) : 71; }

int TCMS_SIGNED::GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen,
                                 TCRTSIMPLE* other) {
    return packet->GetCertBySerial(verify, dn, serial, serialLen, other);
}
