// TLS on a client's connection: the handshake, and StartTLS on a live plain connection.
// Shared by the client's own connects and SetSSL and by the store client, which makes a
// fresh connection protected as the one it replaces.
#pragma once

#include "tldapclient.h"

namespace zelto::ldap {

// The TLS handshake on the client's connected socket with its context; the server's
// certificate must name the host the client connected to (when the context verifies).
// tlsState 2 on success; a client code on failure.
int tls_handshake(TLDAPCLIENT& client);

// StartTLS on the client's live connection: the extended request through its slot, then
// the handshake. A failed handshake drops the connection, which is left in no usable state.
int start_tls(TLDAPCLIENT& client);

}  // namespace zelto::ldap
