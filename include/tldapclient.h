/* TLDAPCLIENT: the system's LDAPv3 client over one TSOCK: ldap:// (plain TCP), ldaps://
 * (TLS from the first byte), ldapi:// (a local socket; the URL's host is the socket path,
 * "/Halvek/var/ldapi.socket" without one), optionally through a proxy, with StartTLS on a
 * plain connection; simple and SASL binds.
 *
 * Simple bind: the URL's DN is the bind name and "user:password" the credentials (empty
 * without both), as the directory peers expect. SASL bind: the URL's third userinfo field
 * names the mechanism; the service is "ldap" (also for ldaps) and the server name is the
 * fourth userinfo field, else the URL host. When the server reports success while the
 * mechanism still expects the server's final data (mutual authentication), that data is
 * checked and must pass.
 *
 * Responses: message ids below the current request's are stale answers of earlier requests
 * (a Read stopped at a second entry, a search stopped early or abandoned) and are dropped,
 * their bytes counting as no progress of the call. While they keep up with the socket's floor
 * rate, the time they take is not counted against the answer awaited, for at most three
 * time-outs per answer, so the rest of an abandoned search does not cost the next answer its
 * time-out; a directory that sends nothing else ends the call (256) within about four
 * time-outs. A notice of disconnection (an extended response under
 * id 0) ends the call with its result code (80 for a success code) and drops the connection,
 * and any other message under id 0 is malformed (212) and drops it too; an element
 * that is not an LDAP message or is longer than 16 MiB disconnects (213, 218, 227), and so
 * does one of more elements than the larger of LDAPC_MIN_ELEMENT_BOUND and one per
 * LDAPC_ELEMENT_OCTETS of its octets (212). An empty message (30 00) is read whole and
 * refused as malformed (212), the connection kept; the length of an element always counts
 * its own header, so the size code 217 is never returned by a read. Paging with autoNext asks for each next page as
 * an exchange with a time-out of its own; pages that bring nothing are asked for at most 64 in a row, and none after
 * three time-outs within a call (256), and a page that brings nothing and repeats the cookie it was asked with is
 * refused (212); both end the connection. A result code that the server sends in the range of the client's own codes (below 0
 * or 200 to 314) is returned as 80 ("Server, other"); GetLastErrorNum gives the server's
 * value. Diagnostics of at most 255 bytes, up to 16 referral URIs of 1 to 259 bytes (further
 * ones are dropped). A URL port above 65535 is refused (205); a URL without a port uses 389
 * (ldap) or 636 (ldaps). A live connection takes a bind only of a URL of its host and port
 * (209 otherwise, nothing sent, the connection kept), and one without TLS takes no bind, simple
 * or SASL, of an ldaps URL (209).
 *
 * TLS: SetSSL makes the context every later connection uses (ldaps, StartTLS) and runs
 * StartTLS on a live plain connection; on a live TLS connection it still replaces the context
 * for later connections and answers 314, the session keeping the one it started with. A TLS
 * connection stopped by SetSockStatus is never replaced by a plain one within a bind: a bind
 * of a URL without TLS of its own closes it and answers 259 (the next bind connects afresh).
 *
 * Time-outs: the time-out (SetTimeOut) is the longest wait for the directory's next bytes.
 * Each call is one transfer on the socket whose bytes must also keep up with the socket's
 * floor rate once one time-out has passed since the client's latest step (a request sent,
 * or the wait for the next answer its protocol expects begun), so a directory that drips or stalls its answer
 * ends the call with 256 (the connection dropped) within about one time-out, while a large
 * answer on a slow link goes through. The connect, the TLS handshake and the writes are
 * bounded by their own time-outs and not counted as waits for an answer. */
#ifndef ZELTO_TLDAPCLIENT_H
#define ZELTO_TLDAPCLIENT_H

#include "ldap_client_codes.h"
#include "vldapclient.h"

#ifdef __cplusplus

#include <stdint.h>

class TASN1;
class TSOCK;
class TSASL;

#ifndef ZELTO_RESP_CONTROL_DEFINED
#define ZELTO_RESP_CONTROL_DEFINED
/* One control of the last response; the pointers point into the response tree. */
struct RESP_CONTROL {
    char* oid;
    unsigned char critical;
    unsigned char* value;
    long len;
};
#endif

#define LDAPI_DEFAULT_SOCKET "/Halvek/var/ldapi.socket"
#define LDAPC_MAX_REFERRALS 16
#define LDAPC_MAX_RESPONSE 16777215L
/* The elements a response may hold: this many, or one for every 16 octets of a larger
 * response, so that its tree stays within a small multiple of its size. */
#define LDAPC_MIN_ELEMENT_BOUND 65536L
#define LDAPC_ELEMENT_OCTETS 16L

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TLDAPCLIENT : public VLDAPCLIENT {
public:
    TLDAPCLIENT();
    ~TLDAPCLIENT();
    TLDAPCLIENT(const TLDAPCLIENT&) = delete;
    TLDAPCLIENT& operator=(const TLDAPCLIENT&) = delete;

    void Delete() override;
    int SetProxy(int type, char* host, int port, char* user, char* pass, char* exclude, int remoteDns, int loop,
                 char* telnetCommand) override;
    int SetProxy(char* url) override;
    void SetTimeOut(int seconds) override;
    void SetLibSASL(char* dir) override;
    void SetLogFunc(void (*fn)(char level, const char* format, ...)) override;
    int SetSSL(char* keyFile, char* certFile, char* caFile, char* caDir, int verify, int depth) override;
    int Bind(char* url) override;
    int BindMulti(char** urls, char* dn) override;
    int NoBind(char* url) override;
    int UnBind() override;
    int Read(char* dn, const char* attrs, bool typesOnly, unsigned char* filter, ATTR** out, int* count) override;
    int SearchStart(char* base, int scope, int deref, const char* attrs, bool typesOnly, unsigned char* filter,
                    int sizeLimit, int timeLimit) override;
    int SearchNext(ATTR** out, int* count) override;
    int Abandon() override;
    int SearchPagesStart(void** handle, char* base, int scope, int deref, const char* attrs, bool typesOnly,
                         unsigned char* filter, int sizeLimit, int timeLimit, int pageSize, int autoNext) override;
    int SearchPagesNext(void* handle, ATTR** out, int* count, int* finished, const char* attrs) override;
    int SearchPagesStop(void* handle) override;
    int Add(char* dn, ATTR* attrs, int count) override;
    int Del(char* dn) override;
    int Modify(char* dn, ATTR* attrs, int count) override;
    int Compare(char* dn, char* attr, unsigned char* value, long len) override;
    int Extension(char* oid, unsigned char* value, long len, char* outName, unsigned char** outValue,
                  long* outLen) override;
    int AddControlReqv(char* oid, bool critical, unsigned char* value, long len) override;
    int GetControlCount() override;
    int GetControlValue(int index, char** oid, bool* critical, unsigned char** value, long* len) override;
    int GetSchemaTime(char* out) override;
    int GetSchemaTime(long* out) override;
    int LoadSchema() override;
    int LoadSchema(unsigned char* der, long len) override;
    int SaveSchema(unsigned char* der, long* len) override;
    int ParseSchema(SCHEMA_STRUCT** out, int* code, char** errPos) override;
    int GetReferralCount() override;
    char* GetReferralURL(int index) override;
    int GetLastErrorNum() override;
    char* GetLastErrorStr() override;
    char* GetLastDN() override;
    const char* GetErrorString(int code, int reserved) override;
    char* GetErrorStrSSL() override;
    bool isConnect() override;
    void SetSockStatus() override;
    int GetSockNumber() override;
    int GetInfoSSL(SSL_CONNECT_INFO** out) override;
    int GetTransferBytes(unsigned long* sent, unsigned long* received) override;
    int GetResponse(unsigned char* der, unsigned long* len) override;
    int GetTimeOut() override;

    /* The relay from the SASL session's log to logFunc (level "I"). */
    static int sasllogf(void* ctx, int level, char* text);

    /* Helpers of the class that need no connection. my_strtok splits text like strtok_r:
     * leading delimiters skipped, the token cut with a zero byte, the rest kept in *save;
     * NULL when no token is left or save is NULL. write_buff gives path a new file (mode 0600
     * within the umask; a symbolic link under the name is replaced, never followed) holding
     * the len bytes: they are written aside in path's folder and renamed over the name once
     * whole, the file and its folder flushed to the disk: 0; 1 the file cannot be created or
     * named; 2 a short write (a full disk) or a failed flush. A call that fails or is killed at
     * any step leaves what stood under the name whole (a name the exclusive rename gave new
     * goes again when its folder flush fails; over an older file, or on a file system without
     * that rename, the name keeps the new, whole one). write_asn1 writes the
     * DER of a tree with write_buff (1 for a NULL tree). */
    static char* my_strtok(char* text, const char* delims, char** save);
    static int write_buff(char* path, unsigned char* data, long len);
    static int write_asn1(char* path, TASN1* tree);

    void (*logFunc)(char level, const char* format, ...);
    uint32_t msgId;
    int timeOut;
    int port;
    int isLdapi;
    char* host;
    char* saslDir;
    TASN1* request;
    TASN1* entry;
    TASN1* result;
    TASN1* controls;
    TASN1* schema;
    TSOCK* sock;
    TSASL* sasl;
    int schemaLoaded;
    SCHEMA_STRUCT* schemaInfo;
    unsigned char expectTag;
    unsigned char* saslCreds;
    long saslCredsLen;
    char* referrals[LDAPC_MAX_REFERRALS];
    int referralCount;
    int lastDnSize;
    char* lastDn;
    char diagnostic[256];
    int lastResult;
    RESP_CONTROL* respControls;
    int respControlCount;
    ATTR* attrs;
    int attrCount;
    int tlsState;
    void* sslCtx;

protected:
    int bind(char* url, int doBind);
    int bind_simple(char* hostName, int portNumber, char* dn, char* user, char* password, int doBind);
    int bind_start(char* hostName, int portNumber);
    int bind_next(char* mech, char* dn, unsigned char* creds, long credsLen);
    int bind_sasl(char* hostName, int portNumber, char* mech, char* serverName, char* dn, char* user,
                  char* password);
    int send_request(TASN1* tree);
    int recv_response(TASN1* tree);
    int asn1_to_buff(TASN1* tree, unsigned char** der, long* len);
    void clear_last_result();
    int conv_error_sock(int code, int kind);
    int conv_error_sasl(int code);

private:
    /* send_request for a request that holds credentials: its tree contents and its
     * encoding are wiped before they are freed. */
    int send_secret_request(TASN1* tree);
    int send_tree(TASN1* tree, bool secret);
    void empty_request(TASN1* tree, bool secret);
    /* Reads exactly n bytes under the call's clock; client codes. */
    int read_exact(unsigned char* buf, long n);
    int connect_to(char* hostName, int portNumber);
    int start_tls_on_socket();
    int read_element(TASN1* tree, bool* stale);
    /* Sends the request tree with the paging control of size and cookie. */
    int send_page_request(int size, unsigned char* cookie, long len);
    int parse_result(TASN1* tree, unsigned char opTag, int opCount);
    int parse_controls(TASN1* tree);
    /* The code of a notice of disconnection in tree; the connection is dropped. */
    int take_notice(TASN1* tree);
    void drop_connection();
    /* Closes, on the owner's thread, a connection that SetSockStatus stopped. */
    void close_if_aborted();
};
#pragma GCC diagnostic pop

#endif /* __cplusplus */

#endif
