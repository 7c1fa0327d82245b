// The exchange handle: allocation, release, registry lookup and the exit trace line.
#include "exchange/api/vc_handle.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "carch_api.h"
#include "debug_trace.h"
#include "foundation/runtime/secure_wipe.h"
#include "hlist.h"
#include "tcms_simple.h"
#include "vnode_codes.h"
#include "vnodes.h"
#include "zelto_startup.h"

// The process-wide last error, written through set_last_error and read by vcGetLastError, always
// with sequentially consistent atomics.
int vcLastError = 0;

namespace zelto::exchange {

const char* trace_dir = nullptr;
const char* const kTraceFile = "vclient_debug.txt";

THList* registry() { return vhlist; }

PIPE_STRUCT* lookup(void* h) {
    THList* list = registry();
    // A pointer counts as a handle only while the registry holds it. Before start-up the registry
    // is null and every lookup fails.
    if (!h || !list || !list->exist(h)) return nullptr;
    return static_cast<PIPE_STRUCT*>(h);
}

void set_last_error(int code) { __atomic_store_n(&vcLastError, code, __ATOMIC_SEQ_CST); }

PIPE_STRUCT* new_handle(int remote) {
    // The nothrow form turns running out of memory into a null return rather than an exception
    // across the C interface. Value-initialising the record zeroes its fields, so only the
    // non-zero defaults are set below.
    auto* h = new (std::nothrow) VcHandle{};
    if (!h) return nullptr;
    // -1 marks a descriptor that is not open; free_handle closes abortFd only when it is 0 or
    // more.
    h->abortFd = -1;
    h->closing = false;
    h->proxyRefused = false;
    PIPE_STRUCT* p = &h->pipe;
    p->remote = remote;
    p->sockFd = -1;
    p->confBuffer = static_cast<unsigned char*>(std::calloc(1, VC_CONF_SIZE));
    p->confSize = VC_CONF_SIZE;
    p->parser = new (std::nothrow) TCMSSIMPLE;
    if (!p->confBuffer || !p->parser) {
        // free_handle also takes a half-built handle, because free and delete accept the null
        // members left by a failed allocation.
        free_handle(p);
        return nullptr;
    }
    return p;
}

void free_handle(PIPE_STRUCT* p) {
    if (!p) return;
    std::free(p->envCopy);
    std::free(p->signCopy);
    std::free(p->confBuffer);
    std::free(p->items);
    delete p->store;
    delete p->parser;
    VcHandle* h = handle_of(p);
    if (h->abortFd >= 0) ::close(h->abortFd);
    // The proxy URL holds the proxy password, and a store URL may carry one.
    zelto::secure_wipe(p->proxyUrl, sizeof p->proxyUrl);
    zelto::secure_wipe(p->storeHost, sizeof p->storeHost);
    delete h;
}

void copy_text(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return;
    // strnlen stops at size - 1, so there is always room for the terminator. Copying "abcdef" into
    // size 4 gives "abc".
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Fits when the length is below size, leaving room for the terminator: size 4 takes "abc" but not
// "abcd".
bool fits(const char* src, size_t size) { return !src || strnlen(src, size) < size; }

bool store_fits(const char* host, int port) {
    if (!fits(host, VC_PATH_SIZE)) return false;
    const size_t n = host ? std::strlen(host) : 0;
    // "ldap://host:port" as the signer check's archive handle makes it (CArchSetStore).
    return (port ? n + std::strlen("ldap://:") + std::to_string(port).size() : n) <= CARCH_STORE_URL_MAX;
}

int finish(const char* name, void* h, const PIPE_STRUCT* p, int code) {
    // Without a handle the detail is 0, so a bad-handle exit never reads an unregistered record.
    return finish_detail(name, h, p ? p->detail : 0, code);
}

int finish_detail(const char* name, void* h, int detail, int code) {
#if defined(ZELTO_DEBUG_TRACE) && ZELTO_DEBUG_TRACE
    return returnz(trace_dir, kTraceFile, name, h, code, detail);
#else
    (void)name;
    (void)h;
    (void)detail;
    return code;
#endif
}

}  // namespace zelto::exchange
