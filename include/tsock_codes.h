/* Result codes of TSOCK. The connect and I/O operations return one and store it in
 * lastCode; the codes have no texts of their own. 40 to 54 come from the TLS layer. */
#ifndef ZELTO_TSOCK_CODES_H
#define ZELTO_TSOCK_CODES_H

enum TSockCode {
    TSOCK_OK = 0,
    TSOCK_ERR_RESOLVE = 2,         /* host (or proxy host) cannot be resolved */
    TSOCK_ERR_SOCKET = 3,          /* the socket cannot be created (or its address is invalid) */
    TSOCK_ERR_CONNECT = 6,         /* the connection attempt failed or was refused */
    TSOCK_ERR_TIMEOUT = 7,
    TSOCK_ERR_CLOSED = 8,          /* connection closed by the peer */
    TSOCK_ERR_RECV = 13,
    TSOCK_ERR_SEND = 14,
    TSOCK_ERR_NOT_CONNECTED = 15,
    TSOCK_ERR_PEER_ADDRESS = 21,
    TSOCK_ERR_BLOCKING_MODE = 22,
    TSOCK_ERR_PROXY_SETTINGS = 24,
    TSOCK_ERR_PROXY_TYPE = 30,     /* unknown proxy type */
    TSOCK_ERR_PROXY_REQUEST = 31,  /* the proxy request was not written (or not allowed) */
    TSOCK_ERR_PROXY_REPLY = 32,    /* the proxy refused or answered badly; text in proxyError */
    TSOCK_ERR_TOO_LONG = 34,       /* line over the caller's maximum, BER length too long */
    TSOCK_ERR_ABORTED = 35,
    TSOCK_ERR_LOCAL_ADDRESS = 36,
    TSOCK_ERR_POLL = 37,
    /* TLS layer */
    TSOCK_ERR_TLS_CIPHERS = 40,     /* the cipher list was refused */
    TSOCK_ERR_TLS_NO_CONTEXT = 41,  /* no context was made */
    TSOCK_ERR_TLS_CA = 43,          /* CA certificates missing or not loadable */
    TSOCK_ERR_TLS_CERT = 44,        /* own certificate missing or not usable */
    TSOCK_ERR_TLS_KEY = 45,         /* private key missing or not usable */
    TSOCK_ERR_TLS_PEER_CLOSED = 47, /* the peer closed the TLS session */
    TSOCK_ERR_TLS_CONNECT = 48,     /* client handshake failed */
    TSOCK_ERR_TLS_ACCEPT = 49,      /* server handshake failed */
    TSOCK_ERR_TLS_NO_SSL = 50,      /* no context given, or no connection object made */
    TSOCK_ERR_TLS_SET_FD = 51,      /* the connection object cannot take the descriptor */
    TSOCK_ERR_TLS_IO = 52,
    TSOCK_ERR_TLS_LOAD = 53,        /* the TLS library cannot be loaded or bound */
    TSOCK_ERR_TLS_KEY_MISMATCH = 54 /* the private key does not match the certificate */
};

#endif
