// One step of a proxy negotiation: bytes that came from the proxy go to the negotiator, and
// the whole reply is bounded.
#pragma once

#include "tsock.h"

namespace zelto::net {

// A proxy reply (HTTP status and header lines, a SOCKS reply, what a telnet proxy sends
// first) still unfinished after this many bytes is refused.
constexpr long kProxyReplyMax = 65536;

using ProxyNegotiator = int (TSOCK::*)(const char* host, unsigned short port);

// Appends the n bytes that came from the proxy to t.readQueue, counts them in total (the
// reply's bytes so far) and asks the negotiator again: -1 more bytes needed, 0 tunnel ready,
// 1 failed with its text in proxyError. A reply that still needs bytes after
// kProxyReplyMax fails with "Proxy error: reply too long".
int proxy_feed(TSOCK& t, ProxyNegotiator negotiate, const char* host, unsigned short port,
               const unsigned char* bytes, long n, long& total);

}  // namespace zelto::net
