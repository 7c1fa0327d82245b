// Shared steps of the certificate store client: the bind and re-read rules of its two LDAP
// clients, the trace of the single-threaded debug build and small owned-text helpers.
#pragma once

#include <cstdlib>
#include <cstring>

#include "tldapclient.h"

#if ZELTO_DEBUG_TRACE && !ZELTO_THREAD_SAFE
#include "build_traces.h"
// The single-threaded debug build traces the store client's settings and decisions.
#define CRTS_TRACE(...) DebugLog(__VA_ARGS__)
#else
#define CRTS_TRACE(...) ((void)0)
#endif

namespace zelto::store {

// Client answers the store client reacts to.
constexpr int kErrConnect = 240;
constexpr int kErrClosed = 241;
constexpr int kErrReceive = 252;
constexpr int kErrSend = 254;
constexpr int kErrTimeout = 256;
constexpr int kNoSuchObject = 32;

// A bind that failed on the way may work a second later.
inline bool bind_retryable(int rc) { return rc == kErrConnect || rc == kErrSend || rc == kErrReceive; }
// A request that met a dropped connection is sent again after a new bind.
inline bool connection_lost(int rc) { return rc == kErrClosed || rc == kErrSend || rc == kErrTimeout; }

// Binds client to url; once more after a second (no longer than what is left of the
// client's call) when the first answer was retryable. The client's last answer.
int bind_with_retry(TLDAPCLIENT* client, const char* url);
// Waits ms milliseconds, no longer than what is left of the client's call.
void pause_within_call(TLDAPCLIENT* client, long ms);
// The same as the store client's code: 0 or 2.
int bind_store(TLDAPCLIENT* client, const char* url);

// A copy of s (NULL for NULL) that the caller frees.
char* dup_text(const char* s);

// url with its password masked, for trace lines (the caller frees).
char* masked_url(const char* url);

// UTF-8 as 8-bit local text, into a buffer sized from the text (never cut).
char* from_utf8(const char* s);

}  // namespace zelto::store
