/* SASL sessions over a SASL library with the Cyrus SASL programming interface, loaded at
 * run time under the name "lib-sasl-x.so.1.0" so that processes without SASL binds never
 * need it.
 *
 * getSaslLib(dir, out) picks the file: dir + "/lib-sasl-x.so.1.0" when dir is given and
 * holds it, else "/Halvek/lib/lib-sasl-x.so.1.0" when that exists, else the bare name for
 * the dynamic loader's search path; out holds at least SASL_LIB_PATH_MAX bytes.
 * LoadSASL(path) binds the library once per process: 0 bound (also when an earlier call
 * bound it; the path is then not looked at), 1 the file cannot be opened, else the code of
 * the first missing function (sasl_version 2, sasl_dispose 7, sasl_client_init 14 ...
 * sasl_decode64 35). A failed binding leaves the library closed, so the next call tries
 * again. Threads that bind at the same time open the library once.
 *
 * TSASL is one client or server session. Its results are SASL codes: 0 done, 1 continue,
 * negative failures (-7 library not loadable or a socket address unreadable, -12 a step
 * before initialisation). Step output points into the library's buffer, or into `work` in
 * Base64 mode, and stays valid until the next step or clear(). The mechanism NTLM is called
 * "GSS-SPNEGO" on the LDAP wire (`wireMech`), both ways.
 *
 * Mechanism plugins come from the plugin folder of this build, never from the current
 * folder. The process-wide SASL initialisation gets callbacks that outlive every session;
 * each session hands its own table (context = the session) to its connection. Secrets
 * handed to the library are wiped and freed when the session ends. */
#ifndef ZELTO_TSASL_H
#define ZELTO_TSASL_H

#define SASL_LIB_NAME "lib-sasl-x.so.1.0"
#define SASL_LIB_PATH_MAX 4096

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of the bound SASL library; NULL while not bound. */
extern void* InstSASL;

const char* getSaslLib(char* dir, char* out);
int LoadSASL(char* path);

/* One row of a SASL callback table: a callback id, its function, its context. */
typedef struct TSASL_CALLBACK {
    unsigned long id;
    int (*proc)(void);
    void* context;
} TSASL_CALLBACK;

#ifdef __cplusplus
}

struct sasl_conn;
struct sasl_secret;
struct propctx;
struct sockaddr;
struct TSaslSecrets;

/* The callbacks of the session tables (ctx is the TSASL). */
int sasl_log(void* ctx, int level, const char* msg);
int getpath(void* ctx, const char** path);
int simple(void* ctx, int id, const char** result, unsigned int* len);
int getsecret(sasl_conn* conn, void* ctx, int id, sasl_secret** secret);
int sgetsecret(sasl_conn* conn, void* ctx, int id, sasl_secret** secret);
int get_opt(void* ctx, const char* plugin, const char* option, const char** result, unsigned int* len);
int canon_user(sasl_conn* conn, void* ctx, const char* in, unsigned int inLen, unsigned int flags,
               const char* realm, char* out, unsigned int outMax, unsigned int* outLen);
/* Called the way the library calls its password-check callback: user (NUL-terminated, as
 * the library qualifies it: "user@realm") and the password of passLen bytes. */
int check_pass(sasl_conn* conn, void* ctx, const char* user, const char* pass, unsigned int passLen,
               propctx* props);
int set_pass(sasl_conn* conn, void* ctx, const char* user, const char* pass, unsigned int passLen,
             propctx* props, unsigned int flags);
int free_mem(void* ctx, void* ptr);

/* The 8-row client and 9-row server tables; sessions copy them with themselves as context. */
extern const TSASL_CALLBACK cmain_callbacks[8];
extern const TSASL_CALLBACK smain_callbacks[9];

class TSASL {
public:
    TSASL();
    ~TSASL();
    TSASL(const TSASL&) = delete;
    TSASL& operator=(const TSASL&) = delete;

    int CInit(char* libDir, char* mech, char* service, char* serverFqdn, int base64, int sockfd, char* user,
              char* password);
    int CStart(unsigned char** out, long* outLen);
    int CNext(unsigned char* in, long inLen, unsigned char** out, long* outLen);
    int SInit(char* libDir, char* appName, char* service, char* serverFqdn, char* realm, int flags, int base64,
              int sockfd);
    int SStart(char* mech, unsigned char* in, long inLen, unsigned char** out, long* outLen);
    int SNext(unsigned char* in, long inLen, unsigned char** out, long* outLen);

    void SetNtlmVer(int version) { ntlmVersion = version; }
    void SetCheckPassFunc(void* ctx, int (*fn)(void*, char*, char*));
    void SetGetPassFunc(void* ctx, int (*fn)(void*, char*, char*));
    void SetLogFunc(void* ctx, int (*fn)(void*, int, char*));
    void SetAuthSrv(char* text);
    /* Ends the session: disposes the connection, wipes and frees its secrets and texts. */
    void clear();

    char* pluginPath;
    char* user;
    char* authName;
    char* password;
    char* wireMech;
    int (*checkPassFunc)(void* ctx, char* user, char* password);
    int (*getPassFunc)(void* ctx, char* user, char* passwordOut);
    int (*logFunc)(void* ctx, int level, char* text);
    void* checkPassCtx;
    void* getPassCtx;
    void* logCtx;
    const char* implName;
    int implVersion;
    char* authServer;
    int ntlmVersion;
    sasl_conn* conn;
    TSASL_CALLBACK* clientCallbacks;
    TSASL_CALLBACK* serverCallbacks;
    char* libMech;
    char* service;
    char* localIpPort;
    char* remoteIpPort;
    char* serverFqdn;
    int clientReady;
    int serverReady;
    int base64;
    unsigned char* work;
    /* Secret records handed to the library during this session (wiped by clear). */
    TSaslSecrets* secrets;

    /* Keeps a secret record for the session; false when the list cannot grow. */
    bool keepSecret(sasl_secret* secret);

private:
    int init_param(char* libDir, char* mech, char* service, char* serverFqdn, int base64, int sockfd, char* user,
                   char* password, bool clientSide);
    int cstep(int next, unsigned char* in, long inLen, unsigned char** out, long* outLen);
    int sstep(int next, char* mech, unsigned char* in, long inLen, unsigned char** out, long* outLen);
    int getnamei(sockaddr* addr, char* ip, unsigned long ipMax, char* port, unsigned long portMax);
    int decodeInput(unsigned char*& in, long& inLen);
    int handOut(int rc, const char* data, unsigned int len, unsigned char** out, long* outLen);
};

#endif /* __cplusplus */

#endif
