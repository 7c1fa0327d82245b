// TSASL: one SASL client or server session over the bound library.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "net/sasl/sasl_binding.h"
#include "net/sasl/sasl_userdb.h"
#include "foundation/runtime/secure_wipe.h"

using namespace zelto::sasl;

// Keeps every secret record that handSecret gave the library for this session, so that clear can
// wipe and free them after the connection that may still point at them is gone.
struct TSaslSecrets {
    std::vector<sasl_secret*> records;
};

namespace {

// Returns a malloc'd copy owned by the caller and released with free; a null text stays null, so
// optional fields can be copied without a check.
char* dupText(const char* s) { return s ? strdup(s) : nullptr; }

// Nulls the pointer after freeing it, which lets clear run any number of times: init_param calls
// it, and so does the destructor.
void freeText(char*& p) {
    std::free(p);
    p = nullptr;
}

// Builds a per-session copy of one of the static tables and sets this session as the context of
// each row that has a function, so the callbacks can recover the TSASL from their context. The
// terminating row, whose proc is null, keeps a null context. The caller owns the array and frees
// it with delete[]; the row counts 8 and 9 passed by the constructor match cmain_callbacks and
// smain_callbacks.
TSASL_CALLBACK* copyTable(const TSASL_CALLBACK* table, size_t rows, TSASL* self) {
    auto* copy = new TSASL_CALLBACK[rows];
    for (size_t i = 0; i < rows; ++i) {
        copy[i] = table[i];
        copy[i].context = table[i].proc ? self : nullptr;
    }
    return copy;
}

// Texts the library takes for an address that has no "address;port" form.
const char* addressOrNull(const char* text) { return (text && std::strcmp(text, "unknown") != 0) ? text : nullptr; }

// Lengths arrive as long but the library takes unsigned, so a negative length or one above
// UINT_MAX is refused instead of being truncated.
bool fitsUnsigned(long n) { return n >= 0 && static_cast<unsigned long>(n) <= UINT_MAX; }

}  // namespace

// The callback tables are built once here and live until the destructor; clear never touches them.
// ntlmVersion starts at 2, so get_opt answers "y" to "ntlm_v2" unless it is changed.
TSASL::TSASL()
    : pluginPath(nullptr), user(nullptr), authName(nullptr), password(nullptr), wireMech(nullptr),
      checkPassFunc(nullptr), getPassFunc(nullptr), logFunc(nullptr), checkPassCtx(nullptr), getPassCtx(nullptr),
      logCtx(nullptr), implName(nullptr), implVersion(0), authServer(nullptr), ntlmVersion(2), conn(nullptr),
      clientCallbacks(copyTable(cmain_callbacks, 8, this)), serverCallbacks(copyTable(smain_callbacks, 9, this)),
      libMech(nullptr), service(nullptr), localIpPort(nullptr), remoteIpPort(nullptr), serverFqdn(nullptr),
      clientReady(0), serverReady(0), base64(0), work(nullptr), secrets(nullptr) {}

// clear runs first so the connection, which holds the per-session tables, is disposed before they
// are deleted. authServer is freed only here, so it outlives every re-initialisation; the records
// in secrets were already wiped by clear.
TSASL::~TSASL() {
    clear();
    delete[] clientCallbacks;
    delete[] serverCallbacks;
    std::free(authServer);
    delete secrets;
}

// Each context is stored beside its function and handed back as the function's first argument by
// the callbacks in sasl_callbacks.cpp.
void TSASL::SetCheckPassFunc(void* ctx, int (*fn)(void*, char*, char*)) {
    checkPassCtx = ctx;
    checkPassFunc = fn;
}

void TSASL::SetGetPassFunc(void* ctx, int (*fn)(void*, char*, char*)) {
    getPassCtx = ctx;
    getPassFunc = fn;
}

void TSASL::SetLogFunc(void* ctx, int (*fn)(void*, int, char*)) {
    logCtx = ctx;
    logFunc = fn;
}

// Copies the text and releases the previous copy; a null text clears the answer get_opt gives for
// "ntlm_server".
void TSASL::SetAuthSrv(char* text) {
    std::free(authServer);
    authServer = dupText(text);
}

// Creates the container on first use. Ownership of the record passes to the session only on true;
// on false handSecret wipes the record itself and reports -2.
bool TSASL::keepSecret(sasl_secret* secret) {
    try {
        if (!secrets) secrets = new TSaslSecrets;
        secrets->records.push_back(secret);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Resetting both ready flags makes cstep and sstep return kNotInit until the next successful CInit
// or SInit.
void TSASL::clear() {
    clientReady = 0;
    serverReady = 0;
    base64 = 0;
    // The connection goes first: its mechanism may still point at the secrets.
    if (conn && sasl_dispose) sasl_dispose(&conn);
    conn = nullptr;
    // The records are wiped and freed, but the container is kept for the next session; the
    // destructor deletes it.
    if (secrets) {
        for (sasl_secret* rec : secrets->records) {
            auto* s = reinterpret_cast<Secret*>(rec);
            zelto::secure_wipe(s->data, s->len);
            std::free(s);
        }
        secrets->records.clear();
    }
    freeText(pluginPath);
    zelto::wipe_free(password);
    password = nullptr;
    for (char** p : {&user, &authName, &wireMech, &libMech, &service, &localIpPort, &remoteIpPort, &serverFqdn})
        freeText(*p);
    std::free(work);
    work = nullptr;
    // implName was set by sasl_version and is only forgotten here, never freed.
    implName = nullptr;
    implVersion = 0;
}

// Writes the numeric address and port of an IPv4 or IPv6 socket address; any other family gives
// -1. snprintf returns the full length it needed, so a value of at least the buffer size means the
// text was cut, and that also gives -1.
int TSASL::getnamei(sockaddr* addr, char* ip, unsigned long ipMax, char* port, unsigned long portMax) {
    socklen_t len = 0;
    if (addr->sa_family == AF_INET)
        len = sizeof(sockaddr_in);
    else if (addr->sa_family == AF_INET6)
        len = sizeof(sockaddr_in6);
    else
        return -1;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(addr, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return -1;
    const int n1 = std::snprintf(ip, ipMax, "%s", host);
    const int n2 = std::snprintf(port, portMax, "%d", std::atoi(serv));
    if (n1 < 0 || static_cast<unsigned long>(n1) >= ipMax || n2 < 0 || static_cast<unsigned long>(n2) >= portMax)
        return -1;
    return 0;
}

// Starts from clear, so a failed re-initialisation leaves an empty session rather than the
// previous one. It returns kBadParam when the library does not load or the socket's addresses
// cannot be read.
int TSASL::init_param(char* libDir, char* mech, char* serviceName, char* fqdn, int useBase64, int sockfd,
                      char* userName, char* pass, bool clientSide) {
    clear();
    char path[SASL_LIB_PATH_MAX];
    if (LoadSASL(const_cast<char*>(getSaslLib(libDir, path))) != 0) return kBadParam;
    sasl_version(&implName, &implVersion);

    // "address;port" of both ends; an address of another form is "unknown".
    char ips[2][320], ports[2][32];
    sockaddr_storage ss[2];
    // Side 0 is the local end (getsockname) and side 1 the peer (getpeername). On a name failure
    // ips[side] becomes "unknown", so the fallback server name below is that text too.
    for (int side = 0; side < 2; ++side) {
        socklen_t sl = sizeof ss[side];
        auto* sa = reinterpret_cast<sockaddr*>(&ss[side]);
        const int rc = side == 0 ? getsockname(sockfd, sa, &sl) : getpeername(sockfd, sa, &sl);
        if (rc != 0) return kBadParam;
        std::string text = "unknown";
        if (getnamei(sa, ips[side], sizeof ips[side], ports[side], sizeof ports[side]) == 0)
            text = std::string(ips[side]) + ";" + ports[side];
        else
            std::strcpy(ips[side], "unknown");
        (side == 0 ? localIpPort : remoteIpPort) = dupText(text.c_str());
    }
    // The one given name serves both as the authorisation id and as the authentication id.
    if (userName) {
        user = dupText(userName);
        authName = dupText(userName);
    }
    if (pass) password = dupText(pass);
    if (serviceName) service = dupText(serviceName);
    // Without a given name a client names its peer and a server itself, by address: a
    // reverse lookup would let whoever controls the DNS choose the name.
    serverFqdn = dupText(fqdn ? fqdn : ips[clientSide ? 1 : 0]);
    base64 = useBase64;
    // NTLM is sent under the wire name GSS-SPNEGO, while the library is started with the name it
    // was given; sstep maps GSS-SPNEGO back to NTLM.
    if (mech) {
        libMech = dupText(mech);
        wireMech = dupText(std::strcmp(mech, "NTLM") == 0 ? "GSS-SPNEGO" : mech);
    }
    return kOk;
}

// Runs in this order: the session parameters, then the library's process-wide client
// initialisation with the static table, then the connection with the per-session table.
// clientReady is set only when all three succeed, and any library code is returned unchanged.
int TSASL::CInit(char* libDir, char* mech, char* serviceName, char* fqdn, int useBase64, int sockfd, char* userName,
                 char* pass) {
    int rc = init_param(libDir, mech, serviceName, fqdn, useBase64, sockfd, userName, pass, true);
    if (rc != kOk) return rc;
    rc = sasl_client_init(initClientCallbacks());
    if (rc != kOk) return rc;
    rc = sasl_client_new(service, serverFqdn, addressOrNull(localIpPort), addressOrNull(remoteIpPort),
                         clientCallbacks, 0, &conn);
    if (rc != kOk) return rc;
    clientReady = 1;
    return kOk;
}

int TSASL::SInit(char* libDir, char* appName, char* serviceName, char* fqdn, char* realm, int flags, int useBase64,
                 int sockfd) {
    int rc = init_param(libDir, nullptr, serviceName, fqdn, useBase64, sockfd, nullptr, nullptr, false);
    if (rc != kOk) return rc;
    rc = sasl_server_init(initServerCallbacks(), appName);
    if (rc != kOk) return rc;
    // Registration happens at most once per process and its result is not checked here; get_opt
    // names the plugin only when sessionUserDbReady is true.
    registerSessionUserDb(auxpropAddPlugin);
    // Without a realm, appName "mail" and serverFqdn "host" give "mail_users@host"; with no
    // appName the result is "sasl_users@host".
    std::string userRealm = realm ? realm : std::string(appName ? appName : "sasl") + "_users@" + serverFqdn;
    rc = sasl_server_new(service, serverFqdn, userRealm.c_str(), addressOrNull(localIpPort),
                         addressOrNull(remoteIpPort), serverCallbacks, static_cast<unsigned>(flags), &conn);
    if (rc != kOk) return rc;
    serverReady = 1;
    return kOk;
}

// Acts only in base64 mode with non-null input. The buffer has inLen+1 bytes because decoding
// never lengthens the data, leaving one spare byte. On success the input points into work, which
// stays valid until the next decode, encode or clear.
int TSASL::decodeInput(unsigned char*& in, long& inLen) {
    if (!base64 || !in) return kOk;
    if (!fitsUnsigned(inLen) || inLen == LONG_MAX) return kBadParam;
    auto* buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(inLen) + 1));
    if (!buf) return kNoMem;
    std::free(work);
    work = buf;
    unsigned n = 0;
    const int rc = sasl_decode64(reinterpret_cast<const char*>(in), static_cast<unsigned>(inLen),
                                 reinterpret_cast<char*>(work), static_cast<unsigned>(inLen) + 1, &n);
    if (rc != kOk) return rc;
    in = work;
    inLen = n;
    return kOk;
}

// Returns rc so that kContinue passes through. Without base64 the output is the library's own
// buffer. With base64, a 30-byte output gets (30+128)*2 = 316 bytes, more than the 40 encoded
// characters plus NUL. Replacing work frees the output handed back by the previous call.
int TSASL::handOut(int rc, const char* data, unsigned int len, unsigned char** out, long* outLen) {
    if (!base64) {
        *out = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
        *outLen = len;
        return rc;
    }
    const size_t size = (static_cast<size_t>(len) + 128) * 2;
    auto* buf = static_cast<unsigned char*>(std::malloc(size));
    if (!buf) return kNoMem;
    std::free(work);
    work = buf;
    unsigned n = 0;
    const int erc = sasl_encode64(data ? data : "", len, reinterpret_cast<char*>(work), static_cast<unsigned>(size), &n);
    if (erc != kOk) return erc;
    work[n] = 0;
    *out = work;
    *outLen = n;
    return rc;
}

// The first step starts the mechanism named at init and ignores the input; later steps decode the
// input first. The prompt argument is null, so answers come from the callbacks. Library failures
// other than kOk and kContinue return before out is set.
int TSASL::cstep(int next, unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    if (!clientReady) return kNotInit;
    if (!out || !outLen || !fitsUnsigned(inLen)) return kBadParam;
    const char* o = nullptr;
    unsigned ol = 0;
    int rc;
    if (!next) {
        const char* chosen = nullptr;
        rc = sasl_client_start(conn, libMech, nullptr, &o, &ol, &chosen);
    } else {
        rc = decodeInput(in, inLen);
        if (rc != kOk) return rc;
        rc = sasl_client_step(conn, reinterpret_cast<const char*>(in), static_cast<unsigned>(inLen), nullptr, &o, &ol);
    }
    if (rc != kOk && rc != kContinue) return rc;
    return handOut(rc, o, ol, out, outLen);
}

int TSASL::sstep(int next, char* mech, unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    if (!serverReady) return kNotInit;
    if (!out || !outLen || !fitsUnsigned(inLen)) return kBadParam;
    // Input is decoded for the first step as well, since a server start can carry the client's
    // initial response.
    int rc = decodeInput(in, inLen);
    if (rc != kOk) return rc;
    const char* o = nullptr;
    unsigned ol = 0;
    if (!next) {
        const char* libName = (mech && std::strcmp(mech, "GSS-SPNEGO") == 0) ? "NTLM" : mech;
        rc = sasl_server_start(conn, libName, reinterpret_cast<const char*>(in), static_cast<unsigned>(inLen), &o, &ol);
    } else {
        rc = sasl_server_step(conn, reinterpret_cast<const char*>(in), static_cast<unsigned>(inLen), &o, &ol);
    }
    if (rc != kOk && rc != kContinue) return rc;
    return handOut(rc, o, ol, out, outLen);
}

// These wrappers select the first or a later step; CStart sends no input and SNext passes no
// mechanism.
int TSASL::CStart(unsigned char** out, long* outLen) { return cstep(0, nullptr, 0, out, outLen); }
int TSASL::CNext(unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    return cstep(1, in, inLen, out, outLen);
}
int TSASL::SStart(char* mech, unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    return sstep(0, mech, in, inLen, out, outLen);
}
int TSASL::SNext(unsigned char* in, long inLen, unsigned char** out, long* outLen) {
    return sstep(1, nullptr, in, inLen, out, outLen);
}
