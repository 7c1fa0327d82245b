// One call of the LDAP client: the reads made while it lives are one transfer on the client's
// socket, with the client's time-out as the longest wait for the next bytes and the floor
// rate counted over the whole call (also across the client's own slots that the call uses,
// and across the calls of an owner that makes several of them as one operation).
#pragma once

#include <chrono>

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

// A step of a call with a bound of its own (a connect, a TLS handshake, a write): the time
// it takes is not spent waiting for the directory's answer, so it does not count against
// the reads of the call.
class OwnBoundStep {
public:
    explicit OwnBoundStep(const TSOCK& sock) : sock_(sock), start_(std::chrono::steady_clock::now()) {}
    ~OwnBoundStep() {
        if (zelto::net::TransferClock* c = zelto::net::TransferScope::active(sock_))
            c->exclude(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_));
    }
    OwnBoundStep(const OwnBoundStep&) = delete;
    OwnBoundStep& operator=(const OwnBoundStep&) = delete;

private:
    const TSOCK& sock_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zelto::ldap
