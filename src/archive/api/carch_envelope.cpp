// The archive API's provider session, recipients and envelope, and the session-key import
// that precedes an extraction from an enveloped archive.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/api/carch_handle.h"
#include "crt_verify.h"
#include "dn_norm.h"
#include "tarchive.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "tdearchive.h"
#include "tscsp.h"

using namespace zelto::carch;

namespace {

// Detail returned by import_session_key when no recipient of the envelope bears this handle's DN.
constexpr int kNoRecipientForMe = 44;  // "Not specified or invalid recipient in loaded message"
// Detail used whenever a length from the store or the envelope exceeds one of the handle's fixed
// buffers.
constexpr int kTooLarge = CMSB_ERR_BUFFER;

// Records of n recipients, zero-filled; false without memory.
bool make_recipients(ARCH_STRUCT* a, int n) {
    // Earlier records go first, so a handle holds one set at a time; rcCount changes only when the
    // new array is allocated.
    release_recipients(a);
    a->recipients = static_cast<ARCH_RECIPIENT*>(std::calloc(static_cast<size_t>(n), sizeof(ARCH_RECIPIENT)));
    if (!a->recipients) return false;
    a->rcCount = n;
    return true;
}

// Prepares the envelope for the name list (own DN first) with the originator given by the
// certificate kept with the exchange key, or found in the store by that key's serial.
int prepare_envelope(ARCH_STRUCT* a, const char** names, int count, unsigned int certBuffer) {
    // First choice: the certificate kept with exchange key 0, read into certBuffer bytes. certLen
    // comes back as the length used, and a failing or empty read falls to the serial path. A first
    // argument of 0 hands Prepare a certificate, 1 a serial.
    std::vector<unsigned char> cert(certBuffer);
    unsigned int certLen = certBuffer;
    if (a->tscsp->GetCert(0, cert.data(), &certLen) == 0 && certLen > 0)
        return a->tenvelop->Prepare(0, names, count, cert.data(), static_cast<long>(certLen));
    unsigned char sn[64];
    unsigned int snLen = sizeof sn;
    // Serial of exchange key 0, up to 64 bytes; without it the originator cannot be named, and the
    // provider's code is returned.
    int rc = a->tscsp->GetSN(0, sn, &snLen);
    if (rc != 0) return rc;
    rc = a->tenvelop->Prepare(1, names, count, sn, static_cast<long>(snLen));
    if (rc != 0) return rc;
    // Later sessions find the originator's certificate with the key.
    unsigned char* found = nullptr;
    long foundLen = 0;
    // A failed lookup here is ignored: the envelope is already prepared, and a later session
    // simply takes the serial path again.
    if (a->tenvelop->GetOkey(0, &found, &foundLen) == 0 && found && foundLen > 0)
        a->tscsp->SetCert(0, found, static_cast<unsigned int>(foundLen));
    return 0;
}

int recipients_failed(const char* name, ARCH_STRUCT* a, int code, int detail) {
    // The records are dropped on every failure, so the next call starts without them and rcReady
    // stays unset.
    release_recipients(a);
    return fail(name, a, code, detail);
}

// Steps shared by CArchSetRecipients and CArchEndRecipient once the parties are prepared:
// the recipients' certificates into the records, the session key wrapped for each, the
// envelope built and handed to the writer.
int build_envelope(ARCH_STRUCT* a, const char* name) {
    // Each recipient's certificate is taken by the DN in its record, which CArchSetRecipients and
    // CArchAddRecipient set to the subject as the certificate gives it.
    const int n = a->rcCount;
    std::vector<unsigned char*> certs(static_cast<size_t>(n)), keys(static_cast<size_t>(n));
    std::vector<long> certLens(static_cast<size_t>(n)), keyLens(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ARCH_RECIPIENT& r = a->recipients[i];
        unsigned char* c = nullptr;
        long len = 0;
        const int rc = a->tenvelop->GetOkey(r.dn, &c, &len);
        if (rc != 0) return recipients_failed(name, a, CARCH_ERR_STORE, rc);
        // A certificate over CARCH_CERT_MAX would not fit the record's cert buffer, so it is
        // refused with kTooLarge before the copy.
        if (!c || len < 1 || len > CARCH_CERT_MAX) return recipients_failed(name, a, CARCH_ERR_STORE, kTooLarge);
        std::memcpy(r.cert, c, static_cast<size_t>(len));
        r.certLen = static_cast<uint32_t>(len);
        certs[static_cast<size_t>(i)] = r.cert;
        certLens[static_cast<size_t>(i)] = len;
        // keys[i] points at the record's own sesKey buffer: ExportSesKeys writes the wrapped key
        // there and its length into keyLens[i].
        keys[static_cast<size_t>(i)] = r.sesKey;
    }
    int rc = a->tscsp->ExportSesKeys(certs.data(), certLens.data(), n, keys.data(), keyLens.data());
    if (rc != 0) return recipients_failed(name, a, CARCH_ERR_EXPORT_KEY, rc);
    for (int i = 0; i < n; ++i) a->recipients[i].sesKeyLen = static_cast<uint32_t>(keyLens[static_cast<size_t>(i)]);
    // The wrapped keys are passed in record order, matching the certificates given to
    // ExportSesKeys.
    rc = a->tenvelop->Create(keys.data(), keyLens.data(), n);
    if (rc != 0) return recipients_failed(name, a, CARCH_ERR_CMS, rc);
    const long size = a->tenvelop->GetSize();
    // The size must fit an int for AddCMS and leave room for the extra byte below: 0, or anything
    // above INT32_MAX - 1, is refused with detail 71.
    if (size < 1 || size > INT32_MAX - 1) return recipients_failed(name, a, CARCH_ERR_CMS, 71);
    // One byte more than the DER is allocated; only size bytes go to the writer.
    std::vector<unsigned char> der(static_cast<size_t>(size) + 1);
    rc = a->tenvelop->GetData(der.data());
    if (rc == 0) rc = a->tarchive->AddCMS(ARCH_ENTRY_ENVELOPE, der.data(), static_cast<int>(size));
    if (rc != 0) return recipients_failed(name, a, CARCH_ERR_CMS, rc);
    // rcReady marks the envelope as written; CArchEndRecipient checks it, so the envelope is not
    // built twice.
    a->rcReady = 1;
    return result(name, a, CARCH_OK, 0);
}

// Registered writing handle with the envelope bit, lastError reset: 0 or the frame's code.
int writing_enveloped(ARCH_STRUCT* a) {
    // Checks only the handle and the writing mode; each caller tests the type bit itself
    // afterwards. lastError is cleared only when the handle exists.
    if (!a) return CARCH_ERR_HANDLE;
    a->lastError = 0;
    if (a->mode != 1) return CARCH_ERR_HANDLE;
    return 0;
}

}  // namespace

extern "C" int CArchInitCrypt(void* h, char* container, const char* myDN) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchInitCrypt: hArch=%08X myContainer=\"%s\" myDN=\"%s\"", trace_id(h),
           text_or_null(container), text_or_null(myDN));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchInitCrypt", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    // myDN is checked before the type, so a bad DN gives CARCH_ERR_PARAMS even on a plain archive.
    if (!dn_ok(myDN)) return result("CArchInitCrypt", h, CARCH_ERR_PARAMS, 0);
    // Bit 1 of type means enveloped and bit 2 signed; a handle with neither, or without a
    // provider, cannot take a key container.
    if (!(a->type & 3) || !a->tscsp) return result("CArchInitCrypt", h, CARCH_ERR_TYPE, 0);
    // With no container, the provider is started without key output buffers. With one, the
    // exchange key is asked for only on an enveloped archive and the signing key only on a signed
    // one. Both lengths start at 0 on every call.
    const bool keys = container != nullptr;
    a->exchKeyLen = 0;
    a->signKeyLen = 0;
    const int rc = a->tscsp->InitCSP(container, myDN, keys && (a->type & 1) ? a->exchKey : nullptr, &a->exchKeyLen,
                                     keys && (a->type & 2) ? a->signKey : nullptr, &a->signKeyLen, 1, 1);
    if (rc != 0) return fail("CArchInitCrypt", a, CARCH_ERR_CSP, rc);
    // The own DN is stored only after success; prepare_envelope puts it first, and
    // import_session_key matches envelope recipients against it.
    copy_dn(a->myDN, myDN);
    a->cryptReady = 1;
    return result("CArchInitCrypt", h, CARCH_OK, 0);
}

extern "C" int CArchSetRecipients(void* h, char** dns, int n) {
    if (dns) {
        DEBUGX(nullptr, kTraceFile, 1, "CArchSetRecipients: hArch=%08X Recipients(%d):", trace_id(h), n);
        for (int i = 0; i < n; ++i) DEBUGX(nullptr, kTraceFile, 0, "\"%s\"", text_or_null(dns[i]));
    } else {
        DEBUGX(nullptr, kTraceFile, 1, "CArchSetRecipients: hArch=%08X rcDN=NULL count=%d", trace_id(h), n);
    }
    ARCH_STRUCT* a = registered(h);
    // Handle and mode come first, then the count and every DN, all before anything is allocated,
    // so a bad argument leaves earlier records untouched.
    if (int rc = writing_enveloped(a)) return result("CArchSetRecipients", h, rc, 0);
    if (n < 1 || !dns) return result("CArchSetRecipients", h, CARCH_ERR_PARAMS, 0);
    for (int i = 0; i < n; ++i)
        if (!dn_ok(dns[i])) return result("CArchSetRecipients", h, CARCH_ERR_PARAMS, 0);
    if (!(a->type & 1) || !a->tenvelop) return result("CArchSetRecipients", h, CARCH_ERR_TYPE, 0);
    // Detail 270 is reported when the record array cannot be allocated, as in the other record
    // allocations of this file.
    if (!make_recipients(a, n)) return fail("CArchSetRecipients", a, CARCH_ERR_STORE, 270);
    for (int i = 0; i < n; ++i) copy_dn(a->recipients[i].dn, dns[i]);
    // The envelope is cleared, so the parties prepared next are exactly the own DN followed by the
    // n recipients.
    a->tenvelop->Clear();
    std::vector<const char*> names{a->myDN};
    for (int i = 0; i < n; ++i) names.push_back(dns[i]);
    // n recipients plus the own DN: for n = 2, three names, with a certificate buffer of 8192
    // bytes.
    const int rc = prepare_envelope(a, names.data(), n + 1, 8192);
    if (rc != 0) return recipients_failed("CArchSetRecipients", a, CARCH_ERR_STORE, rc);
    // The records take the subjects as the certificates give them.
    for (int i = 0; i < n && i + 1 < a->tenvelop->count; ++i)
        copy_dn(a->recipients[i].dn, a->tenvelop->parties[i + 1].dn);
    // build_envelope then looks up certificates by these corrected DNs.
    return build_envelope(a, "CArchSetRecipients");
}

extern "C" int CArchAddRecipient(void* h, char* dn) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchAddRecipient: hArch=%08X Recipient = %s", trace_id(h), text_or_null(dn));
    ARCH_STRUCT* a = registered(h);
    if (int rc = writing_enveloped(a)) return result("CArchAddRecipient", h, rc, 0);
    // The type is checked before the DN, so a null dn on a non-enveloped handle is refused rather
    // than clearing the list.
    if (!(a->type & 1) || !a->tenvelop) return result("CArchAddRecipient", h, CARCH_ERR_TYPE, 0);
    // A null dn resets the list: the records are released and the envelope cleared, so the next
    // call starts again from the own DN.
    if (!dn) {
        release_recipients(a);
        a->tenvelop->Clear();
        return result("CArchAddRecipient", h, CARCH_OK, 0);
    }
    if (!dn_ok(dn)) return result("CArchAddRecipient", h, CARCH_ERR_PARAMS, 0);
    // With records already present, only the new DN is prepared, adding one party. The first
    // recipient instead also prepares the own DN, through prepare_envelope with a 4096-byte
    // buffer.
    if (a->rcCount > 0) {
        auto* grown = static_cast<ARCH_RECIPIENT*>(
            std::realloc(a->recipients, sizeof(ARCH_RECIPIENT) * static_cast<size_t>(a->rcCount + 1)));
        if (!grown) return fail("CArchAddRecipient", a, CARCH_ERR_STORE, 270);
        a->recipients = grown;
        // realloc keeps the old records, and the new slot is zeroed before Prepare runs.
        std::memset(&a->recipients[a->rcCount], 0, sizeof(ARCH_RECIPIENT));
        const int rc = a->tenvelop->Prepare(dn);
        if (rc != 0) return fail("CArchAddRecipient", a, CARCH_ERR_STORE, rc);  // the count stays
        ++a->rcCount;
    } else {
        if (!make_recipients(a, 1)) return fail("CArchAddRecipient", a, CARCH_ERR_STORE, 270);
        copy_dn(a->recipients[0].dn, dn);
        const char* names[] = {a->myDN, dn};
        const int rc = prepare_envelope(a, names, 2, 4096);
        if (rc != 0) {
            a->tenvelop->Clear();
            return recipients_failed("CArchAddRecipient", a, CARCH_ERR_STORE, rc);
        }
    }
    // Party 0 is the own DN, so with count 2 the last party, index 1, is the recipient just added,
    // and its subject replaces the given DN. With fewer than two parties, the DN stays as passed.
    const int last = a->tenvelop->count - 1;
    copy_dn(a->recipients[a->rcCount - 1].dn, last > 0 ? a->tenvelop->parties[last].dn : dn);
    return result("CArchAddRecipient", h, CARCH_OK, 0);
}

extern "C" int CArchEndRecipient(void* h) {
    ARCH_STRUCT* a = registered(h);
    if (int rc = writing_enveloped(a)) return result("CArchEndRecipient", h, rc, 0);
    if (!(a->type & 1) || !a->tenvelop) return result("CArchEndRecipient", h, CARCH_ERR_TYPE, 0);
    // At least one recipient must be added and no envelope built yet: after a success rcReady is
    // set, and a second call is refused.
    if (a->rcCount < 1 || a->rcReady) return result("CArchEndRecipient", h, CARCH_ERR_PARAMS, 0);
    DEBUGX(nullptr, kTraceFile, 1, "CArchEndRecipient: hArch=%08X Count=%d", trace_id(h), a->rcCount);
    for (int i = 0; i < a->rcCount; ++i)
        DEBUGX(nullptr, kTraceFile, 1, "CArchEndRecipient: hArch=%08X Recipient[%d]=%s", trace_id(h), i,
               a->recipients[i].dn);
    return build_envelope(a, "CArchEndRecipient");
}

extern "C" int CArchAddCertificate(void* h, unsigned char* cert, long len) {
    // A null certificate is refused before the trace and before the handle lookup, with detail 6.
    if (!cert) return result("CArchAddCertificate", h, CARCH_ERR_CERTIFICATE, 6);
    DEBUGX(nullptr, kTraceFile, 1, "CArchAddCertificate: hArch=%08X Cert = %p Length = %ld", trace_id(h),
           static_cast<void*>(cert), len);
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchAddCertificate", h, CARCH_ERR_HANDLE, 0);
    if (!(a->type & 1) || !a->tenvelop || !a->tenvelop->store) return result("CArchAddCertificate", h, CARCH_ERR_TYPE, 0);
    // What is placed here is trusted by every process on the host: verified first.
    int rc = len > 0 && cert_vrf ? cert_vrf->Verify(cert, static_cast<unsigned long>(len)) : 6;
    // Only a verified certificate reaches the envelope's store.
    if (rc == 0) rc = a->tenvelop->store->SetCert(7000, cert, len, nullptr, nullptr);
    // A refusal keeps the verifier's (or the cache's) code as the detail; success leaves the
    // detail as it was.
    if (rc != 0) return fail("CArchAddCertificate", a, CARCH_ERR_CERTIFICATE, rc);
    return result("CArchAddCertificate", h, CARCH_OK, 0);
}

namespace {

int get_envelop_info(ARCH_STRUCT* a, char** author, char*** names, int* n) {
    const char* const name = "CArchGetEnvelopInfo";
    std::vector<unsigned char> der;
    // The envelope entry's DER; a non-zero code from the read is returned as it is.
    int rc = read_cms_entry(name, a, ARCH_ENTRY_ENVELOPE, &der);
    if (rc != 0) return rc;
    // envp is cleared first so no earlier packet pointer stays in place; the load must both
    // succeed and set envp.
    a->envp = nullptr;
    rc = a->tenvelop->LoadPacket(der.data(), static_cast<long>(der.size()), &a->envp);
    if (rc != 0 || !a->envp) return fail(name, a, CARCH_ERR_CMS, rc);
    const CMS_ENVP& e = *a->envp;
    // Every serial is checked before anything is copied, so a single oversized one fails the whole
    // call with kTooLarge and leaves the records as they were.
    for (int i = 0; i < e.count; ++i)
        if (e.recipients[i]->serialLen > CARCH_SERIAL_MAX) return fail(name, a, CARCH_ERR_CMS, kTooLarge);
    copy_dn(a->authorDN, e.authorDN ? e.authorDN : "");
    std::free(a->rcDN);
    // One slot more than the recipient count; calloc zeroes it, leaving the list null-terminated.
    a->rcDN = static_cast<char**>(std::calloc(static_cast<size_t>(e.count) + 1, sizeof(char*)));
    // At least one record is allocated, even for an envelope with no recipients; rcCount is then
    // set to the real count, which may be 0.
    if (!a->rcDN || !make_recipients(a, e.count > 0 ? e.count : 1)) return fail(name, a, CARCH_ERR_CMS, 270);
    a->rcCount = e.count;
    for (int i = 0; i < e.count; ++i) {
        const CMS_ENVP_RECIPIENT& r = *e.recipients[i];
        // The names point into the loaded packet, not into copies; a missing name becomes an empty
        // string.
        a->rcDN[i] = r.name ? r.name : const_cast<char*>("");
        if (r.serialLen > 0) std::memcpy(a->recipients[i].serial, r.serial, static_cast<size_t>(r.serialLen));
        a->recipients[i].serialLen = static_cast<uint32_t>(r.serialLen);
    }
    *author = a->authorDN;
    *names = a->rcDN;
    *n = e.count;
    return result(name, a, CARCH_OK, 0);
}

}  // namespace

extern "C" int CArchGetEnvelopInfo(void* h, char** author, char*** names, int* n) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetEnvelopInfo: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchGetEnvelopInfo", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    // Envelope information is read only from an archive opened for reading, mode 2.
    if (a->mode != 2) return result("CArchGetEnvelopInfo", h, CARCH_ERR_HANDLE, 0);
    if (!author || !names || !n) return result("CArchGetEnvelopInfo", h, CARCH_ERR_PARAMS, 0);
    if (!(a->type & 1) || !a->tenvelop) return result("CArchGetEnvelopInfo", h, CARCH_ERR_TYPE, 0);
    return get_envelop_info(a, author, names, n);
}

extern "C" int CArchGetEnvelopSN(void* h, int i, unsigned char* sn, int* len) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetEnvelopSN: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchGetEnvelopSN", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    // Records exist only after CArchGetEnvelopInfo or a recipient call, and i must index one of
    // them.
    if (!a->recipients || i < 0 || i >= a->rcCount || !sn || !len)
        return result("CArchGetEnvelopSN", h, CARCH_ERR_PARAMS, 0);
    const ARCH_RECIPIENT& r = a->recipients[i];
    *len = static_cast<int>(r.serialLen);
    // serialLen bytes are copied; in records loaded from an envelope, that length was checked
    // against CARCH_SERIAL_MAX at load.
    std::memcpy(sn, r.serial, r.serialLen);
    return result("CArchGetEnvelopSN", h, CARCH_OK, 0);
}

namespace zelto::carch {

int import_session_key(ARCH_STRUCT* a, const char* name) {
    // CArchInitCrypt must have run on this handle: it sets cryptReady and the own DN used below.
    if (!a->cryptReady) return result(name, a, CARCH_ERR_CSP, 0);
    // rcDN is null until the envelope information is loaded, so the first extraction loads it,
    // even when the caller never asked for it.
    if (!a->rcDN) {
        char* author = nullptr;
        char** names = nullptr;
        int n = 0;
        const int r = get_envelop_info(a, &author, &names, &n);
        // The loader's code is passed both as the frame code and as the detail.
        if (r != 0) return fail(name, a, r, r);
    }
    // A non-zero sesKeyLen means the key was already imported, so the call ends here without
    // touching the provider.
    if (a->sesKeyLen != 0) return 0;
    unsigned char sn[64];
    unsigned int snLen = sizeof sn;
    int rc = a->tscsp->GetSN(0, sn, &snLen);
    if (rc != 0) return fail(name, a, CARCH_ERR_STORE, rc);
    const CMS_ENVP& e = *a->envp;
    // The first recipient whose name matches the own DN is chosen; recipients without a name in
    // the packet are skipped.
    const CMS_ENVP_RECIPIENT* mine = nullptr;
    for (int i = 0; i < e.count && !mine; ++i)
        if (e.recipients[i]->name && compare_dn(e.recipients[i]->name, a->myDN) == 0) mine = e.recipients[i];
    if (!mine) return fail(name, a, CARCH_ERR_CMS, kNoRecipientForMe);
    // When the envelope's serial differs from that of exchange key 0, in length or in bytes, the
    // provider switches to the key with the envelope's serial. Equal serials skip the switch.
    if (mine->serialLen != static_cast<long>(snLen) ||
        (snLen > 0 && std::memcmp(mine->serial, sn, snLen) != 0)) {
        rc = a->tscsp->SetExchKey(mine->serial, static_cast<int>(mine->serialLen));
        if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    }
    // The encrypted key is copied into sesKey below, so a length under 1 or over that buffer is
    // refused with kTooLarge.
    if (mine->encryptedKeyLen < 1 || mine->encryptedKeyLen > static_cast<long>(sizeof a->sesKey))
        return fail(name, a, CARCH_ERR_CMS, kTooLarge);
    // The originator's certificate: sized to what the store hands out, never cut.
    std::vector<unsigned char> author(CMSB_CERT_BUFFER);
    long authorLen = 0;
    // When the envelope carries the originator's serial, the certificate is looked up by it,
    // otherwise by the author DN; verifyAuthor is passed to both lookups.
    rc = e.authorSerial && e.authorSerialLen > 0
             ? a->tenvelop->GetUserKeyBySN(a->verifyAuthor, a->authorDN, e.authorSerial, e.authorSerialLen,
                                           author.data(), static_cast<long>(author.size()), &authorLen)
             : a->tenvelop->GetUserKey(a->verifyAuthor, a->authorDN, author.data(), static_cast<long>(author.size()),
                                       &authorLen);
    if (rc != 0) return fail(name, a, CARCH_ERR_STORE, rc);
    // The provider gets the encrypted key together with the originator's certificate, passed with
    // the length the lookup returned.
    rc = a->tscsp->ImportSesKey(mine->encryptedKey, static_cast<int>(mine->encryptedKeyLen), author.data(),
                                static_cast<int>(authorLen));
    if (rc != 0) return fail(name, a, CARCH_ERR_CMS, rc);
    std::memcpy(a->sesKey, mine->encryptedKey, static_cast<size_t>(mine->encryptedKeyLen));
    // The length is stored last and marks the import as done, so later extractions return at the
    // sesKeyLen check above.
    a->sesKeyLen = mine->encryptedKeyLen;
    return 0;
}

}  // namespace zelto::carch
