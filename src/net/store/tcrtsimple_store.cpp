// The store client's reads of the CA certificate and the CRL (on the CRL client, bound for
// one operation), the certificates given by the caller, and the generic equality search.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crt_verify.h"
#include "dn_info.h"
#include "ldap_attr.h"
#include "ldap_filter.h"
#include "net/ldap/ldap_call.h"
#include "net/socket/transfer_scope.h"
#include "net/store/tcrtsimple_link.h"
#include "net/ldap/utf8_text.h"
#include "net/store/cert_cache_wait.h"
#include "tcrtsimple.h"
#include "url_desc.h"

using namespace zelto::store;

namespace {

using TextPtr = std::unique_ptr<char, decltype(&free)>;

// One operation of the CRL client: its binds, reads and retries are one transfer (each wait
// for the directory's next bytes at most one time-out, the floor rate counted over all of
// them), and the client is unbound at its end, whatever path it takes.
class ClientSession {
public:
    explicit ClientSession(TLDAPCLIENT* c) : call_(*c), client_(c) {}
    ~ClientSession() { client_->UnBind(); }
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

private:
    zelto::ldap::LdapCall call_;  // ended after the unbind, which is part of the operation
    TLDAPCLIENT* client_;
};

// Binds to url (with TLS before the bind when tls is set) and reads one entry, binding again
// and reading once more when the connection was lost (not after a time-out). The client's
// answer, or -2 when the (re)bind failed.
constexpr int kBindFailed = -2;
int bind_and_read(TLDAPCLIENT* client, const char* url, bool tls, char* dn, const char* attrs, ATTR** out,
                  int* count) {
    if (bind_store(client, url, tls) != CRTS_OK) return kBindFailed;
    int rc = client->Read(dn, attrs, false, nullptr, out, count);
    if (connection_lost(rc) && !client->sock->isAborted()) {
        if (bind_store(client, url, tls) != CRTS_OK) return kBindFailed;
        rc = client->Read(dn, attrs, false, nullptr, out, count);
    }
    return rc;
}

bool has_value(const ATTR& a, int i) { return i < a.nvals && a.vals && a.vals[i].val && a.vals[i].len > 0; }

}  // namespace

int TCRTSIMPLE::GetCA(char* ldapUrl, unsigned char** out, long* len) {
    freeResult();
    unsigned char caSerial = 0x00;
    const zelto::cert_cache::LockWaitScope wait(zelto::cert_cache::bypass_wait(crlClient->GetTimeOut()));
    if (keyslist && keyslist->getNodeBySN(&caSerial, 1, &cacheRecord) == CERT_CACHE_OK) {
        const int rc = setResult(cacheRecord.cert, cacheRecord.certLen);
        if (rc != CRTS_OK) return rc;
        CRTS_TRACE("Certificate: CA, found in CASH");
        return handOut(out, len);
    }

    if (proxyRefused) return CRTS_ERR_CONNECT;  // no connection around the proxy the caller named
    ClientSession session(crlClient);
    ATTR* attrs = nullptr;
    int count = 0;
    const int rc = bind_and_read(crlClient, ldapUrl, tlsAsked, const_cast<char*>(""),
                                 "CACertificate,cACertificate", &attrs, &count);
    if (rc == kBindFailed) return CRTS_ERR_CONNECT;
    if (rc == kNoSuchObject) return CRTS_ERR_NOT_FOUND;
    if (rc != 0) return CRTS_ERR_READ;
    for (int i = 0; attrs && i < count; ++i) {
        if (!has_value(attrs[i], 0)) continue;
        const ATTR_VAL& v = attrs[i].vals[0];
        if (load_Certificate(v.val, v.len) != CRTS_OK) return CRTS_ERR_LOAD;
        const int set = setResult(v.val, v.len);
        if (set != CRTS_OK) return set;
        addToCache("CA", v.val, v.len, &caSerial, 1);
        CRTS_TRACE("Certificate: CA, found in STORE");
        return handOut(out, len);
    }
    return CRTS_ERR_NOT_FOUND;
}

int TCRTSIMPLE::GetCRL(char* ldapUrl, unsigned char** out, long* len) {
    freeResult();
    if (!ldapUrl || !*ldapUrl) return CRTS_ERR_CATALOGUE;
    url_desc* parsed = nullptr;
    if (url_parse(ldapUrl, &parsed) != URL_SUCCESS || !parsed) return CRTS_ERR_CATALOGUE;
    std::unique_ptr<url_desc, decltype(&free_urldesc)> desc(parsed, &free_urldesc);

    TextPtr entry(nullptr, &free);
    if (desc->dn && *desc->dn) entry.reset(dn_dup_clear_store(desc->dn, nullptr));
    TextPtr base(nullptr, &free);
    if (entry && *entry) {
        base.reset(from_utf8(entry.get()));
        if (!base) return CRTS_ERR_READ;
    }

    if (proxyRefused) return CRTS_ERR_CONNECT;
    ClientSession session(crlClient);
    ATTR* attrs = nullptr;
    int count = 0;
    const int rc = bind_and_read(crlClient, ldapUrl, tlsAsked, base.get(), "CRL,certificateRevocationList,keyOID",
                                 &attrs, &count);
    if (rc == kBindFailed) return CRTS_ERR_CONNECT;
    if (rc == kNoSuchObject) return CRTS_ERR_CRL_NOT_FOUND;
    if (rc != 0) return CRTS_ERR_READ;

    // A keyOID attribute, when returned, says value by value which algorithm each CRL value
    // of an attribute belongs to: only the CRL of the system's signature algorithm is taken.
    const ATTR* keyOids = nullptr;
    for (int i = 0; attrs && i < count; ++i)
        if (attrs[i].type && strcmp(attrs[i].type, "keyOID") == 0) keyOids = &attrs[i];
    const size_t markLen = strlen(CRTS_CRL_KEY_OID);
    for (int i = 0; attrs && i < count; ++i) {
        if (&attrs[i] == keyOids) continue;
        for (int j = 0; j < attrs[i].nvals; ++j) {
            if (!has_value(attrs[i], j)) continue;
            if (keyOids && !(has_value(*keyOids, j) && static_cast<size_t>(keyOids->vals[j].len) == markLen &&
                             memcmp(keyOids->vals[j].val, CRTS_CRL_KEY_OID, markLen) == 0))
                continue;
            const int set = setResult(attrs[i].vals[j].val, attrs[i].vals[j].len);
            if (set != CRTS_OK) return set;
            return handOut(out, len);
        }
    }
    return CRTS_ERR_CRL_NOT_FOUND;
}

namespace {

// The first four serial octets of a trace line (zeros where a short serial ends).
struct SerialHead {
    unsigned char b[4] = {0, 0, 0, 0};
    SerialHead(const unsigned char* s, long n) {
        for (long i = 0; s && i < n && i < 4; ++i) b[i] = s[i];
    }
};

}  // namespace

int TCRTSIMPLE::SetCert(int type, unsigned char* cert, long len, unsigned char** out, long* outLen) {
    freeResult();
    if (load_Certificate(cert, len) != CRTS_OK) return CRTS_ERR_LOAD;
    const SerialHead sn(serial, serialLen);
    if (type != 0 && type != 7000) {
        const int rc = cert_vrf->Verify(cert, static_cast<unsigned long>(len));
        if (rc != 0) {
            CRTS_TRACE("Certificate SETTING from CMS or Container: dn=[%s], serial=[%02X%02X%02X%02X...], "
                       "Verify Error = %d",
                       subject, sn.b[0], sn.b[1], sn.b[2], sn.b[3], rc);
            return rc;
        }
    }
    const int set = setResult(cert, len);
    if (set != CRTS_OK) return set;
    handOut(out, outLen);
    CRTS_TRACE("Certificate SETTING from CMS or Container: dn=[%s], serial=[%02X%02X%02X%02X...], Ok", subject,
               sn.b[0], sn.b[1], sn.b[2], sn.b[3]);
    (void)sn;
    if (type == 0) return CRTS_OK;
    if (keyOid && strstr(keyOid, CRTS_CACHE_OID_GIVEN)) return addToCache(subject, cert, len);
    return CRTS_OK;
}

int TCRTSIMPLE::SetCert(unsigned char* cert, long len, unsigned char** out, long* outLen) {
    return SetCert(0, cert, len, out, outLen);
}

int TCRTSIMPLE::getDataFromLdap(const char* attrs, const char* attrName, const char* value, ATTR* attrsOut,
                                int* count) {
    (void)attrsOut;  // taken by value: the attributes cannot reach the caller, only their count
    if (!attrName || !*attrName) return LDAPC_ERR_ATTR_NAME_EMPTY;
    if (!value || !*value) return LDAPC_ERR_ATTR_VALUE_EMPTY;
    // The bind, the search and the unbind are one transfer; the pauses between its entries
    // are the client's own and do not count against it.
    const zelto::ldap::LdapCall call(*certClient);
    if (!liveAsAsked()) {
        bound = false;
        if (proxyRefused) return proxyRefused;
        const int rc = bind_with_retry(certClient, storeURL, tlsAsked);
        if (rc != 0) return rc;
        boundOnce = true;
    }
    std::string name = zelto::net::utf8_text(attrName), val = zelto::net::utf8_text(value);
    const std::unique_ptr<TFILTER, void (*)(TFILTER*)> filters(new TFILTER, [](TFILTER* f) { f->Delete(); });
    fqueue* filter = filters->f_Equal(&name[0], reinterpret_cast<unsigned char*>(&val[0]), static_cast<long>(val.size()));
    // The connection may be one an earlier fetch left bound: a search the directory ended
    // unanswered on it is sent once more after a new bind.
    const auto attempt = [&](bool* answered) {
        int rc = certClient->SearchStart(nullptr, 2, 0, attrs, false, filter ? filter->der : nullptr, 0, 0);
        if (rc != 0) return rc;
        for (int entries = 0;; ++entries) {
            if (entries > 0) zelto::net::tsock_pause(*certClient->sock, kOwnPauseMs);
            ATTR* a = nullptr;
            int n = 0;
            rc = certClient->SearchNext(&a, &n);
            if (rc != LDAPC_IN_PROGRESS) break;
            *answered = true;
            if (count) *count = n;
            if (entries + 1 == CRTS_MAX_ENTRIES) {
                certClient->Abandon();
                break;
            }
        }
        return rc;
    };
    int rc = 0;
    send_resending_once(*certClient, storeURL, tlsAsked, attempt, &rc);
    // The connection ends here: the next fetch binds again.
    certClient->UnBind();
    bound = false;
    return rc;
}

char* TCRTSIMPLE::dn_dup_clear_store(char* dn, char* /*second*/) {
    _DN_INFO info;
    memset(&info, 0, sizeof(info));
    if (!dn || dn_info(dn, &info) != 0) {
        dn_info_free(&info);
        return nullptr;
    }
    // The printers never write the store part ("t=" element): printing drops it.
    const size_t size = dns2dn_size(&info) + 1;
    char* out = static_cast<char*>(calloc(size, 1));
    if (out && !dns2dn(&info, out, size)) {
        free(out);
        out = nullptr;
    }
    dn_info_free(&info);
    return out;
}
