// TCMSSIMPLE: the operations shared by the enveloped packet and the signed message (object
// life, size and DER, names, time, included certificates, the decoded records).
#include "tcms_simple.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "crt_verify.h"
#include "crypto/messages/cms_copies.h"
#include "pki/subject/subject_match.h"
#include "dn_norm.h"
#include "tcertificate.h"
#include "tcms.h"
#include "tcrtsimple.h"

TCMSSIMPLE::TCMSSIMPLE() : includeCert(false), state(0), cms(new TCMS), signedAttrs(nullptr), envelope(), signedInfo() {}

TCMSSIMPLE::~TCMSSIMPLE() {
    clear_cms_envl(&envelope);
    clear_cms_sign(&signedInfo);
    free(signedAttrs);
    delete cms;
}

void TCMSSIMPLE::Clear() {
    // A fresh TCMS is the whole tree deleted; TCMS has no public reset of its own.
    TCMS* fresh = new TCMS;
    delete cms;
    cms = fresh;
    state = 0;
}

void TCMSSIMPLE::UseIncCert(bool on) { includeCert = on; }

long TCMSSIMPLE::GetSize() {
    if (state == 0) return 21;
    return cms->GetCMSSize();
}

int TCMSSIMPLE::GetData(unsigned char* out) {
    if (state == 0) return 21;
    return cms->GetCMSFull(out) == 0 ? 0 : 21;
}

int TCMSSIMPLE::get_time(char* out) {
    if (!out) return 1;
    const time_t now = time(nullptr);
    struct tm t;
    if (!gmtime_r(&now, &t)) return 1;
    return strftime(out, 32, "%Y%m%d%H%M%SZ", &t) == 15 ? 0 : 1;
}

int TCMSSIMPLE::get_name(unsigned char* cert, long len, unsigned char* out, long* outLen) {
    TCertificate c;
    if (!cert || len < 1 || c.SetCertificate(cert, len) != 0) return 1;
    const long size = c.GetSubjectNameSize();
    if (size >= CMSS_MAX_NAME) return 2;
    if (size < 1 || !out || c.GetSubjectName(out) != 0) return 3;
    if (outLen) *outLen = size;
    return 0;
}

int TCMSSIMPLE::dn2str(const unsigned char* name, long len, char* out) {
    return len < 0 ? 1 : zelto::cms::name_text(name, len, out);
}

int TCMSSIMPLE::dn2str(unsigned char* name, char* out) { return zelto::cms::name_text(name, -1, out); }

int TCMSSIMPLE::add_cert(unsigned char* cert, long len) {
    const int count = cms->GetAdditionalInfosCount(0);
    for (int j = 0; j < count; ++j) {
        if (cms->GetAdditionalInfoSize(0, j) != len) continue;
        std::vector<unsigned char> have(static_cast<size_t>(len));
        if (cms->GetAdditionalInfo(0, j, have.data()) == 0 && memcmp(have.data(), cert, static_cast<size_t>(len)) == 0)
            return 0;
    }
    return cms->AddAditionalInfo(0, cert, len) == 0 ? 0 : 65;
}

namespace {

// The included certificate of the structure held in cms that has the serial (when given) and
// is the subject asked (when one is: isSubject(der) tells), left loaded in store. With verify
// non-zero it must pass cert_vrf. 0 or 67; *refused (when given) tells whether a certificate
// with the serial was included but failed verification or the subject check.
template <typename IsSubject>
int find_included(TCMS& cms, int verify, bool bySubject, const IsSubject& isSubject, const unsigned char* serial,
                  long serialLen, TCRTSIMPLE* store, bool* refused) {
    if (refused) *refused = false;
    if (!store) return 67;
    const int count = cms.GetAdditionalInfosCount(0);
    const bool bySerial = serial && serialLen > 0;
    for (int j = 0; j < count; ++j) {
        const long size = cms.GetAdditionalInfoSize(0, j);
        if (size < 1) continue;
        std::vector<unsigned char> der(static_cast<size_t>(size));
        if (cms.GetAdditionalInfo(0, j, der.data()) != 0) continue;
        // Type 0 parses the certificate without verifying or caching it: a certificate taken
        // from a message must never reach the shared cache.
        unsigned char* out = nullptr;
        long outLen = 0;
        if (store->SetCert(0, der.data(), size, &out, &outLen) != 0) continue;
        bool match;
        if (bySerial) {
            match = store->serialLen == serialLen && store->serial &&
                    memcmp(store->serial, serial, static_cast<size_t>(serialLen)) == 0;
        } else {
            match = !bySubject || isSubject(der);
        }
        if (!match) continue;
        // With a serial, a subject other than the one the message names is refused too: a
        // serial alone is easy to copy into a self-made certificate.
        bool accepted = !(bySerial && bySubject) || isSubject(der);
        if (accepted && verify) accepted = cert_vrf->Verify(der.data(), static_cast<unsigned long>(size)) == 0;
        if (!accepted) {
            if (refused && bySerial) *refused = true;
            continue;
        }
        if (refused) *refused = false;
        return 0;
    }
    return 67;
}

}  // namespace

int TCMSSIMPLE::GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen, TCRTSIMPLE* store) {
    const auto isSubject = [dn](const std::vector<unsigned char>& der) {
        return zelto::pki::compare_cert_subject(der.data(), der.size(), dn) == 0;
    };
    return find_included(*cms, verify, dn && *dn, isSubject, serial, serialLen, store, nullptr);
}

int TCMSSIMPLE::GetCertBySerialAndName(int verify, const unsigned char* name, long nameLen, unsigned char* serial,
                                       long serialLen, TCRTSIMPLE* store, bool* refused) {
    // The certificate's Name against the Name asked, both read as structures.
    const auto isSubject = [name, nameLen](const std::vector<unsigned char>& der) {
        return zelto::pki::compare_cert_name(der.data(), der.size(), name, static_cast<size_t>(nameLen)) == 0;
    };
    return find_included(*cms, verify, name && nameLen > 0, isSubject, serial, serialLen, store, refused);
}

namespace {

// The recipient array of rec only; the packet's other fields stay as they are.
void free_recipients(CMS_ENVP* rec) {
    for (int i = 0; rec->recipients && i < rec->count; ++i) {
        CMS_ENVP_RECIPIENT* r = rec->recipients[i];
        if (!r) continue;
        free(r->name);
        free(r->issuer);
        free(r);
    }
    free(rec->recipients);
    rec->recipients = nullptr;
    rec->count = 0;
}

void free_signers(CMS_SIGN_INFO* rec) {
    for (int i = 0; rec->signers && i < rec->count; ++i) {
        CMS_SIGNER* s = rec->signers[i];
        if (!s) continue;
        free(s->senderDN);
        free(s->issuerDN);
        free(s->digest);
        free(s->signTimeText);
        free(s->signedAttrs);
        free(s);
    }
    free(rec->signers);
    rec->signers = nullptr;
    rec->count = 0;
}

}  // namespace

void TCMSSIMPLE::prepare_cms_envl(CMS_ENVP* rec, int n) {
    free_recipients(rec);
    if (n > 0) {
        rec->recipients = static_cast<CMS_ENVP_RECIPIENT**>(calloc(static_cast<size_t>(n), sizeof(CMS_ENVP_RECIPIENT*)));
        for (int i = 0; rec->recipients && i < n; ++i)
            rec->recipients[i] = static_cast<CMS_ENVP_RECIPIENT*>(calloc(1, sizeof(CMS_ENVP_RECIPIENT)));
    }
    rec->count = rec->recipients || n == 0 ? n : 0;
}

void TCMSSIMPLE::prepare_cms_sign(CMS_SIGN_INFO* rec, int n) {
    free_signers(rec);
    if (n > 0) {
        rec->signers = static_cast<CMS_SIGNER**>(calloc(static_cast<size_t>(n), sizeof(CMS_SIGNER*)));
        for (int i = 0; rec->signers && i < n; ++i)
            rec->signers[i] = static_cast<CMS_SIGNER*>(calloc(1, sizeof(CMS_SIGNER)));
    }
    rec->count = rec->signers || n == 0 ? n : 0;
}

void TCMSSIMPLE::clear_cms_envl(CMS_ENVP* rec) {
    if (!rec) return;
    free_recipients(rec);
    free(rec->authorDN);
    free(rec->authorIssuer);
    *rec = CMS_ENVP();
}

void TCMSSIMPLE::clear_cms_sign(CMS_SIGN_INFO* rec) {
    if (!rec) return;
    free_signers(rec);
    *rec = CMS_SIGN_INFO();
}
