/* TSOCK, the transport object of the library: an IPv4 TCP (or UDP) socket connected to a
 * host and port, directly or through a proxy (HTTP CONNECT, SOCKS4/4a, SOCKS5, telnet), or
 * a stream socket connected to a local socket path. Reads and writes wait with a time-out,
 * go through a read-ahead queue from which whole lines and whole BER elements are taken,
 * and can be aborted from another thread through a per-socket or a process-wide flag.
 * Beside the class: listening and accepting sockets, peer and local addresses, and the
 * list of the local host's names and addresses.
 *
 * Results are the codes of tsock_codes.h. One TSOCK is used by one thread, except Abort and
 * GlobalAbort, which other threads call to stop a transfer. */
#ifndef ZELTO_TSOCK_H
#define ZELTO_TSOCK_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "bufchain.h"
#include "tsock_codes.h"

/* Proxy types (TSock_Proxy.type). */
#define TSOCK_PROXY_NONE 0
#define TSOCK_PROXY_HTTP 1
#define TSOCK_PROXY_SOCKS4 2
#define TSOCK_PROXY_SOCKS5 3
#define TSOCK_PROXY_TELNET 4

/* Sizes of the TSock_Proxy texts (with their terminating NUL). */
#define TSOCK_PROXY_HOST_SIZE 260
#define TSOCK_PROXY_USER_SIZE 128
#define TSOCK_PROXY_PASS_SIZE 128
#define TSOCK_PROXY_EXCLUDE_SIZE 260
#define TSOCK_PROXY_TELNET_SIZE 260
/* Size of TSOCK.proxyError. */
#define TSOCK_PROXY_ERROR_SIZE 128
/* Size of TSOCK.reportText. */
#define TSOCK_REPORT_SIZE 512
/* Sizes of the address and name outputs of GetAddressEx. */
#define TSOCK_ADDR_SIZE 64
#define TSOCK_NAME_SIZE 260
/* The local-address list. */
#define LOCAL_IPS_MAX 32
#define LOCAL_IPS_NAME_SIZE 130
/* Default I/O time-out in seconds. */
#define TSOCK_DEFAULT_TIMEOUT 600

/* Proxy settings of a socket (allocated zeroed by SetProxy, owned by the TSOCK). */
typedef struct TSock_Proxy {
    int type;                                   /* 0 none, 1 HTTP, 2 SOCKS4/4a, 3 SOCKS5, 4 telnet */
    char host[TSOCK_PROXY_HOST_SIZE];           /* proxy host name or dotted address */
    int port;                                   /* proxy port */
    char user[TSOCK_PROXY_USER_SIZE];           /* user name for the proxy */
    char pass[TSOCK_PROXY_PASS_SIZE];           /* password for the proxy */
    char exclude[TSOCK_PROXY_EXCLUDE_SIZE];     /* hosts reached without the proxy */
    char telnetCommand[TSOCK_PROXY_TELNET_SIZE]; /* command template of the telnet proxy */
    int loop;                                   /* nonzero: loopback names also use the proxy */
    int remoteDns;                              /* nonzero: the proxy resolves the destination */
} TSock_Proxy;

/* The local host's names and addresses. */
typedef struct LOCAL_IPS {
    char name[LOCAL_IPS_MAX][LOCAL_IPS_NAME_SIZE];
    int count;
} LOCAL_IPS;

#ifdef __cplusplus
extern "C" {
#endif

/* A listening IPv4 stream socket on host (NULL or empty: any local address) and port
 * (1 to 65535), backlog 4096. The descriptor, or -1. */
int GetListenSocket(const char* host, int port);
/* A listening local stream socket at path; a stale socket file there (one that refuses a
 * connection) is replaced, while a socket another process listens on, or any other kind of
 * file, makes it fail and stays, also one put at the path while the stale one is judged;
 * mode (nonzero) becomes the file's mode. The descriptor, or -1. */
int GetListenUnSocket(const char* path, unsigned int mode);
/* One accepted connection of a listening TCP or local socket; the descriptor, or -1. */
int GetAcceptSocket(int fd);
int GetAcceptUnSocket(int fd);
/* Peer and local addresses of fd. Every output is optional (NULL = not wanted); addresses
 * need TSOCK_ADDR_SIZE bytes, names TSOCK_NAME_SIZE. With a proxy of a nonzero type the
 * peer is the proxy host (port 0). Otherwise the peer address is the environment's
 * "REMOTE_ADDR" when it is set and fits, else the descriptor's peer. 0, or 2, 21 or 36
 * (also stored in *err when err is not NULL). */
int GetAddressEx(int fd, const TSock_Proxy* proxy, char* peerIp, char* peerName, int* peerPort,
                 char* localIp, char* localName, int* localPort, int* err);
/* True for 7 to 15 characters of digits and dots with exactly three dots. */
bool tsock_is_ip(const char* text);
/* Sleeps ms milliseconds (0 or less returns at once). */
void tsock_sleep(int ms);

/* The local-address list: "127.0.0.1", "localhost", "pipe", "ldapi", the host name and its
 * IPv4 addresses (at most LOCAL_IPS_MAX entries). */
void load_local_ips(LOCAL_IPS* list);
/* True when name is in the list (letter case ignored) or resolves to an address in it. */
bool is_local_host(const LOCAL_IPS* list, const char* name);
/* Does nothing: the record owns no memory. */
void free_local_ips(LOCAL_IPS* list);

/* Offset just behind the end of the first (possibly folded) line of data, or -1 when its
 * end is not yet in data. */
int tsock_get_line_end(const char* data, int len);
/* Encodes n = 1 to 3 bytes into 4 Base64 characters (padded with "="). */
void tsock_base64_encode_atom(const unsigned char* in, int n, char* out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include <mutex>

/* The module lock of the socket layer: the TLS and SASL library loaders take it around
 * their one-time loading. */
class _tsock_lock_sec {
public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }

private:
    std::mutex m_;
};
extern _tsock_lock_sec tsock_lock;

/* OpenSSL's connection object (the library is loaded at run time by the TLS layer). */
typedef struct ssl_st SSL;
/* The TLS connection information record of the TLS layer. */
struct SSL_CONNECT_INFO;

class TSOCK {
public:
    int fd;                          /* descriptor; -1 when not connected */
    uint64_t bytesSent;              /* bytes sent by successful writes */
    uint64_t bytesReceived;          /* bytes received by successful reads (not peeks) */
    char* proxyError;                /* TSOCK_PROXY_ERROR_SIZE bytes, allocated by SetProxy */
    uint64_t lastErrno;              /* C library error number of the last I/O or failed call */
    char* sslError;                  /* TLS error text (TLS layer) */
    SSL_CONNECT_INFO* sslInfo;       /* TLS connection information (TLS layer) */
    uint64_t bytesWritten;           /* sum of the lengths of completed WriteData calls */
    bufchain_tag readQueue;          /* received bytes not yet handed out */
    int timeOut;                     /* I/O time-out in seconds */
    int lastCode;                    /* result of the last operation */
    char* reportText;                /* TSOCK_REPORT_SIZE bytes of EReport */
    int status;                      /* per-socket abort flag (read and written atomically) */
    TSock_Proxy* proxy;              /* proxy settings, NULL when none */
    int inProxy;                     /* 1 while connecting to the proxy host itself */
    int proxyState;                  /* state of the proxy negotiation */
    int sockType;                    /* 1 stream, 2 datagram */
    bool useSSL;                     /* reads, peeks and writes go through ssl */
    SSL* ssl;                        /* the TLS connection object */

    /* Process-wide abort flag: set by GlobalAbort, never cleared (read atomically). */
    static int GlobalStatus;

    TSOCK();
    /* Disconnects, empties the queue and frees the texts, the proxy record and the TLS
     * state (ssl_free). */
    ~TSOCK();
    TSOCK(const TSOCK&) = delete;
    TSOCK& operator=(const TSOCK&) = delete;

    /* Nonzero: datagram sockets; zero: stream sockets. */
    void SetTypeIP(int udp);
    /* The I/O time-out in seconds; 0 or less is ignored. */
    void SetTOut(int seconds);
    /* type 0 changes nothing and returns 0; a type outside 0..4 or an empty host returns 24,
     * as does a text longer than its TSock_Proxy field (nothing is changed then). user,
     * pass, exclude and telnetCommand replace earlier values only when non-empty; an empty one
     * keeps the earlier value only for the same host and port, so another proxy starts without
     * them (one proxy's password never goes to another, nor its exclude list past it). */
    int SetProxy(int type, const char* host, int port, const char* user, const char* pass,
                 const char* exclude, int remoteDns, int loop, const char* telnetCommand);

    /* TCP (or UDP) connect, through the proxy when one is set and host is not excluded.
     * timeoutSec above 0 also becomes timeOut; 0 or less waits timeOut seconds. Every
     * connect first ends the connection before: a new connection starts plain (no TLS)
     * with an empty read-ahead queue. Through a proxy, one deadline of that time covers the
     * connect and the whole negotiation. */
    int Connect(const char* host, unsigned short port, int timeoutSec);
    /* The same with the port as decimal text (above 65535: 3). */
    int Connect(const char* host, const char* port, int timeoutSec);
    /* Stream connect to a local socket path (never through the proxy; a path too long for
     * the socket address: 3). */
    int Connect(const char* socketPath, int timeoutSec);
    /* Abrupt close (TLS close notification first); the queue and TLS state stay. */
    void Disconnect();
    /* Graceful close: shut the sending side, drain until the peer closes, close. The drain
     * ends after 64 KiB or min(timeOut, 5) seconds at the most (lastCode 34 or 7). */
    void Shutdown();

    /* Reads *len bytes (exact 1) or up to *len bytes (exact 0; *len receives the count),
     * from the read-ahead queue first. In each read call (also ReadLine and GetTL) timeOut
     * seconds is the longest wait for the next bytes; a peer that drips them is cut off (7)
     * once they fall behind 4 KiB a second, counted from the call's start plus timeOut. A
     * read under an operation's clock that has passed ends with 7 (the connection dropped)
     * even when its bytes are already queued or waiting. */
    int ReadData(unsigned char* buf, long* len, int exact);
    /* Looks at bytes without consuming them: through the queue when queued (waiting until it
     * holds *len bytes, exact or not), else straight from the descriptor. The whole call
     * waits at most timeoutMs (0: timeOut seconds, through the queue as a read waits); a
     * time-out (7) keeps the connection and the bytes that came. */
    int PeekData(unsigned char* buf, long* len, int exact, int timeoutMs, bool queued);
    /* One line ending at LF or NUL, without trailing CR and LF; out holds max + 1 bytes.
     * A line longer than max returns 34 and stays queued. */
    int ReadLine(char* out, int max);
    /* Tag and total size of the next BER element, consuming nothing. Length octets over
     * four and the indefinite form return 34. */
    int GetTL(unsigned char* tag, long* total);
    /* Writes all len bytes. timeOut seconds is the longest wait for the peer to take more,
     * and a peer that takes them below 4 KiB a second (after the first timeOut) is cut
     * off; a time-out (7) drops the connection. */
    int WriteData(const unsigned char* buf, long len);

    /* Stops this socket's waits (another thread may call it); cleared by the next Connect. */
    void Abort();
    /* Stops every socket of the process for good. */
    static void GlobalAbort();
    bool isAborted();
    static bool isGlobalAborted();
    bool IsConnected();
    bool isConnectEx();
    /* "TSOCK : Error = <lastCode> : <system text of errno> \r\n" in reportText. */
    char* EReport();

    /* GetAddressEx with this socket's proxy and lastCode as the error field. */
    int getAddress(int fd, char* peerIp, char* peerName);
    int getAddressEx(int fd, char* peerIp, char* peerName, int* peerPort, char* localIp,
                     char* localName, int* localPort);
    int getListenSocket(const char* host, const char* port);
    int getListenUnSocket(const char* path);
    int getAcceptSocket(int fd);
    int getAcceptUnSocket(int fd);

    /* Proxy negotiation. ConnectFromProxy connects to the proxy and asks it for a tunnel to
     * host and port: 0, the proxy connect's code, 30 unknown type, 31 request not written
     * (or a host the request cannot carry), 32 refused or bad reply (text in proxyError),
     * or a read code. A failed negotiation closes the proxy connection. */
    int ConnectFromProxy(const char* host, unsigned short port, int timeoutSec);
    /* True when host is reached directly, without the proxy. */
    bool is_exclude(const char* host);
    /* The negotiators: called once to send the first message and again after every arrival
     * of bytes in readQueue; 0 tunnel ready, 1 failed (text in proxyError), -1 more bytes
     * needed. Each consumes only its proxy's reply from readQueue. */
    int proxy_http(const char* host, unsigned short port);
    int proxy_socks4(const char* host, unsigned short port);
    int proxy_socks5(const char* host, unsigned short port);
    int proxy_telnet(const char* host, unsigned short port);
    /* The telnet command made from proxy->telnetCommand; a new text the caller frees with
     * free(). */
    char* format_telnet_command(const char* host, int port);

    /* TLS layer: client and server handshake on the connected descriptor with a context of
     * the TLS layer (refused, 48 or 49, while readQueue holds bytes read in clear), and the
     * end of the TLS session (frees ssl, sslError and sslInfo). */
    int ssl_connect(void* ctx);
    int ssl_accept(void* ctx);
    void ssl_free();

private:
    /* The read engine: every read of the class goes through it. */
    int read_data_ex(unsigned char* buf, long* len, int exact);
    int peek_data_ex(unsigned char* buf, long* len, int exact, int timeoutMs);
};

#endif /* __cplusplus */

#endif
