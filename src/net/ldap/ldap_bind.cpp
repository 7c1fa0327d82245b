// The LDAP client's connections and binds: URLs, simple and SASL binds, StartTLS, unbind.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dn_info.h"
#include "net/ldap/ldap_call.h"
#include "net/ldap/ldap_start_tls.h"
#include "net/ldap/ldap_step_hook.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/messages/ldap_update_requests.h"
#include "foundation/runtime/secure_wipe.h"
#include "net/ldap/utf8_text.h"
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

constexpr int kDefaultVerifyDepth = 10;

char* orNull(std::string& s) { return s.empty() ? nullptr : s.data(); }

// The password and the credentials built from it are wiped when the bind is over.
struct WipedString {
    std::string text;
    ~WipedString() { zelto::secure_wipe(text.data(), text.size()); }
};

// The head every BindRequest starts with: message id, [APPLICATION 0], version 3 and the
// name; the authentication choice follows as the request's third child.
void add_bind_head(TASN1& request, unsigned int id, char* dn) {
    unsigned int version = 3;
    request.AddNode(0x02, 4, reinterpret_cast<unsigned char*>(&id), ASN1_END);
    request.AddNode(0x60, 0, nullptr, ASN1_END);
    request.AddNode(0x02, 4, reinterpret_cast<unsigned char*>(&version), 1, ASN1_END);
    request.AddNode(0x04, dn ? static_cast<long>(std::strlen(dn)) : 0, reinterpret_cast<unsigned char*>(dn), 1,
                    ASN1_END);
}

}  // namespace

int TLDAPCLIENT::Bind(char* url) { return bind(url, 1); }

int TLDAPCLIENT::NoBind(char* url) { return bind(url, 0); }

int TLDAPCLIENT::connect_to(char* hostName, int portNumber) {
    int rc;
    {
        // The connect waits at most the time-out, a bound of its own.
        const zelto::net::UncountedStep connect(*sock);
        const int wait = sock->timeOut;
        rc = isLdapi ? sock->Connect(hostName, wait)
                     : sock->Connect(hostName, static_cast<unsigned short>(portNumber), wait);
    }
    if (rc != 0) return conv_error_sock(rc, LDAPC_KIND_CONNECT);
    std::free(host);
    host = strdup(hostName);
    port = portNumber;
    zelto::ldap::at_step(*this, zelto::ldap::LdapStep::Connected);
    if (tlsState != 0 && !isLdapi) {
        rc = start_tls_on_socket();
        if (rc != 0) return rc;
    }
    return 0;
}

int TLDAPCLIENT::start_tls_on_socket() { return zelto::ldap::tls_handshake(*this); }

int TLDAPCLIENT::bind_start(char* hostName, int portNumber) {
    if (sock->IsConnected()) {
        if (!host || strcasecmp(host, hostName) != 0 || port != portNumber) return LDAPC_ERR_BIND_PARAM;
        return 0;
    }
    return connect_to(hostName, portNumber);
}

int TLDAPCLIENT::bind(char* url, int doBind) {
    const zelto::ldap::LdapCall call(*this);
    sock->bytesSent = 0;
    sock->bytesReceived = 0;
    isLdapi = 0;
    url_desc* raw = nullptr;
    if (!url || url_parse(url, &raw) != URL_SUCCESS || !raw) return LDAPC_ERR_URL;
    UrlPtr d(raw);
    const bool ldapi = strcasecmp(d->scheme, "ldapi") == 0;
    if ((!d->host || !*d->host) && !ldapi) return LDAPC_ERR_URL;
    if (d->port < 0 || d->port > 65535) return LDAPC_ERR_URL;
    int state;
    int portNumber = d->port;
    if (strcasecmp(d->scheme, "ldap") == 0) {
        state = 0;
        if (!portNumber) portNumber = 389;
    } else if (ldapi) {
        state = 0;
    } else if (strcasecmp(d->scheme, "ldaps") == 0) {
        if (!sslCtx && !sock->IsConnected()) {
            const int rc = SetSSL(nullptr, nullptr, nullptr, nullptr, 1, kDefaultVerifyDepth);
            if (rc != 0) return rc;
        }
        state = 1;
        if (!portNumber) portNumber = 636;
    } else {
        return LDAPC_ERR_URL_SCHEME;
    }
    // A connection aborted by SetSockStatus is closed here, on the owner's thread. One that
    // had TLS ends the bind there unless the URL asks for TLS itself: the connection made in
    // its place would be plain, and a bind meant for the protected one (its password) must
    // not go out in clear. The next bind connects afresh.
    const bool tlsAborted = sock->IsConnected() && sock->isAborted() && tlsState == 2;
    close_if_aborted();
    if (tlsAborted && state != 1) return LDAPC_ERR_SOCK_ABORTED;
    // An ldaps URL asks for TLS from the first byte: a live connection without it takes no
    // bind of it, as a connection to another host takes none.
    if (state == 1 && sock->IsConnected() && tlsState != 2) return LDAPC_ERR_BIND_PARAM;
    // A live TLS connection stays TLS, whatever the scheme of a rebind.
    if (!(sock->IsConnected() && tlsState == 2)) tlsState = state;
    isLdapi = ldapi ? 1 : 0;

    // Empty texts count as absent.
    std::string user = zelto::net::utf8_text(d->user), dn = zelto::net::utf8_text(d->dn);
    WipedString password;
    if (d->password) password.text = d->password;
    char* pw = d->password ? password.text.data() : nullptr;

    if (d->mech && *d->mech && !ldapi && doBind) {
        std::string serverName = d->realm && *d->realm ? d->realm : d->host;
        return bind_sasl(d->host, portNumber, d->mech, serverName.data(), orNull(dn), orNull(user), pw);
    }
    char* target = (ldapi && (!d->host || !*d->host)) ? const_cast<char*>(LDAPI_DEFAULT_SOCKET) : d->host;
    const int rc = bind_simple(target, portNumber, orNull(dn), orNull(user), pw, doBind);
    if (rc != 0 && rc != LDAPC_ERR_BIND_PARAM) sock->Disconnect();
    return rc;
}

int TLDAPCLIENT::bind_simple(char* hostName, int portNumber, char* dn, char* user, char* password, int doBind) {
    ++msgId;
    if (sock->IsConnected()) {
        if (!host || strcasecmp(host, hostName) != 0 || port != portNumber) return LDAPC_ERR_BIND_PARAM;
    } else {
        const int rc = connect_to(hostName, portNumber);
        if (rc != 0) return rc;
    }
    clear_last_result();
    request->DelTree(nullptr, ASN1_END);
    if (!doBind) return 0;

    WipedString creds;
    if (user && password) {
        // Made in one buffer: no partial copy of the password is left behind by a growth.
        creds.text.reserve(std::strlen(user) + 1 + std::strlen(password));
        creds.text.append(user).append(1, ':').append(password);
    }
    add_bind_head(*request, msgId, dn);
    request->AddNode(0x80, static_cast<long>(creds.text.size()),
                     reinterpret_cast<unsigned char*>(creds.text.data()), 1, ASN1_END);
    const int rc = send_secret_request(request);
    if (rc != 0) return rc;
    expectTag = 'a';
    return recv_response(result);
}

int TLDAPCLIENT::bind_next(char* mech, char* dn, unsigned char* creds, long credsLen) {
    clear_last_result();
    request->DelTree(nullptr, ASN1_END);
    ++msgId;
    add_bind_head(*request, msgId, dn);
    request->AddNode(0xA3, 0, nullptr, 1, ASN1_END);
    request->AddNode(0x04, static_cast<long>(std::strlen(mech)), reinterpret_cast<unsigned char*>(mech), 1, 2,
                     ASN1_END);
    // No credentials at all (not even empty ones) when the mechanism has no initial
    // response: a server-first mechanism such as CRAM-MD5 refuses initial data.
    if (creds) request->AddNode(0x04, credsLen, creds, 1, 2, ASN1_END);
    const int rc = send_secret_request(request);
    if (rc != 0) return rc;
    expectTag = 'a';
    return recv_response(result);
}

// The SASL exchange: a bind request per step, the server's credentials fed to the next
// step. A server that reports success while the mechanism still waits for the server's final
// data (DIGEST-MD5's rspauth, SCRAM's server signature) has that data checked without
// another request, and it must pass: otherwise the server was never authenticated.
int TLDAPCLIENT::bind_sasl(char* hostName, int portNumber, char* mech, char* serverName, char* dn, char* user,
                           char* password) {
    int rc = bind_start(hostName, portNumber);
    if (rc != 0) {
        if (rc != LDAPC_ERR_BIND_PARAM) sock->Disconnect();
        return rc;
    }
    char service[] = "ldap";
    rc = sasl->CInit(saslDir, mech, service, serverName, 0, sock->fd, user, password);
    if (rc != 0) {
        sasl->clear();
        sock->Disconnect();
        return conv_error_sasl(rc);
    }
    unsigned char* out = nullptr;
    long outLen = 0;
    int step = sasl->CStart(&out, &outLen);
    int bindRc = LDAPC_SASL_BIND_IN_PROGRESS;
    bool first = true;
    static unsigned char kEmpty[1] = {0};
    while (step == 0 || step == 1) {
        // The library hands out no data (NULL) when the first step has no initial response;
        // later steps always send their (possibly empty) response.
        unsigned char* creds = out ? out : (first ? nullptr : kEmpty);
        bindRc = bind_next(sasl->wireMech, first ? dn : nullptr, creds, out ? outLen : 0);
        first = false;
        if (bindRc != 0 && bindRc != LDAPC_SASL_BIND_IN_PROGRESS) break;
        if (step != 1) break;
        step = sasl->CNext(saslCreds, saslCredsLen, &out, &outLen);
        // Success already: the step above checked the server's final data.
        if (bindRc == 0) break;
    }
    sasl->clear();
    if (step != 0 && step != 1) {
        sock->Disconnect();
        return conv_error_sasl(step);
    }
    if (bindRc != 0) {
        sock->Disconnect();
        return bindRc;
    }
    if (step != 0) {
        // The server said success, the mechanism is still waiting: not authenticated.
        sock->Disconnect();
        return conv_error_sasl(step == 1 ? -10 : step);
    }
    return 0;
}

// Each Bind is a call of its own with its own time-out: a directory that stalls uses up its
// own time-out, not that of the URLs after it.
int TLDAPCLIENT::BindMulti(char** urls, char* dn) {
    if (!urls) return LDAPC_ERR_URL;
    int rc = LDAPC_ERR_BIND_PARAM;
    for (char** u = urls; *u; ++u) {
        if (std::strlen(*u) <= 1) continue;
        url_desc* raw = nullptr;
        if (url_parse(*u, &raw) != URL_SUCCESS || !raw) continue;
        UrlPtr d(raw);
        if (d->dn && *d->dn && !(dn && dn2compare(dn, d->dn, 0))) continue;
        rc = Bind(*u);
        if (rc == 0) return 0;
    }
    return rc;
}

int TLDAPCLIENT::UnBind() {
    const zelto::ldap::LdapCall call(*this);
    close_if_aborted();
    if (!sock->IsConnected()) return 0;
    ++msgId;
    unsigned int id = msgId;
    request->DelTree(nullptr, ASN1_END);
    request->AddNode(0x02, 4, reinterpret_cast<unsigned char*>(&id), ASN1_END);
    request->AddNode(0x42, 0, nullptr, ASN1_END);
    send_request(request);
    sock->Shutdown();
    return 0;
}

int TLDAPCLIENT::SetSSL(char* keyFile, char* certFile, char* caFile, char* caDir, int verify, int depth) {
    const zelto::ldap::LdapCall call(*this);
    close_if_aborted();
    // The context is made whatever the connection's state: a live TLS session keeps the one
    // it started with (the call answers 314 for it), but every later connection uses the
    // caller's last. A context that cannot be made leaves none.
    const bool active = sock->IsConnected() && tlsState == 2;
    Tsock_SSL_CTX_free(sslCtx);
    sslCtx = nullptr;
    void* ctx = nullptr;
    int rc = Tsock_SSL_CTX_create(&ctx, false, keyFile, certFile, caFile, caDir, verify, depth);
    if (rc != 0) return conv_error_sock(rc, LDAPC_KIND_TLS);
    // Verification without CA locations of the caller's uses the platform's trust store.
    if (verify && !(caFile && *caFile) && !(caDir && *caDir)) Tsock_SSL_CTX_use_default_paths(ctx);
    sslCtx = ctx;
    if (active) return LDAPC_ERR_SSL_ACTIVE;
    if (!sock->IsConnected()) return 0;
    return zelto::ldap::start_tls(*this);
}

int TLDAPCLIENT::Extension(char* oid, unsigned char* value, long len, char* outName, unsigned char** outValue,
                           long* outLen) {
    const zelto::ldap::LdapCall call(*this);
    if (!oid || !*oid) return LDAPC_ERR_OID_EMPTY;
    ++msgId;
    if (const int built = zelto::ldap::build_extended_request(*request, msgId, oid, value, len)) return built;
    int rc = send_request(request);
    if (rc != 0) return rc;
    expectTag = 'x';
    rc = recv_response(entry);
    if (rc != 0) return rc;
    // The name is bounded by LDAP_EXT_NAME_SIZE (ldap_text_sizes.h).
    unsigned char* v = nullptr;
    long n = 0;
    rc = zelto::ldap::read_extended_response(*entry, outName, &v, &n);
    if (outValue) *outValue = v;
    if (outLen) *outLen = n;
    return rc;
}

// Abandons the last request under the next id, which is not kept: the next request carries
// it again.
int TLDAPCLIENT::Abandon() {
    const zelto::ldap::LdapCall call(*this);
    if (const int built = zelto::ldap::build_abandon_request(*request, msgId + 1, msgId)) return built;
    return send_request(request);
}
