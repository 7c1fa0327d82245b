// TLDAPCLIENT: construction, settings, connection state and the error side.
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/schema/ldap_schema_store.h"
#include "net/ldap/ldap_errors.h"
#include "tasn1.h"
#include "tldapclient.h"
#include "tls_layer.h"
#include "tsasl.h"
#include "tsock.h"
#include "url_desc.h"

namespace {

struct UrlFree {
    void operator()(url_desc* d) const { free_urldesc(d); }
};
using UrlPtr = std::unique_ptr<url_desc, UrlFree>;

// The integer of a query value ("" and NULL give def).
int queryInt(const url_desc* d, const char* name, int def) {
    // Walks the parallel attrs and extensions arrays for at most d->scope entries, stopping at the
    // first null name; the first case-insensitive name match wins, and a missing name or a null
    // value gives def.
    for (int i = 0; d->attrs && d->extensions && i < d->scope && d->attrs[i]; ++i)
        if (strcasecmp(d->attrs[i], name) == 0) return d->extensions[i] ? std::atoi(d->extensions[i]) : def;
    return def;
}

// Same walk as queryInt, but the value is returned as is; the pointer lives inside d and stays
// valid only while d does.
const char* queryText(const url_desc* d, const char* name) {
    for (int i = 0; d->attrs && d->extensions && i < d->scope && d->attrs[i]; ++i)
        if (strcasecmp(d->attrs[i], name) == 0) return d->extensions[i];
    return nullptr;
}

}  // namespace

// timeOut and the socket's wait both start at 600 seconds, and the 520-byte lastDn buffer is
// zero-filled with its size kept in lastDnSize; the request, entry, result and schema trees start
// as SEQUENCE (0x30), controls as a [0] constructed tag (0xA0).
TLDAPCLIENT::TLDAPCLIENT()
    : logFunc(nullptr), msgId(0), timeOut(600), port(0), isLdapi(0), host(nullptr), saslDir(nullptr),
      request(new TASN1(0x30)), entry(new TASN1(0x30)), result(new TASN1(0x30)), controls(new TASN1(0xA0)),
      schema(new TASN1(0x30)), sock(new TSOCK), sasl(new TSASL), schemaLoaded(0), schemaInfo(nullptr),
      expectTag(0), saslCreds(nullptr), saslCredsLen(0), referrals(), referralCount(0), lastDnSize(520),
      lastDn(static_cast<char*>(std::calloc(520, 1))), diagnostic(), lastResult(0), respControls(nullptr),
      respControlCount(0), attrs(nullptr), attrCount(0), tlsState(0), sslCtx(nullptr) {
    // SASL library messages are routed through sasllogf with this client as context; they are
    // dropped until SetLogFunc gives a logFunc.
    sasl->SetLogFunc(this, sasllogf);
    sock->SetTOut(600);
}

TLDAPCLIENT::~TLDAPCLIENT() {
    std::free(respControls);
    zelto::ldap::free_attrs(attrs, attrCount);
    zelto::ldap::clear_schema(schemaInfo);
    delete request;
    delete entry;
    delete result;
    delete controls;
    delete schema;
    delete sasl;
    // The socket is disconnected before it is deleted.
    sock->Disconnect();
    delete sock;
    Tsock_SSL_CTX_free(sslCtx);
    std::free(saslDir);
    std::free(host);
    std::free(lastDn);
}

// The deleting slot stands in for a virtual destructor: a derived class that owns more
// overrides Delete().
void TLDAPCLIENT::Delete() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    // The object is gone once this returns, so a caller must not touch it after Delete().
    delete this;
#pragma GCC diagnostic pop
}

int TLDAPCLIENT::SetProxy(int type, char* proxyHost, int proxyPort, char* user, char* pass, char* exclude,
                          int remoteDns, int loop, char* telnetCommand) {
    // Any nonzero socket result becomes LDAPC_ERR_PROXY; the socket's own code is not passed on.
    return sock->SetProxy(type, proxyHost, proxyPort, user, pass, exclude, remoteDns, loop, telnetCommand) == 0
               ? LDAPC_SUCCESS
               : LDAPC_ERR_PROXY;
}

int TLDAPCLIENT::SetProxy(char* url) {
    url_desc* raw = nullptr;
    if (!url || url_parse(url, &raw) != URL_SUCCESS || !raw) return LDAPC_ERR_URL;
    UrlPtr d(raw);
    // Port 0 passes this check; only negative ports or ports above 65535 are refused.
    if (!d->host || !*d->host || d->port < 0 || d->port > 65535) return LDAPC_ERR_URL;
    int type;
    const char* scheme = d->scheme;
    // http and https both map to proxy type 1; any other scheme than the five listed is a URL
    // error.
    if (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0)
        type = 1;
    else if (strcasecmp(scheme, "socks4") == 0)
        type = 2;
    else if (strcasecmp(scheme, "socks5") == 0)
        type = 3;
    else if (strcasecmp(scheme, "telnet") == 0)
        type = 4;
    else
        return LDAPC_ERR_URL;
    // Query defaults: loop 0, dns 1 (remote resolution stays on unless the URL sets dns=0); a URL
    // never supplies a telnet command.
    const int loop = queryInt(d.get(), "loop", 0);
    const int remoteDns = queryInt(d.get(), "dns", 1);
    const char* exclude = queryText(d.get(), "exclude");
    return SetProxy(type, d->host, d->port, d->user, d->password, const_cast<char*>(exclude), remoteDns, loop,
                    nullptr);
}

// GetTimeOut reports this stored value, not the socket's current wait, which arm_socket shortens
// during a call.
void TLDAPCLIENT::SetTimeOut(int seconds) {
    timeOut = seconds;
    sock->SetTOut(seconds);
}

int TLDAPCLIENT::GetTimeOut() { return timeOut; }

// The directory is copied; the previous copy is freed first, and a null dir clears the setting.
void TLDAPCLIENT::SetLibSASL(char* dir) {
    std::free(saslDir);
    saslDir = dir ? strdup(dir) : nullptr;
}

// sasllogf is registered again so the SASL side keeps this client as its context.
void TLDAPCLIENT::SetLogFunc(void (*fn)(char, const char*, ...)) {
    logFunc = fn;
    sasl->SetLogFunc(this, sasllogf);
}

int TLDAPCLIENT::sasllogf(void* ctx, int, char* text) {
    auto* self = static_cast<TLDAPCLIENT*>(ctx);
    // The SASL text goes in as an argument to "%s", so a percent sign in it is not read as a
    // format.
    if (self && self->logFunc) self->logFunc('I', "%s", text);
    return 0;
}

// A connection stopped by SetSockStatus is over, though its descriptor may still be open
// until the owner's thread closes it.
bool TLDAPCLIENT::isConnect() { return sock->IsConnected() && !sock->isAborted(); }

// Closes the descriptor on the owner's thread after SetSockStatus aborted the socket from another
// thread.
void TLDAPCLIENT::close_if_aborted() {
    if (sock->IsConnected() && sock->isAborted()) sock->Disconnect();
}

// Stops a call in progress on another thread: the abort flag ends its waits and the
// shutdown wakes a blocked poll at once; the owner's thread closes the descriptor when its
// call fails, or at its next bind, unbind or TLS setting.
void TLDAPCLIENT::SetSockStatus() {
    sock->Abort();
    // fd is loaded atomically because the owner's thread may be closing or replacing it; a
    // negative fd means there is no descriptor to shut down.
    const int fd = __atomic_load_n(&sock->fd, __ATOMIC_ACQUIRE);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int TLDAPCLIENT::GetSockNumber() { return sock->fd; }

int TLDAPCLIENT::GetInfoSSL(SSL_CONNECT_INFO** out) {
    // sslInfo is handed out only while the socket uses SSL; the result is always 0.
    if (out) *out = sock->useSSL ? sock->sslInfo : nullptr;
    return 0;
}

int TLDAPCLIENT::GetTransferBytes(unsigned long* sent, unsigned long* received) {
    if (sent) *sent = static_cast<unsigned long>(sock->bytesSent);
    if (received) *received = static_cast<unsigned long>(sock->bytesReceived);
    return 0;
}

// The second argument is ignored; texts are the same for every caller.
const char* TLDAPCLIENT::GetErrorString(int code, int) { return zelto::net::ldap_error_text(code); }

char* TLDAPCLIENT::GetErrorStrSSL() { return (sock->sslError && *sock->sslError) ? sock->sslError : nullptr; }

int TLDAPCLIENT::GetLastErrorNum() { return lastResult; }

char* TLDAPCLIENT::GetLastErrorStr() {
    static const char kPrefix[] = "TLDAPCLIENT:";
    // A diagnostic from the server is kept; an empty one, or one this method wrote earlier (it
    // starts with the 12-character prefix, sizeof less the NUL), is rewritten with the socket's
    // current lastErrno.
    if (diagnostic[0] && std::strncmp(diagnostic, kPrefix, sizeof kPrefix - 1) != 0) return diagnostic;
    std::snprintf(diagnostic, sizeof diagnostic, "TLDAPCLIENT: socket last error=%lu",
                  static_cast<unsigned long>(sock->lastErrno));
    return diagnostic;
}

int TLDAPCLIENT::conv_error_sock(int code, int kind) { return zelto::net::ldap_conv_error_sock(code, kind); }

int TLDAPCLIENT::conv_error_sasl(int code) { return zelto::net::ldap_conv_error_sasl(code); }

char* TLDAPCLIENT::GetLastDN() { return lastDn; }

int TLDAPCLIENT::GetReferralCount() { return referralCount; }

char* TLDAPCLIENT::GetReferralURL(int index) {
    if (index < 0 || index >= referralCount) return nullptr;
    return referrals[index];
}

int TLDAPCLIENT::GetControlCount() { return respControlCount; }

// The missing-controls error is checked before the index error.
int TLDAPCLIENT::GetControlValue(int index, char** oid, bool* critical, unsigned char** value, long* len) {
    if (!respControls) return LDAPC_ERR_NO_CONTROLS;
    if (index < 0 || index >= respControlCount) return LDAPC_ERR_CONTROL_INDEX;
    const RESP_CONTROL& c = respControls[index];
    if (oid) *oid = c.oid;
    if (critical) *critical = c.critical != 0;
    if (value) *value = c.value;
    if (len) *len = c.len;
    return 0;
}

int TLDAPCLIENT::AddControlReqv(char* oid, bool critical, unsigned char* value, long len) {
    // A null oid clears every request control instead of adding one.
    if (!oid) {
        controls->DelTree(nullptr, ASN1_END);
        return 0;
    }
    // n is the count InfoNode reports before the new SEQUENCE is added; each of the three children
    // is added with it.
    const int n = [this] {
        int count = 0;
        controls->InfoNode(nullptr, &count, nullptr, nullptr, ASN1_END);
        return count;
    }();
    unsigned char flag = critical ? 1 : 0;
    controls->AddNode(0x30, 0, nullptr, ASN1_END);
    // Each control is a SEQUENCE of the OID as OCTET STRING, criticality as a one-byte BOOLEAN and
    // the value as OCTET STRING (empty when value is null).
    controls->AddNode(0x04, static_cast<long>(std::strlen(oid)), reinterpret_cast<unsigned char*>(oid), n, ASN1_END);
    controls->AddNode(0x01, 1, &flag, n, ASN1_END);
    controls->AddNode(0x04, value ? len : 0, value, n, ASN1_END);
    return 0;
}

int TLDAPCLIENT::GetResponse(unsigned char* der, unsigned long* len) {
    long size = 0;
    // With a null der the caller learns only the size, so it can allocate *len bytes and call
    // again; the result is always 0.
    entry->SizeTree(&size, ASN1_END);
    if (len) *len = static_cast<unsigned long>(size);
    if (der) entry->WriteTree(der, ASN1_END);
    return 0;
}
