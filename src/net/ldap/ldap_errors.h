// The LDAP client's error side: the English texts of its codes and the conversion of socket,
// TLS and SASL codes into client codes.
#pragma once

namespace zelto::net {

// The constant text of a client code; "Undefined error" for a code without one.
const char* ldap_error_text(int code);
// A socket code (kind 1 connect, 2 send, 3 receive, 4 TLS) as a client code; 0 stays 0.
int ldap_conv_error_sock(int code, int kind);
// A SASL library code as a client code.
int ldap_conv_error_sasl(int code);

}  // namespace zelto::net
