// A test's hold on an LDAP client at the edges of making a connection: the hook runs on the
// client's own thread once the socket is connected (before any TLS) and again once a TLS
// handshake on it has succeeded (ldaps, or StartTLS), before anything else is sent. A test
// acts there from a second thread (an abort, say) at a known point. Production code installs
// none.
#pragma once

class TLDAPCLIENT;

namespace zelto::ldap {

enum class LdapStep { Connected, TlsStarted };
using LdapStepHook = void (*)(TLDAPCLIENT& client, LdapStep step);

// Installs the hook for the process (nullptr removes it).
void set_step_hook(LdapStepHook hook);

// Runs the hook installed, if any.
void at_step(TLDAPCLIENT& client, LdapStep step);

}  // namespace zelto::ldap
