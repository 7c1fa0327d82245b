// The certificate store client: the object, its settings, the certificate fields and the
// shared bind rule of its LDAP clients.
#include "tcrtsimple.h"


#include <cstdlib>
#include <cstring>
#include <memory>

#include "codepage.h"
#include "foundation/runtime/secure_wipe.h"
#include "net/ldap/ldap_errors.h"
#include "net/ldap/ldap_start_tls.h"
#include "net/socket/transfer_scope.h"
#include "net/store/tcrtsimple_link.h"
#include "tcertificate.h"
#include "time_text.h"
#include "tldapclient.h"
#include "tls_layer.h"
#include "trdname.h"
#include "tsock_codes.h"
#include "url_desc.h"
#include "vnodes.h"

namespace zelto::store {

namespace {

// Binds client to url over a connection that has TLS before any bind, simple or SASL: the
// connection is made without a bind, upgraded by StartTLS when the URL does not give TLS
// itself (with the client's TLS context, so with the checks the caller set), then bound. A
// client without a context cannot make StartTLS: nothing is sent. Any failure drops the
// connection, so that nothing goes out in clear. A connection an abort stopped before this
// step (while idle) is closed first and replaced; one an abort stops between the steps
// below is not (the bind refuses to replace a TLS connection so): the abort ends the call.
int bind_over_tls(TLDAPCLIENT* client, char* url) {
    if (client->sock->isAborted()) client->sock->Disconnect();
    int rc = client->NoBind(url);
    if (rc == 0 && client->tlsState != 2)
        rc = client->sslCtx ? zelto::ldap::start_tls(*client)
                            : zelto::net::ldap_conv_error_sock(TSOCK_ERR_TLS_NO_SSL, LDAPC_KIND_TLS);
    if (rc == 0) rc = client->Bind(url);
    if (rc != 0) client->sock->Disconnect();
    return rc;
}

}  // namespace

int bind_with_retry(TLDAPCLIENT* client, const char* url, bool tls) {
    char* u = const_cast<char*>(url);
    const auto bind = [client, u, tls] { return tls ? bind_over_tls(client, u) : client->Bind(u); };
    int rc = bind();
    if (rc != 0 && bind_retryable(rc)) {
        zelto::net::tsock_pause(*client->sock, kOwnPauseMs);
        // An abort ends the call: no second bind after one (it cuts the pause short too).
        if (!client->sock->isAborted()) rc = bind();
    }
    return rc;
}

int bind_store(TLDAPCLIENT* client, const char* url, bool tls) {
    return bind_with_retry(client, url, tls) == 0 ? CRTS_OK : CRTS_ERR_CONNECT;
}

bool ended_unanswered(int rc, TLDAPCLIENT& client) {
    if (connection_lost(rc) || rc == kErrReceive || rc == kErrTlsClosed) return true;
    // A notice's code 0 reads as 80, so a directory's code here is above 0.
    return rc > 0 && rc < kFirstClientCode && !client.isConnect();
}

Reach send_resending_once(TLDAPCLIENT& client, const char* url, bool tls,
                          const std::function<int(bool*)>& attempt, int* rc) {
    // The fresh connection is protected as the store asks and as the one it replaces: one
    // with TLS is replaced by one with TLS before any bind.
    tls = tls || (client.isConnect() && client.tlsState == 2);
    bool answered = false;
    *rc = attempt(&answered);
    // A request an abort stopped is not sent again: the abort ends the call.
    if (answered || !ended_unanswered(*rc, client) || client.sock->isAborted()) return Reach::Answered;
    if ((*rc = bind_with_retry(&client, url, tls)) != 0) return Reach::Unbound;
    answered = false;
    *rc = attempt(&answered);
    return answered || !ended_unanswered(*rc, client) ? Reach::Answered : Reach::Unanswered;
}

char* dup_text(const char* s) { return s ? strdup(s) : nullptr; }

char* masked_url(const char* url) {
    const char* text = url ? url : "";
    char* out = static_cast<char*>(malloc(strlen(text) + 2));
    if (out) url_hpass(text, out);
    return out;
}

char* from_utf8(const char* s) {
    char* out = static_cast<char*>(malloc(strlen(s) + 1));
    if (out) utf2str(s, out);
    return out;
}

}  // namespace zelto::store

using namespace zelto::store;

CCharBuffer::CCharBuffer(unsigned n) : data(static_cast<unsigned char*>(malloc(n ? n : 1))), size(data ? n : 0) {}

CCharBuffer::CCharBuffer(CCharBuffer&& other) noexcept : data(other.data), size(other.size) {
    other.data = nullptr;
    other.size = 0;
}

CCharBuffer::~CCharBuffer() { free(data); }

TCRTSIMPLE::TCRTSIMPLE()
    : version(0), subject(nullptr), issuer(nullptr), notBefore(0), notAfter(0), serial(nullptr), serialLen(0),
      keyOid(nullptr), pubKey(nullptr), pubKeyLen(0), signAlgorithm(nullptr), signature(nullptr),
      signatureLen(0), result(nullptr), resultLen(0), bound(false), cacheRecord(), parser(new TCertificate),
      certClient(new TLDAPCLIENT), crlClient(new TLDAPCLIENT), storeURL(nullptr), myDn(nullptr),
      nodeStore(nullptr) {
    SetLibSASL(nullptr);
    storeURL = dup_text("ldap://localhost:62102");
}

TCRTSIMPLE::~TCRTSIMPLE() {
    if (bound) certClient->UnBind();
    zelto::wipe_free(storeURL);  // may carry a password
    free(myDn);
    free(result);
    free(subject);
    free(issuer);
    delete parser;
    certClient->Delete();
    crlClient->Delete();
}

void TCRTSIMPLE::SetStoreURL(char* url) {
    if (!url) return;
    char* copy = dup_text(url);
    if (!copy) return;
    if (!storeURL || std::strcmp(storeURL, copy) != 0) {
        // The live connection was made to the URL before (another directory, or other
        // credentials): it ends here, so that the next fetch binds to the URL set last.
        certClient->UnBind();
        bound = false;
        // TLS asked of one directory is not carried to another the caller names.
        tlsAsked = boundOnce = false;
    }
    zelto::wipe_free(storeURL);
    storeURL = copy;
#if ZELTO_DEBUG_TRACE && !ZELTO_THREAD_SAFE
    std::unique_ptr<char, decltype(&free)> shown(masked_url(url), &free);
    CRTS_TRACE("SetStoreURL() :: URL=[%s]", shown ? shown.get() : "");
#endif
}

void TCRTSIMPLE::SetStoreVTime(int seconds) { SetCertValidTime(static_cast<unsigned long>(seconds)); }

// A proxy setting ends the live connection, which the setting before (or none) made: every
// later connection goes as set last. A setting that either client refuses is kept as refused
// (proxyRefused), and while it is, the store makes no connection at all.
void TCRTSIMPLE::takeProxy(int certRc, int crlRc) {
    certClient->UnBind();
    crlClient->UnBind();
    bound = false;
    proxyRefused = certRc != 0 ? certRc : crlRc;
}

void TCRTSIMPLE::SetProxy(int type, char* host, int port, char* user, char* pass, char* exclude, int remoteDns,
                          int loop, char* telnetCommand) {
    const int certRc = certClient->SetProxy(type, host, port, user, pass, exclude, remoteDns, loop, telnetCommand);
    const int crlRc = crlClient->SetProxy(type, host, port, user, pass, exclude, remoteDns, loop, telnetCommand);
    takeProxy(certRc, crlRc);
    CRTS_TRACE(
        "SetProxy() :: proxy_type=[%d], proxy_host=[%s], proxy_port=[%d], proxy_user=[%s], proxy_pass=[%s], "
        "exclude_list=[%s]",
        type, host ? host : "", port, user ? user : "", pass && *pass ? "***" : "", exclude ? exclude : "");
}

void TCRTSIMPLE::SetProxy(char* proxyUrl) {
    const int certRc = certClient->SetProxy(proxyUrl);
    const int crlRc = crlClient->SetProxy(proxyUrl);
    takeProxy(certRc, crlRc);
#if ZELTO_DEBUG_TRACE && !ZELTO_THREAD_SAFE
    std::unique_ptr<char, decltype(&free)> shown(masked_url(proxyUrl), &free);
    CRTS_TRACE("SetProxy() :: URL=[%s]", shown ? shown.get() : "");
#endif
}

int TCRTSIMPLE::ProxyError() const { return proxyRefused; }

void TCRTSIMPLE::SetTimeOut(int seconds) {
    certClient->SetTimeOut(seconds);
    crlClient->SetTimeOut(seconds);
}

void TCRTSIMPLE::SetLibSASL(char* dir) {
    certClient->SetLibSASL(dir);
    crlClient->SetLibSASL(dir);
}

int TCRTSIMPLE::SetSSL(char* key, char* cert, char* caFile, char* caDir, int verify, int depth) {
    // SetSSL on a store that has been connected (StartTLS when its connection is live; the
    // store ends connections by itself, so a caller cannot tell) asks for TLS on the store:
    // from here on no connection of it, the CRL client's included, is bound without TLS,
    // whatever this call answers. On a store not connected yet SetSSL only makes the
    // context (an ldaps URL uses it).
    if (certClient->isConnect() || boundOnce) tlsAsked = true;
    const int rc = certClient->SetSSL(key, cert, caFile, caDir, verify, depth);
    // A live connection that StartTLS left plain (refused, or failed on the way) is ended:
    // the next one is protected or not bound.
    if (certClient->isConnect() && certClient->tlsState != 2) {
        certClient->UnBind();
        bound = false;
    }
    // The CRL client takes the context unless the certificate client could not make one (a
    // failed handshake on its connection does not stop it), so both are protected alike.
    // Where it could not, the certificate client is left without any: the CRL client drops
    // one made earlier too, so that neither binds with checks older than the caller's last.
    if (rc != 0 && !certClient->sslCtx) {
        Tsock_SSL_CTX_free(crlClient->sslCtx);
        crlClient->sslCtx = nullptr;
        return rc;
    }
    const int crlRc = crlClient->SetSSL(key, cert, caFile, caDir, verify, depth);
    return rc != 0 ? rc : crlRc;
}

bool TCRTSIMPLE::liveAsAsked() {
    return certClient->isConnect() && (!tlsAsked || certClient->tlsState == 2);
}

void TCRTSIMPLE::SetMyDn(char* dn) {
    free(myDn);
    myDn = dn && *dn ? dup_text(dn) : nullptr;
}

void TCRTSIMPLE::SetSFTP(void* store) { nodeStore = static_cast<TVNodes*>(store); }

void TCRTSIMPLE::clearFields() {
    free(subject);
    free(issuer);
    subject = issuer = nullptr;
    version = 0;
    notBefore = notAfter = 0;
    serial = pubKey = signature = nullptr;
    serialLen = pubKeyLen = signatureLen = 0;
    keyOid = signAlgorithm = nullptr;
}

void TCRTSIMPLE::freeResult() {
    free(result);
    result = nullptr;
    resultLen = 0;
}

int TCRTSIMPLE::setResult(const unsigned char* data, long len) {
    freeResult();
    if (len < 0) return CRTS_ERR_LOAD;
    result = static_cast<unsigned char*>(malloc(static_cast<size_t>(len) + 1));
    if (!result) return CRTS_ERR_LOAD;
    if (len) memcpy(result, data, static_cast<size_t>(len));
    result[len] = 0;
    resultLen = len;
    return CRTS_OK;
}

int TCRTSIMPLE::handOut(unsigned char** out, long* len) {
    if (out) {
        *out = result;
        if (len) *len = resultLen;
    }
    return CRTS_OK;
}

int TCRTSIMPLE::dn2str(unsigned char* nameDer, char** text) {
    if (!nameDer || !text) return CRTS_ERR_NAME;
    TRDName name;
    if (name.SetNameFullASN(nameDer) != 0) return CRTS_ERR_NAME;
    char* copy = dup_text(name.GetNameFullStr());
    if (!copy) return CRTS_ERR_NAME;
    *text = copy;
    return CRTS_OK;
}

int TCRTSIMPLE::load_Certificate(unsigned char* der, long len) {
    clearFields();
    if (!der || len <= 0 || parser->SetCertificate(der, len) != 0) return CRTS_ERR_STRUCTURE;
    char *before = nullptr, *after = nullptr;
    if (parser->GetVersion(&version) != 0 || parser->GetSerialNumber(&serial, &serialLen) != 0 ||
        parser->GetSignAlgorithm(&signAlgorithm) != 0 || parser->GetSignature(&signature, &signatureLen) != 0 ||
        parser->GetSubjectKeyInfo(&keyOid, &pubKey, &pubKeyLen) != 0 || parser->GetValidity(&before, &after) != 0)
        return CRTS_ERR_STRUCTURE;
    notBefore = str2timet(before);
    notAfter = str2timet(after);

    unsigned char name[4096];
    struct Part {
        long (TCertificate::*size)();
        int (TCertificate::*get)(unsigned char*);
        char** text;
    } const parts[] = {{&TCertificate::GetSubjectNameSize, &TCertificate::GetSubjectName, &subject},
                       {&TCertificate::GetIssuerNameSize, &TCertificate::GetIssuerName, &issuer}};
    for (const Part& p : parts) {
        const long size = (parser->*p.size)();
        if (size >= static_cast<long>(sizeof(name))) return CRTS_ERR_DN_SIZE;
        if (size <= 0 || (parser->*p.get)(name) != 0 || dn2str(name, p.text) != 0) return CRTS_ERR_STRUCTURE;
    }
    return CRTS_OK;
}
