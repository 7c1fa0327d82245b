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
constexpr int kNoSuchObject = 32;

// The store client's own pauses: before a second bind, and before each further entry of
// the equality search. They are not the directory's time.
constexpr int kOwnPauseMs = 1000;

// A bind that failed on the way may work a second later.
inline bool bind_retryable(int rc) { return rc == kErrConnect || rc == kErrSend || rc == kErrReceive; }
// A request that met a dropped connection is sent again after a new bind. A time-out is not
// such a loss: the directory that just let a whole time-out pass is not asked again, so a
// stalled directory costs one time-out and its code is the time-out's.
inline bool connection_lost(int rc) { return rc == kErrClosed || rc == kErrSend; }

// Binds client to url; once more after a pause of a second when the first answer was
// retryable. The client's last answer.
int bind_with_retry(TLDAPCLIENT* client, const char* url);
// The same as the store client's code: 0 or 2.
int bind_store(TLDAPCLIENT* client, const char* url);

// A copy of s (NULL for NULL) that the caller frees.
char* dup_text(const char* s);

// url with its password masked, for trace lines (the caller frees).
char* masked_url(const char* url);

// UTF-8 as 8-bit local text, into a buffer sized from the text (never cut).
char* from_utf8(const char* s);

}  // namespace zelto::store
