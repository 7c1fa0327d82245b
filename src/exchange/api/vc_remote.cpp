// Handles on a message server: the open with its login, the connection information, the
// abort from another thread, directory changes and the session's settings.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "archive/api/trace_mask.h"
#include "debug_trace.h"
#include "foundation/runtime/secure_wipe.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "tauth.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "textutil.h"
#include "tsock.h"
#include "tsvnodes.h"

namespace zelto::exchange {
namespace {

TSVNodes* server_of(PIPE_STRUCT* p) { return static_cast<TSVNodes*>(p->store); }

const char* text_or_empty(const char* s) { return s ? s : ""; }

// The directory a handle enters at its open; NULL for none.
const char* open_dir(int dirtype) {
    switch (dirtype) {
    case VC_DIR_RECEIVE: return "dwn";
    case VC_DIR_SENT: return "upl";
    case VC_DIR_DESKTOP: return "$DESKTOP$";
    default: return nullptr;
    }
}

}  // namespace

void refresh_connection(PIPE_STRUCT* p) {
    TSOCK* sock = server_of(p)->sock;
    if (!sock) return;
    p->sockFd = sock->fd;
    p->sentBytes = sock->bytesSent;
    p->receivedBytes = sock->bytesReceived;
}

void remote_abort(PIPE_STRUCT* p) {
    TSVNodes* server = server_of(p);
    if (server && server->sock) server->sock->Abort();
    const int fd = handle_of(p)->abortFd;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void remote_drop(PIPE_STRUCT* p) { server_of(p)->Abandon(0); }

int remote_change_dir(PIPE_STRUCT* p, char* dir) { return server_of(p)->ChangeDir(dir); }

TAUTH* remote_session(PIPE_STRUCT* p) { return p->remote ? server_of(p)->auth : nullptr; }

int remote_enter(PIPE_STRUCT* p, int from, const char* dir, int to) {
    if (p->serverDir != from) return 0;
    int rc = server_of(p)->ChangeDir(const_cast<char*>(".."));
    if (rc == 0) rc = server_of(p)->ChangeDir(const_cast<char*>(dir));
    if (rc == 0) p->serverDir = to;
    return rc;
}

int remote_set_param(PIPE_STRUCT* p, int param, void* value) {
    TAUTH* auth = server_of(p)->auth;
    if (!auth) return 0;
    char* text = static_cast<char*>(value);
    switch (param) {
    case 1:
        // The receive's signer check asks the store set last, as the session does.
        if (!store_fits(text, 0)) return VC_ERR_PARAM;
        auth->SetStoreURL(text);
        copy_text(p->storeHost, text, VC_PATH_SIZE);
        p->storePort = 0;
        break;
    case 2: {
        if (!*text) break;
        if (!fits(text, VC_PATH_SIZE)) return VC_ERR_PARAM;
        // A proxy the session's store refuses leaves it without any connection, and the
        // signer check of a receive with none either: nothing goes around the proxy named.
        auth->SetStoreProxy(text);
        const int refused = auth->cmsSigned->store->ProxyError();
        handle_of(p)->proxyRefused = refused != 0;
        if (refused) {
            p->detail = refused;
            return VC_ERR_PARAM;
        }
        copy_text(p->proxyUrl, text, VC_PATH_SIZE);
        break;
    }
    case 3:
        auth->SetStoreVTime(*static_cast<int*>(value));
        break;
    case 10:
        auth->UseIncCert((*static_cast<int*>(value) & 1) != 0);
        break;
    case 12:
        if (auth->cmsSigned && auth->cmsSigned->store) auth->cmsSigned->store->SetTimeOut(*static_cast<int*>(value));
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace zelto::exchange

using namespace zelto::exchange;

namespace {

// The connection information kept at the open: descriptor, counters and the peer's address
// (the host text when the address cannot be read).
void take_connection(PIPE_STRUCT* p, const char* host) {
    refresh_connection(p);
    TSOCK* sock = server_of(p)->sock;
    if (!sock || sock->fd < 0 || sock->getAddress(sock->fd, p->peerIp, p->peerName) != 0) {
        copy_text(p->peerIp, host, sizeof p->peerIp);
        copy_text(p->peerName, host, sizeof p->peerName);
    }
    if (sock && sock->fd >= 0) handle_of(p)->abortFd = ::fcntl(sock->fd, F_DUPFD_CLOEXEC, 0);
}

int fail_open(PIPE_STRUCT* p, int lastError, int code) {
    set_last_error(lastError);
    free_handle(p);  // the store's socket is closed without a farewell
    return finish("vcOpenRemote", p, nullptr, code);
}

}  // namespace

extern "C" int vcOpenRemote(void** ph, char* host, char* port, char* prof, char* mydn, int dirtype, int timeout,
                            int idle, char* reply, char* store_host, int store_port, int valid_time, int proxy_type,
                            char* proxy_host, int proxy_port, char* proxy_user, char* proxy_pass,
                            char* proxy_exclude) {
    if (!registry() || !ph) return finish("vcOpenRemote", nullptr, nullptr, VC_ERR_HANDLE);
    // Texts the handle keeps must fit their fields whole: a cut DN or container name would
    // log in as someone else, and a proxy without its URL would leave the receives' signer
    // checks (which take the handle's proxy URL) to reach the directory around the proxy.
    char proxyUrl[PROXY_URL_SIZE];
    proxy2url(proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, proxy_exclude, proxyUrl);
    const bool proxyNamed = proxy_type >= PROXY_TYPE_HTTP && proxy_type <= PROXY_TYPE_TELNET && proxy_host && *proxy_host;
    const bool proxyFits = !proxyNamed || proxyUrl[0];
    zelto::secure_wipe(proxyUrl, sizeof proxyUrl);
    if (!fits(prof, VC_PATH_SIZE) || !fits(mydn, VC_DN_SIZE) || !store_fits(store_host, store_port) || !proxyFits) {
        set_last_error(0);
        return finish("vcOpenRemote", nullptr, nullptr, VC_ERR_PARAM);
    }
    V_InitCRC32();
    PIPE_STRUCT* p = new_handle(1);
    auto* server = p ? new (std::nothrow) TSVNodes : nullptr;
    if (!server) {
        free_handle(p);
        set_last_error(VN_ERR_ALLOC);
        return finish("vcOpenRemote", nullptr, nullptr, VC_ERR_CONNECT + VN_ERR_ALLOC);
    }
    p->store = server;
    p->serverDir = dirtype;
    // A store host given without a port is the whole store URL, which may carry a password:
    // it is masked as the archive API's trace masks it.
    VC_TRACE("vcOpenRemote [%08X]:  host=%s, port=%s, prof=%s, mydn=%s, timeout=%d/%d, store=%s/%d, valid_time=%d",
             trace_id(p), text_or_empty(host), text_or_empty(port), text_or_empty(prof), text_or_empty(mydn), timeout,
             idle, zelto::masked_store_host(text_or_empty(store_host), store_port).c_str(), store_port, valid_time);
    // The password never reaches the trace: a fixed mask stands in its place.
    VC_TRACE("                      proxy: type=%d, server=%s/%d, login=%s/%s, exclude_list=%s %s%s%s%s", proxy_type,
             text_or_empty(proxy_host), proxy_port, text_or_empty(proxy_user), "********",
             text_or_empty(proxy_exclude), "", "", "", "");
    VC_TRACE("                      type = %d", dirtype);

    copy_text(p->storeHost, store_host, VC_PATH_SIZE);
    p->storePort = store_port;
    p->validTime = valid_time;
    server->SetStore(p->storeHost, store_port, valid_time);
    copy_text(p->mydn, mydn, VC_DN_SIZE);
    copy_text(p->prof, prof, VC_PATH_SIZE);
    proxy2url(proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass, proxy_exclude, p->proxyUrl);

    char none[1] = "";
    VC_TRACE("vcOpenRemote [%08X]:  Connect() >>", trace_id(p));
    const int rc = server->Connect(host ? host : none, port ? port : none, p->prof, p->mydn, timeout, idle,
                                   p->serverId, proxy_type, proxy_host, proxy_port, proxy_user, proxy_pass,
                                   proxy_exclude);
    VC_TRACE("vcOpenRemote [%08X]:  Connect() << code=%d cpe=%d", trace_id(p), rc, server->GetLastCPError());
    if (rc != 0) return fail_open(p, rc, VC_ERR_CONNECT + rc);

    VC_TRACE("vcOpenRemote [%08X]:  Set monitor() >>", trace_id(p));
    take_connection(p, text_or_empty(host));
    VC_TRACE("vcOpenRemote [%08X]:  Set monitor() <<", trace_id(p));
    if (reply) copy_text(reply, p->serverId, VC_DN_SIZE);

    if (const char* dir = open_dir(dirtype)) {
        VC_TRACE("vcOpenRemote [%08X]:  ChangeDir() <<", trace_id(p));
        const int cd = server->ChangeDir(const_cast<char*>(dir));
        VC_TRACE("vcOpenRemote [%08X]:  ChangeDir() << code=%d", trace_id(p), cd);
        if (cd != 0) return fail_open(p, cd, VC_ERR_CHDIR);
    }
    const int reg = register_handle(p, ph);
    return finish("vcOpenRemote", p, reg == 0 ? p : nullptr, reg);
}
