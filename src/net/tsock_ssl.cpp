// Stand-in for the TLS layer until it is built: no TLS session can start, so the socket's
// TLS paths are never taken. The TLS layer replaces this file.
#include <cstdlib>

#include "net/tsock_tls_io.h"

int TSOCK::ssl_connect(void*) { return TSOCK_ERR_TLS_LOAD; }
int TSOCK::ssl_accept(void*) { return TSOCK_ERR_TLS_LOAD; }

void TSOCK::ssl_free() {
    std::free(sslError);
    sslError = nullptr;
    std::free(sslInfo);  // never set here: only a handshake fills it
    sslInfo = nullptr;
    ssl = nullptr;
    useSSL = false;
}

namespace zelto::net {

int tls_read(SSL*, void*, int) { return -1; }
int tls_peek(SSL*, void*, int) { return -1; }
int tls_write(SSL*, const void*, int) { return -1; }
int tls_pending(SSL*) { return 0; }
void tls_close_notify(SSL*) {}
int tls_check(TSOCK*, int) { return TSOCK_ERR_TLS_IO; }

}  // namespace zelto::net
