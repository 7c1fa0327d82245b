// One call of the LDAP client: the reads made while it lives are one transfer on the client's
// socket, with the client's time-out as the longest wait for the next bytes and the floor
// rate counted over the whole call (also across the client's own slots that the call uses,
// and across the calls of an owner that makes several of them as one operation); its grace
// of one time-out starts again with each request the client sends and each answer its
// protocol waits for, never with anything the directory sends (messages of its earlier
// requests have a bounded allowance of their own, StaleAllowance).
#pragma once

#include "net/socket/transfer_scope.h"
#include "tldapclient.h"
#include "tsock.h"

namespace zelto::ldap {

class LdapCall {
public:
    explicit LdapCall(TLDAPCLIENT& client)
        : scope_(*client.sock, zelto::net::seconds_ms(client.sock->timeOut)) {}
    LdapCall(const LdapCall&) = delete;
    LdapCall& operator=(const LdapCall&) = delete;

private:
    zelto::net::TransferScope scope_;
};

// The time one answer may let pass on messages of the client's earlier requests, in
// time-outs (see StaleAllowance).
constexpr int kStaleTimeOuts = 3;

// Messages of the client's earlier requests (the rest of an abandoned search, say) answer
// nothing, yet an honest directory sends them before the answer to the latest request. While
// such messages keep up with the floor rate and arrive within one time-out of each other, the
// time they take is not the answer's, up to kStaleTimeOuts time-outs from the start of the
// wait for that answer. Past that allowance, or below the floor, they are time the answer
// waits, so a directory that sends nothing else still ends the call within a few time-outs.
// Their bytes never feed the floor of the answer.
class StaleAllowance {
public:
    explicit StaleAllowance(long waitMs)
        : run_(zelto::net::TransferClock::by_progress(waitMs)),
          bound_(zelto::net::TransferClock::fixed(kStaleTimeOuts * waitMs)) {}

    // A message of an earlier request, n bytes, was read whole: whether the time it took is
    // taken out of the answer's clock.
    bool excuses(long n) {
        run_.progress(n);
        return !run_.passed() && !bound_.passed();
    }

private:
    zelto::net::TransferClock run_;
    zelto::net::TransferClock bound_;
};

}  // namespace zelto::ldap
