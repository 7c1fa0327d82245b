// One clock for every socket call of an operation made of several calls (an LDAP operation,
// a listing), so that the floor rate counts over the whole operation and a peer cannot
// renew it by splitting its answer into many small reads.
#pragma once

#include <chrono>

#include "net/socket/tsock_wait.h"
#include "tsock.h"

namespace zelto::net {

class TransferScope {
public:
    // A scope on a socket that already has one leaves the outer clock in force.
    TransferScope(const TSOCK& t, long waitMs);
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    TransferClock& clock() { return *clock_; }

    // The clock in force on t in this thread, or nullptr. A socket serves one thread at a
    // time, so the scopes of a thread are all there is to look at.
    static TransferClock* active(const TSOCK& t);
    // The grace of the clock in force on t starts again (TransferClock::renew_grace): the
    // client sent a request on t, or waits for the next answer of its protocol.
    static void renew_grace(const TSOCK& t);

private:
    const TSOCK& sock_;
    TransferClock own_;
    TransferClock* clock_;
    TransferScope* outer_;
};

// A step with a bound of its own (a pause the caller orders, a connect, a TLS handshake, a
// write): the time it takes is not spent waiting for the peer's answer, so it is taken out
// of the clock in force on the socket when it ends.
class UncountedStep {
public:
    explicit UncountedStep(const TSOCK& t) : sock_(t), start_(std::chrono::steady_clock::now()) {}
    ~UncountedStep();
    UncountedStep(const UncountedStep&) = delete;
    UncountedStep& operator=(const UncountedStep&) = delete;

private:
    const TSOCK& sock_;
    std::chrono::steady_clock::time_point start_;
};

// A pause the caller orders itself (ms milliseconds, cut short by an abort): the time is not
// counted against the peer in the clock in force on t.
void tsock_pause(TSOCK& t, int ms);

// The clock of one socket call: the operation's when a scope is in force, else its own,
// one time-out of the socket by progress.
class CallClock {
public:
    explicit CallClock(const TSOCK& t)
        : own_(TransferClock::by_progress(seconds_ms(t.timeOut))), clock_(TransferScope::active(t)) {
        if (!clock_) clock_ = &own_;
    }
    CallClock(const CallClock&) = delete;
    CallClock& operator=(const CallClock&) = delete;
    TransferClock& operator*() { return *clock_; }

private:
    TransferClock own_;
    TransferClock* clock_;
};

}  // namespace zelto::net
