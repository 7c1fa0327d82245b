// The socket's read engine for the operations of other files that bound a whole exchange by
// one clock (the proxy negotiation, the drain of a graceful close).
#pragma once

#include "net/socket/tsock_wait.h"
#include "tsock.h"

namespace zelto::net {

// Reads as the engine does (exact 0: what is there, at least one byte; exact 1: all *len
// bytes) but waits no longer than d allows, and counts what arrives in it: 7 once it has
// passed. Every failure, the time-out
// included, disconnects; the code is also stored in t.lastCode.
int tsock_read_until(TSOCK& t, unsigned char* buf, long* len, int exact, TransferClock& d);

}  // namespace zelto::net
