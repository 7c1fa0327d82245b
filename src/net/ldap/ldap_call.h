// One call of the LDAP client: the waits made while it lives share one deadline
// (TLDAPCLIENT::BeginCall), also across the client's own slots that the call uses.
#pragma once

#include "tldapclient.h"

namespace zelto::ldap {

class LdapCall {
public:
    explicit LdapCall(TLDAPCLIENT& client) : client_(client) { client_.BeginCall(); }
    ~LdapCall() { client_.EndCall(); }
    LdapCall(const LdapCall&) = delete;
    LdapCall& operator=(const LdapCall&) = delete;

private:
    TLDAPCLIENT& client_;
};

}  // namespace zelto::ldap
