/* TSVNodes: the node store of a message server. The same operations as the local directory
 * store, carried out over the server's line protocol: a login with the user's key container
 * (greeting, USER, PASS, ACCT, SITE IDLE), then commands and replies protected by the running
 * MACs of the session's TAUTH. Node contents travel raw after SEND and SIZE.
 *
 * Results are 0 or a code of vnode_codes.h (121 to 144), a code the server put into a
 * negative reply, or a TAUTH code. Every send or receive failure drops the connection; later
 * operations answer VN_ERR_NOT_CONNECTED until the next Connect.
 *
 * One object serves one connection on one thread; only the owned socket's Abort may be
 * called from another thread. */
#ifndef ZELTO_TSVNODES_H
#define ZELTO_TSVNODES_H

#include "vnode_codes.h"
#include "vnodes.h"

/* Longest reply line the store reads, without its terminator. */
#define SVN_MAX_REPLY 4095
/* Size of the serial and version texts. */
#define SVN_TEXT_SIZE 128
/* What one listing may hold, after its first line. Lines (refused ones included): the count
 * the first line announces plus SVN_LIST_SPARE_LINES. Bytes: SVN_LIST_LINE_BYTES for each
 * line allowed (the longest listing line with its end; each line counts its length plus one).
 * Whatever the server announces, no listing holds more than SVN_LIST_MAX_LINES lines and
 * SVN_LIST_MAX_BYTES bytes, far above any folder a server keeps. */
#define SVN_LIST_SPARE_LINES 256
#define SVN_LIST_LINE_BYTES 512
#define SVN_LIST_MAX_LINES 16777216
#define SVN_LIST_MAX_BYTES ((unsigned long long)SVN_LIST_MAX_LINES * SVN_LIST_LINE_BYTES)
/* The largest certificate node read from a server. */
#define SVN_CERT_NODE_MAX VN_CERT_NODE_MAX

#ifdef __cplusplus

#include <cstddef>
#include <cstdint>

class TAUTH;
class TSOCK;

namespace zelto::listing {
class ListingClock;
}

class TSVNodes : public TVNodes {
public:
    TSVNodes();
    /* Closes an open node and frees the listing; the socket is closed without a farewell. */
    ~TSVNodes() override;

    /* The local-path form: -1, nothing happens. */
    int Connect(char* location) override;
    /* The login: timeout 1..1800 and idle 60..3600 seconds (else 121); prof is the key
     * container, mydn the user's DN; out (at least SVN_MAX_REPLY + 1 bytes) receives the
     * server's identity. proxy_type 0 connects directly; any other type puts the server
     * connection and the session's certificate store through the proxy, or answers 130
     * before any connection when either cannot take it (a type outside 1..4, an empty host,
     * a user or password of 128 characters or more, a proxy URL (proxy2url) that would not
     * fit PROXY_URL_SIZE). */
    int Connect(char* host, char* port, char* prof, char* mydn, int timeout, int idle, char* out, int proxy_type,
                char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass, char* proxy_exclude) override;
    /* DisconnectEx(0, 1). */
    int Disconnect() override;
    /* When connected: "DONE" (with code when it is not 0), protected when protect is set, and
     * its reply read alike (result ignored); then the socket is closed. Always 0. */
    int DisconnectEx(int code, int protect);
    int ChangeDir(char* dir);
    /* Mode 1 (LIST V) or 3 (LIST P, falling back to LIST V when refused). Lines are read up
     * to the empty one; lines the listing parser refuses are skipped; the array grows with the
     * lines that come. The time-out is the longest wait for the server's next bytes, and a
     * listing whose bytes come slower than the socket's floor rate ends as well
     * (VN_ERR_TIMEOUT). More lines or bytes than the bounds above allow
     * (VN_ERR_RESPONSE_SIZE), a time-out, or memory that runs out midway (VN_ERR_ALLOC) drop
     * the connection; the entries read so far stay in list. */
    int List(int mode) override;
    int Sort(char* keys) override;
    /* Read: *size on entry is the size asked for (0 = all) and on return the node's size.
     * Write: *size is the number of bytes that will follow. A read whose size the server
     * does not give as a number (VN_ERR_READ), or a certificate node ("$$Certificate$$...")
     * above SVN_CERT_NODE_MAX bytes (VN_ERR_RESPONSE_SIZE), drops the connection.
     * VN_OPEN_RDWR, which the protocol cannot serve, is refused (VN_ERR_ACCESS) unsent. */
    int OpenNode(char* name, unsigned long* size, int flags) override;
    /* After a write that moved data, reads the server's final reply; the node is closed
     * whatever that reply says, and a negative one is the result. */
    int CloseNode() override;
    int DelNode(char* name) override;
    int RenameNode(char* from, char* to) override;
    int LseekNode(unsigned long offset) override;
    int ReadBlock(unsigned char* buf, unsigned long len) override;
    int WriteBlock(unsigned char* buf, unsigned long len) override;
    /* Does nothing: 0. */
    int SetAttr(char* name, unsigned long mode, unsigned long mtime) override;
    /* NOOP and its reply: true when both succeed. */
    bool isConnect() override;
    int GetLastCPError() override;
    int ListFree() override;

    /* The session's certificate store: "ldap://host:port" when port is not 0, else host as
     * the whole URL; validTime is the cache validity in seconds. */
    void SetStore(char* host, int port, int validTime);
    /* The CA from the key container, or from DER bytes; the CRL from a URL or DER bytes. */
    int SetCA(char* container);
    int SetCA(unsigned char* der, unsigned long len);
    int SetCRL(char* url);
    int SetCRL(unsigned char* der, unsigned long len);
    /* Text appended to the USER line (at most 127 characters; NULL clears it). */
    void SetVersion(char* text);
    /* Ends the connection at once, without a farewell, for a session whose two sides are out
     * of step (a transfer left half done, a hostile reply): the socket is closed with what it
     * had read ahead, no node stays open, and later operations answer VN_ERR_NOT_CONNECTED
     * until the next Connect. Returns code. */
    int Abandon(int code);

    int openState;   /* -1 no node open, 0 opened, 1 data moved */
    int openFlags;
    TAUTH* auth;     /* owned */
    TSOCK* sock;     /* owned */
    int connected;
    int timeOut;
    int secure;
    uint64_t readSize;
    char exchangeSerial[SVN_TEXT_SIZE];
    char signatureSerial[SVN_TEXT_SIZE];
    char serverSerial[SVN_TEXT_SIZE];
    char version[SVN_TEXT_SIZE];

protected:
    /* The listing array grown to entries pointers (realloc); tests replace it. */
    virtual VNode** GrowList(VNode** array, size_t entries);

private:
    int sendComm(char* cmd, char* arg, int protect);
    int recvResp(char* reply, int check);
    int recvLine(char* line);
    int conv_error_sock(int code, int kind);
    int get_code_from_response(char const* reply);

    int login(char* mydn, int idle, char* out);
    int command(const char* cmd, const char* arg, int protect);
    int dropped(int code, int kind);
    int readListing(char* first);
    int listInto(int mode, bool* started);
    int addListed(const char* line, zelto::listing::ListingClock& clock);
    void releaseRetired(bool started);

    int listCapacity = 0;  /* entries list has room for */
    int retired = 0;       /* while List reads: list[count .. retired) hold the previous listing */
};

#endif /* __cplusplus */

#endif
