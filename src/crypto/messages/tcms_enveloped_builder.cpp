// TCMS_ENVELOPED: parties fetched through the store client, and the enveloped packet.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/messages/cms_copies.h"
#include "dn_norm.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"

using zelto::cms::copy_bytes;
using zelto::cms::copy_text;

// A new envelope has state 0 and no parties, and it owns its store client and packet. The packet
// starts with included certificates on, so the author's certificate is added to each packet unless
// UseIncCert(false) is called.
TCMS_ENVELOPED::TCMS_ENVELOPED()
    : store(new TCRTSIMPLE), parties(nullptr), count(0), state(0), packet(new TCMSSIMPLE), keyOid() {
    packet->UseIncCert(true);
}

TCMS_ENVELOPED::~TCMS_ENVELOPED() {
    freeParties();
    delete store;
    delete packet;
}

void TCMS_ENVELOPED::SetStoreURL(char* url) { store->SetStoreURL(url); }
void TCMS_ENVELOPED::SetStoreVTime(int seconds) { store->SetStoreVTime(seconds); }
void TCMS_ENVELOPED::SetStoreProxy(char* url) { store->SetProxy(url); }
void TCMS_ENVELOPED::UseIncCert(bool on) { packet->UseIncCert(on); }

// Frees each party's certificate, public key and DN copy, then the array. Resetting parties and
// count lets Clear, the failure paths of Prepare and the destructor each call it without freeing
// anything twice.
void TCMS_ENVELOPED::freeParties() {
    for (int i = 0; parties && i < count; ++i) {
        free(parties[i].certificate);
        free(parties[i].publicKey);
        free(parties[i].dn);
    }
    free(parties);
    parties = nullptr;
    count = 0;
}

void TCMS_ENVELOPED::Clear() {
    packet->Clear();
    freeParties();
    state = 0;
}

// Appends, as a new party, the certificate the store client last produced, taken from its result,
// pubKey and subject. count is raised before the copies are checked, so a party whose copies
// partly failed is still freed by freeParties. A missing public key (null or length 0 in the
// store) leaves publicKey null with length 0 and is not an error.
int TCMS_ENVELOPED::addParty() {
    if (!store->result || store->resultLen < 1) return CRTS_ERR_NOT_FOUND;
    auto* grown = static_cast<CMS_PARTY*>(realloc(parties, sizeof(CMS_PARTY) * static_cast<size_t>(count + 1)));
    if (!grown) return CRTS_ERR_LOAD;
    parties = grown;
    CMS_PARTY& p = parties[count];
    p.certificate = copy_bytes(store->result, store->resultLen);
    p.certificateLen = store->resultLen;
    p.publicKey = copy_bytes(store->pubKey, store->pubKeyLen);
    p.publicKeyLen = p.publicKey ? store->pubKeyLen : 0;
    p.dn = copy_text(store->subject);
    ++count;
    if (!p.certificate || (!p.publicKey && store->pubKey && store->pubKeyLen > 0) || !p.dn) return CRTS_ERR_LOAD;
    return 0;
}

// For a recipient, get_string_type 2 searches by common name and 1 searches by key OID, using the
// OID kept from the first party. Any other kind of string gives 1. The certificate found is read
// back from store->result by addParty, not from out.
int TCMS_ENVELOPED::fetchRecipient(const char* name) {
    unsigned char* out = nullptr;
    long len = 0;
    switch (get_string_type(name)) {
        case 2:
            return store->GetCertByCN(1, name, &out, &len);
        case 1:
            return store->GetCertByKeyOID(1, name, keyOid, &out, &len);
        default:
            return 1;
    }
}

// Index 0 is the author: with bySerial, names[0] is the DN and buf/bufLen the serial looked up;
// otherwise buf is certificate DER given to SetCert. names[1..n-1] are recipients. The first
// failure frees every party and returns its code, leaving state 0 from Clear. The author's key OID
// is kept for the recipient searches, and an OID too long for keyOid fails with
// CRTS_ERR_STRUCTURE. Success sets state 1.
int TCMS_ENVELOPED::Prepare(int bySerial, const char** names, int n, unsigned char* buf, long bufLen) {
    Clear();
    keyOid[0] = 0;
    if (!names || n < 1) return 1;
    for (int i = 0; i < n; ++i) {
        int rc;
        unsigned char* out = nullptr;
        long len = 0;
        if (i == 0) {
            rc = bySerial ? store->GetCertBySerial(1, names[0], buf, bufLen, &out, &len)
                          : store->SetCert(1, buf, bufLen, &out, &len);
        } else {
            rc = names[i] ? fetchRecipient(names[i]) : 1;
        }
        if (rc == 0) rc = addParty();
        if (rc != 0) {
            freeParties();
            return rc;
        }
        if (i == 0) {
            const char* oid = store->keyOid ? store->keyOid : "";
            if (strlen(oid) >= sizeof(keyOid)) {
                freeParties();
                return CRTS_ERR_STRUCTURE;
            }
            strcpy(keyOid, oid);
        }
    }
    state = 1;
    return 0;
}

// Adds one more recipient after a successful Prepare; otherwise it returns 71. Here any name not
// typed 2 is searched by key OID, with no 1 for an unknown kind.
int TCMS_ENVELOPED::Prepare(const char* name) {
    if (state != 1) return 71;
    if (!name) return 1;
    unsigned char* out = nullptr;
    long len = 0;
    const int rc = get_string_type(name) == 2 ? store->GetCertByCN(1, name, &out, &len)
                                              : store->GetCertByKeyOID(1, name, keyOid, &out, &len);
    return rc != 0 ? rc : addParty();
}

// Hands out the party's own buffer, not a copy, so it is freed by Clear, by a failing Prepare and
// by destruction. Index 0 is the author; an index out of range gives 72.
int TCMS_ENVELOPED::GetOkey(int i, unsigned char** cert, long* len) {
    if (i < 0 || i >= count) return 72;
    if (cert) *cert = parties[i].certificate;
    if (len) *len = parties[i].certificateLen;
    return 0;
}

// Returns the first party whose stored DN compare_dn finds equal; a null dn or no match gives 73.
int TCMS_ENVELOPED::GetOkey(char* dn, unsigned char** cert, long* len) {
    for (int i = 0; dn && i < count; ++i)
        if (compare_dn(parties[i].dn, dn) == 0) return GetOkey(i, cert, len);
    return 73;
}

// *outLen receives the needed size even when out is too small, so a caller can retry. For example,
// with resultLen 1200 and outSize 1024, *outLen becomes 1200 and CMSB_ERR_BUFFER is returned with
// nothing copied.
int TCMS_ENVELOPED::copyResult(int rc, unsigned char* out, long outSize, long* outLen) {
    if (rc != 0) return rc;
    if (!store->result || store->resultLen < 1) return CRTS_ERR_NOT_FOUND;
    if (outLen) *outLen = store->resultLen;
    if (!out || outSize < store->resultLen) return CMSB_ERR_BUFFER;
    memcpy(out, store->result, static_cast<size_t>(store->resultLen));
    return 0;
}

// The caller's buffer is taken to hold CMSB_CERT_BUFFER octets.
int TCMS_ENVELOPED::GetUserKey(int verify, char* dn, unsigned char* out, long* outLen) {
    return GetUserKey(verify, dn, out, CMSB_CERT_BUFFER, outLen);
}

int TCMS_ENVELOPED::GetUserKey(int verify, char* dn, unsigned char* out, long outSize, long* outLen) {
    unsigned char* cert = nullptr;
    long len = 0;
    return copyResult(store->GetCertByKeyOID(verify, dn, CMSS_OID_KEY_ENCRYPTION, &cert, &len), out, outSize, outLen);
}

int TCMS_ENVELOPED::GetUserKeyBySN(int verify, char* dn, unsigned char* serial, long serialLen, unsigned char* out,
                                   long* outLen) {
    return GetUserKeyBySN(verify, dn, serial, serialLen, out, CMSB_CERT_BUFFER, outLen);
}

int TCMS_ENVELOPED::GetUserKeyBySN(int verify, char* dn, unsigned char* serial, long serialLen, unsigned char* out,
                                   long outSize, long* outLen) {
    // An included certificate found is left in the store client's result buffer.
    if (packet->includeCert && packet->GetCertBySerial(verify, dn, serial, serialLen, store) == 0)
        return copyResult(0, out, outSize, outLen);
    // When included certificates are off, or none matches, the store client is searched by serial
    // instead.
    unsigned char* cert = nullptr;
    long len = 0;
    return copyResult(store->GetCertBySerial(verify, dn, serial, serialLen, &cert, &len), out, outSize, outLen);
}

// Needs state 1 and exactly one key per recipient, since keys[i-1] goes with party i. For example,
// an author plus three recipients gives count 4, so n must be 3; anything else returns 74. The
// certificate arrays point into parties without copying. Success sets state 2.
int TCMS_ENVELOPED::Create(unsigned char** keys, long* keyLens, int n) {
    if (state != 1) return 71;
    if (n != count - 1) return 74;
    std::vector<unsigned char*> certs(static_cast<size_t>(count));
    std::vector<long> lens(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        certs[static_cast<size_t>(i)] = parties[i].certificate;
        lens[static_cast<size_t>(i)] = parties[i].certificateLen;
    }
    const int rc = packet->CreateCMSPacket(certs.data(), lens.data(), keys, keyLens, count);
    if (rc != 0) return rc;
    state = 2;
    return 0;
}

// Clearing first drops every party, so after a load GetOkey finds none. *out points at the
// packet's own record, which is replaced by the next load.
int TCMS_ENVELOPED::LoadPacket(unsigned char* der, long len, CMS_ENVP** out) {
    Clear();
    const int rc = packet->LoadCMSPacket(der, len, out);
    if (rc != 0) return rc;
    state = 2;
    return 0;
}

// Before Create or LoadPacket succeeds, 71 is returned in place of a size.
long TCMS_ENVELOPED::GetSize() { return state == 2 ? packet->GetSize() : 71; }

int TCMS_ENVELOPED::GetData(unsigned char* out) { return state == 2 ? packet->GetData(out) : 71; }

int TCMS_ENVELOPED::GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen,
                                    TCRTSIMPLE* other) {
    return packet->GetCertBySerial(verify, dn, serial, serialLen, other);
}
