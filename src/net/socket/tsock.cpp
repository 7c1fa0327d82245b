// TSOCK: construction, settings, abort flags and the error report.
#include "tsock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/runtime/secure_wipe.h"

namespace {

// Copies text into a fixed field when it fits (with its NUL); false when it does not.
bool text_fits(const char* text, size_t size) { return std::strlen(text) < size; }

bool given(const char* text) { return text && *text; }

}  // namespace

TSOCK::TSOCK()
    : fd(-1), bytesSent(0), bytesReceived(0), proxyError(nullptr), lastErrno(0), sslError(nullptr),
      sslInfo(nullptr), bytesWritten(0), readQueue(), timeOut(TSOCK_DEFAULT_TIMEOUT), lastCode(0),
      reportText(nullptr), status(0), proxy(nullptr), inProxy(0), proxyState(0), sockType(1),
      useSSL(false), ssl(nullptr) {
    bufchain_init(&readQueue);
}

TSOCK::~TSOCK() {
    Disconnect();
    bufchain_clear(&readQueue);
    std::free(reportText);
    std::free(proxyError);
    if (proxy) zelto::secure_wipe(proxy, sizeof *proxy);  // the proxy password
    std::free(proxy);
    ssl_free();
}

void TSOCK::SetTypeIP(int udp) { sockType = udp ? 2 : 1; }

void TSOCK::SetTOut(int seconds) {
    if (seconds > 0) timeOut = seconds;
}

int TSOCK::SetProxy(int type, const char* host, int port, const char* user, const char* pass,
                    const char* exclude, int remoteDns, int loop, const char* telnetCommand) {
    if (type == TSOCK_PROXY_NONE) return 0;
    if (type < 0 || type > TSOCK_PROXY_TELNET || !given(host)) return TSOCK_ERR_PROXY_SETTINGS;
    // A text longer than its field is refused rather than cut: a cut host, password or
    // exclude list would silently mean something else.
    if (!text_fits(host, TSOCK_PROXY_HOST_SIZE) || (given(user) && !text_fits(user, TSOCK_PROXY_USER_SIZE)) ||
        (given(pass) && !text_fits(pass, TSOCK_PROXY_PASS_SIZE)) ||
        (given(exclude) && !text_fits(exclude, TSOCK_PROXY_EXCLUDE_SIZE)) ||
        (given(telnetCommand) && !text_fits(telnetCommand, TSOCK_PROXY_TELNET_SIZE)))
        return TSOCK_ERR_PROXY_SETTINGS;
    if (!proxyError) proxyError = static_cast<char*>(std::calloc(1, TSOCK_PROXY_ERROR_SIZE));
    if (!proxy) proxy = static_cast<TSock_Proxy*>(std::calloc(1, sizeof(TSock_Proxy)));
    if (!proxyError || !proxy) return TSOCK_ERR_PROXY_SETTINGS;
    // Empty texts keep the earlier values only for the same proxy: another host or port starts
    // without them, so that one proxy's user and password never go to another, nor its exclude
    // list lets destinations around the proxy named now.
    if (std::strcmp(proxy->host, host) != 0 || proxy->port != port) {
        zelto::secure_wipe(proxy->pass, sizeof proxy->pass);
        proxy->user[0] = '\0';
        proxy->exclude[0] = '\0';
        proxy->telnetCommand[0] = '\0';
    }
    proxy->type = type;
    std::strcpy(proxy->host, host);
    proxy->port = port;
    proxy->loop = loop;
    proxy->remoteDns = remoteDns;
    if (given(user)) std::strcpy(proxy->user, user);
    if (given(pass)) {
        // A shorter password leaves nothing of the one before behind it.
        zelto::secure_wipe(proxy->pass, sizeof proxy->pass);
        std::strcpy(proxy->pass, pass);
    }
    if (given(exclude)) std::strcpy(proxy->exclude, exclude);
    if (given(telnetCommand)) std::strcpy(proxy->telnetCommand, telnetCommand);
    return 0;
}

// The flags are plain ints in the layout; another thread sets them while the owner's loops
// test them, so every access is atomic.
void TSOCK::Abort() { __atomic_store_n(&status, 1, __ATOMIC_SEQ_CST); }
void TSOCK::GlobalAbort() { __atomic_store_n(&GlobalStatus, 1, __ATOMIC_SEQ_CST); }
bool TSOCK::isGlobalAborted() { return __atomic_load_n(&GlobalStatus, __ATOMIC_SEQ_CST) == 1; }
bool TSOCK::isAborted() { return __atomic_load_n(&status, __ATOMIC_SEQ_CST) == 1 || isGlobalAborted(); }

bool TSOCK::IsConnected() { return fd != -1; }
bool TSOCK::isConnectEx() { return fd != -1; }

char* TSOCK::EReport() {
    const int err = errno;
    if (!reportText) reportText = static_cast<char*>(std::calloc(1, TSOCK_REPORT_SIZE));
    if (!reportText) return nullptr;
    char text[256] = "";
    const char* msg = strerror_r(err, text, sizeof text);
    std::snprintf(reportText, TSOCK_REPORT_SIZE, "TSOCK : Error = %d : %s \r\n", lastCode, msg ? msg : "");
    return reportText;
}
