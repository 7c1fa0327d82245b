// The server side of TLS for the scripted LDAP peer (ldap_responder.h), with a certificate of
// the TLS fixture (tls_fixture.h): for tests of clients that speak ldaps or StartTLS.
#pragma once

#include <string>

#include "support/peers/ldap_responder.h"

namespace zelto::test {

// Makes TLS on a connection with the fixture's <name>.pem and <name>.key ("server" names
// 127.0.0.1 and localhost, "nosan" neither). The fixture is made when this is called.
LdapTlsAccept tls_ldap_accept(const std::string& name);

}  // namespace zelto::test
