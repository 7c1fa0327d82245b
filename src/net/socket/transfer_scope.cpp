// The scopes of the current thread, innermost first.
#include "net/socket/transfer_scope.h"

#include <algorithm>

namespace zelto::net {

namespace {
// Head of this thread's stack of live scopes, linked through outer_; each constructor pushes and
// each destructor pops, so scopes must end in reverse order of creation.
thread_local TransferScope* innermost = nullptr;
}

TransferScope::TransferScope(const TSOCK& t, long waitMs)
    : sock_(t), own_(TransferClock::by_progress(waitMs)), clock_(active(t)), outer_(innermost) {
    // An outer scope on the same socket already has a clock, so own_ stays unused.
    if (!clock_) clock_ = &own_;
    innermost = this;
}

TransferScope::~TransferScope() { innermost = outer_; }

TransferClock* TransferScope::active(const TSOCK& t) {
    // Searching from innermost outward by socket address means the nearest scope on t wins.
    for (TransferScope* s = innermost; s; s = s->outer_)
        if (&s->sock_ == &t) return s->clock_;
    return nullptr;
}

void TransferScope::renew_grace(const TSOCK& t) {
    if (TransferClock* c = active(t)) c->renew_grace();
}

UncountedStep::~UncountedStep() {
    // With no scope in force, the step's time is simply dropped.
    if (TransferClock* c = TransferScope::active(sock_))
        c->exclude(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_));
}

void tsock_pause(TSOCK& t, int ms) {
    const UncountedStep pause(t);
    // Slices of 100 ms, so an abort ends the pause soon.
    for (int left = ms; left > 0 && !t.isAborted(); left -= kRetryPauseMs) tsock_sleep(std::min(left, kRetryPauseMs));
}

}  // namespace zelto::net
