// Opening, closing and aborting exchange handles.
#include <mutex>

#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "foundation/paths/confined_dir.h"
#include "fvnodes.h"
#include "hlist.h"
#include "vnode_codes.h"
#include "vnodes.h"

using namespace zelto::exchange;

namespace zelto::exchange {

int register_handle(PIPE_STRUCT* p, void** ph) {
    THList* list = registry();
    if (!list || list->add(p) != 0) {
        set_last_error(VN_ERR_ALLOC);
        free_handle(p);
        return VC_ERR_CONNECT + VN_ERR_ALLOC;
    }
    *ph = p;
    return 0;
}

}  // namespace zelto::exchange

namespace {

// The handle for the one vcClose that ends it: registered and not taken by a vcClose on
// another thread already. Looked up and taken under the registry's lock, so that two closes
// of one handle never both go on to free it.
PIPE_STRUCT* claim_for_close(void* h) {
    THList* list = registry();
    if (!list || !h) return nullptr;
    std::lock_guard<THList> hold(*list);
    if (!list->exist(h)) return nullptr;
    VcHandle* v = handle_of(static_cast<PIPE_STRUCT*>(h));
    if (v->closing) return nullptr;
    v->closing = true;
    return &v->pipe;
}

}  // namespace

extern "C" {

int vcOpenLocal(void** ph, char* location) {
    if (!registry() || !ph) {
        VC_TRACE("vcOpenLocal [%08X]:  location=%s", 0u, location ? location : "");
        return finish("vcOpenLocal", nullptr, nullptr, VC_ERR_HANDLE);
    }
    // The handle keeps the location for the paths it makes later: one that does not fit is
    // refused rather than cut into another folder's name.
    if (!fits(location, VC_PATH_SIZE)) {
        set_last_error(0);
        return finish("vcOpenLocal", nullptr, nullptr, VC_ERR_PARAM);
    }
    PIPE_STRUCT* p = new_handle(0);
    if (!p) {
        set_last_error(VN_ERR_ALLOC);
        return finish("vcOpenLocal", nullptr, nullptr, VC_ERR_CONNECT + VN_ERR_ALLOC);
    }
    VC_TRACE("vcOpenLocal [%08X]:  location=%s", trace_id(p), location ? location : "");
    V_InitCRC32();
    copy_text(p->location, location, VC_PATH_SIZE);
    auto* store = new (std::nothrow) TFVNodes;
    p->store = store;
    const int rc = store ? store->Connect(location) : VN_ERR_ALLOC;
    if (rc != 0) {
        set_last_error(rc);
        free_handle(p);
        return finish("vcOpenLocal", p, nullptr, VC_ERR_CONNECT + rc);
    }
    const int reg = register_handle(p, ph);
    return finish("vcOpenLocal", p, reg == 0 ? p : nullptr, reg);
}

int vcClose(void* h) {
    VC_TRACE("vcClose [%08X]", trace_id(h));
    PIPE_STRUCT* p = claim_for_close(h);
    if (!p) return finish("vcClose", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    // The farewell runs while the handle is still registered, so that vcAbort from another
    // thread can end a close that hangs on the server.
    if (p->store && p->store->isConnect()) p->store->Disconnect();
    char repeatDir[VC_PATH_SIZE], location[VC_PATH_SIZE];
    copy_text(repeatDir, p->repeatDir, sizeof repeatDir);
    copy_text(location, p->location, sizeof location);
    const int interval = p->repeatInterval;
    const bool local = !p->remote;
    TVNodes* store = p->store;
    {
        // vcAbort looks the handle up and uses it, its store included, under this lock: the
        // store is taken from the handle here, and once the handle is out of the registry no
        // abort can reach the memory freed here.
        THList* list = registry();
        std::lock_guard<THList> hold(*list);
        p->store = nullptr;
        list->del(h);
        free_handle(p);
    }
    // The store goes last, outside the lock: closing a node left open may still wait for the
    // server, and no other thread can reach the store any more.
    delete store;
    // A repeat folder that has become the handle's own folder (a link retargeted) is not
    // cleared: its files are the received messages themselves.
    if (local && repeatDir[0] && interval && !zelto::same_folder(repeatDir, location))
        repeat_clear_path(repeatDir, interval);
    return finish("vcClose", h, nullptr, 0);
}

int vcAbort(void* h) {
    VC_TRACE("vcAbort [%08X]", trace_id(h));
    THList* list = registry();
    if (!list || !h) return finish("vcAbort", h, nullptr, VC_ERR_HANDLE);
    {
        // Lookup, flag and shutdown under the registry's lock: vcClose cannot free the handle
        // in between. The detail belongs to the owner's thread and is not touched here.
        std::lock_guard<THList> hold(*list);
        if (!list->exist(h)) return finish("vcAbort", h, nullptr, VC_ERR_HANDLE);
        auto* p = static_cast<PIPE_STRUCT*>(h);
        set_aborted(p);
        if (p->remote) remote_abort(p);
    }
    return finish("vcAbort", h, nullptr, 0);
}

}  // extern "C"
