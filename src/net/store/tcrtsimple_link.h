// Shared steps of the certificate store client: the bind and re-read rules of its two LDAP
// clients, the trace of the single-threaded debug build and small owned-text helpers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>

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
constexpr int kErrTlsClosed = 296;
constexpr int kNoSuchObject = 32;
// The client's own codes begin here; below are the result codes a directory sends.
constexpr int kFirstClientCode = 200;

// The store client's own pauses: before a second bind, and before each further entry of
// the equality search. They are not the directory's time.
constexpr int kOwnPauseMs = 1000;

// A bind that failed on the way may work a second later.
inline bool bind_retryable(int rc) { return rc == kErrConnect || rc == kErrSend || rc == kErrReceive; }
// A request that met a dropped connection is sent again after a new bind. A time-out is not
// such a loss: the directory that just let a whole time-out pass is not asked again, so a
// stalled directory costs one time-out and its code is the time-out's.
inline bool connection_lost(int rc) { return rc == kErrClosed || rc == kErrSend; }
// The directory ended a request without answering it: the connection was closed or reset
// under it, or a notice of disconnection came in the answer's place (the one answer that
// carries a directory's result code and drops the connection). Directories end idle
// connections as a matter of course, so a reused connection meets this. A time-out is not
// among them, for the reason above.
bool ended_unanswered(int rc, TLDAPCLIENT& client);

// How a request sent with send_resending_once went.
enum class Reach {
    Answered,    // the directory answered (rc is its answer or a failure while answering)
    Unanswered,  // ended without an answer twice
    Unbound,     // ended without an answer, and the new bind failed (rc is the bind's code)
};
// One request on client and the reading of its answer: attempt() sends it, reads what
// comes, sets *answered once the directory answered anything and returns the client's last
// code. When the directory ended the request without answering it, the client is bound to
// url once more and attempt() made again, once, within the caller's clock. The new
// connection is bound as bind_with_retry binds: with TLS before its bind when tls is set
// (the caller asked for TLS on the store) or the connection it replaces had TLS, with the
// same checks, or nothing is resent. A request an abort stopped is not sent again.
Reach send_resending_once(TLDAPCLIENT& client, const char* url, bool tls,
                          const std::function<int(bool*)>& attempt, int* rc);

// The one way every connection of the store client is made and bound: client bound to url,
// once more after a pause of a second when the first answer was retryable (unless an abort
// came, which ends the call); the client's last answer. With tls (the caller asked for TLS on the store), the connection has TLS
// before any bind, simple or SASL (StartTLS with the client's context and checks when the
// URL does not give TLS itself), or nothing is bound and the connection is dropped.
int bind_with_retry(TLDAPCLIENT* client, const char* url, bool tls);
// The same as the store client's code: 0 or 2.
int bind_store(TLDAPCLIENT* client, const char* url, bool tls);

// A copy of s (NULL for NULL) that the caller frees.
char* dup_text(const char* s);

// url with its password masked, for trace lines (the caller frees).
char* masked_url(const char* url);

// UTF-8 as 8-bit local text, into a buffer sized from the text (never cut).
char* from_utf8(const char* s);

}  // namespace zelto::store
