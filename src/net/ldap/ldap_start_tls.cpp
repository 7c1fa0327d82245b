// TLS on a client's connection: the handshake, and StartTLS on a live plain connection.
#include "net/ldap/ldap_start_tls.h"

#include <cstring>

#include "ldap_client_codes.h"
#include "net/ldap/ldap_errors.h"
#include "net/ldap/ldap_step_hook.h"
#include "net/socket/transfer_scope.h"
#include "tls_layer.h"
#include "tsock.h"

namespace zelto::ldap {

namespace {
constexpr char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";
}

int tls_handshake(TLDAPCLIENT& client) {
    int rc;
    {
        // The handshake ends within the time-out, a bound of its own.
        const zelto::net::UncountedStep handshake(*client.sock);
        rc = tsock_ssl_connect_host(client.sock, client.sslCtx, client.host);
    }
    if (rc != 0) return zelto::net::ldap_conv_error_sock(rc, LDAPC_KIND_TLS);
    client.tlsState = 2;
    at_step(client, LdapStep::TlsStarted);
    return 0;
}

int start_tls(TLDAPCLIENT& client) {
    char oid[sizeof kStartTlsOid];
    std::memcpy(oid, kStartTlsOid, sizeof kStartTlsOid);
    int rc = client.Extension(oid, nullptr, 0, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    rc = tls_handshake(client);
    if (rc != 0) client.sock->Disconnect();
    return rc;
}

}  // namespace zelto::ldap
