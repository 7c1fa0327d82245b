// One call of the LDAP client: the reads made while it lives are one transfer on the client's
// socket, with the client's time-out as the longest wait for the next bytes and the floor
// rate counted over the whole call (also across the client's own slots that the call uses,
// and across the calls of an owner that makes several of them as one operation); its grace
// of one time-out starts again with each request the client sends and each answer its
// protocol waits for, never with anything the directory sends.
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

}  // namespace zelto::ldap
