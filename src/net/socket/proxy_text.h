// The telnet proxy's command, built where the negotiation can wipe it: with %pass in its
// template it carries the proxy password.
#pragma once

#include "foundation/runtime/secure_wipe.h"
#include "tsock.h"

namespace zelto::net {

// The command made from proxy's telnetCommand template for host and port (an empty text
// without a proxy record); TSOCK::format_telnet_command hands out a copy of it.
SecretString telnet_command(const TSock_Proxy* proxy, const char* host, int port);

}  // namespace zelto::net
