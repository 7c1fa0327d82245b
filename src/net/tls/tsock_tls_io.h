// The TLS calls that the socket's read, peek, write and close paths make on an active
// session (useSSL set, ssl not NULL). The TLS layer defines them over the library it binds
// at run time; the socket never calls the TLS library itself.
#pragma once

#include "tsock.h"

namespace zelto::net {

// SSL_read, SSL_peek and SSL_write of n bytes: the TLS library's result.
int tls_read(SSL* ssl, void* buf, int n);
int tls_peek(SSL* ssl, void* buf, int n);
int tls_write(SSL* ssl, const void* buf, int n);
// Bytes already decrypted and waiting in the TLS connection.
int tls_pending(SSL* ssl);
// Sends the TLS close notification.
void tls_close_notify(SSL* ssl);
// Classifies a result below 1 of tls_read, tls_peek or tls_write on s: 0 when the loop is
// to retry, else the socket code that ends the operation (8, 47, 52, ...). Records the
// error number in s->lastErrno and its text in s->sslError as the TLS layer does. wait, when
// given, receives what the retry waits for on the descriptor: POLLOUT when the TLS library
// wants to write, else POLLIN.
int tls_check(TSOCK* s, int ret, short* wait = nullptr);

}  // namespace zelto::net
