// The exchange functions on an open handle: callback, listing, directory, parameters, state.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "foundation/paths/confined_dir.h"
#include "vnode_codes.h"
#include "vnodes.h"

using namespace zelto::exchange;

namespace {

// A writable empty name for list items whose node has no name or is missing, so no item name is
// ever null.
char kNoName[] = "";

bool has_priority_key(const char* keys) { return keys && std::strpbrk(keys, "Pp"); }

VcListItem item_of(const VNode* v) {
    VcListItem it{};
    // kind is 0 for a directory and 1 for anything else. The wider node fields are cut to 32 bits.
    it.kind = S_ISDIR(v->mode) ? 0 : 1;
    it.name = v->name ? v->name : kNoName;
    it.size = static_cast<uint32_t>(v->size);
    it.mtime = static_cast<uint32_t>(v->mtime);
    it.mode = static_cast<uint32_t>(v->mode);
    it.nlink = static_cast<uint32_t>(v->nlink);
    it.priority = static_cast<uint32_t>(v->priority);
    return it;
}

// The names a server handle may enter: the handle opened on the desktop only desktop
// folders, the others the two message folders and the way back between them.
bool dir_allowed(const PIPE_STRUCT* p, const char* dir) {
    // Only the nine-character prefix is compared, so any name that starts with $DESKTOP$ is
    // allowed.
    if (p->serverDir == VC_DIR_DESKTOP) return std::strncmp(dir, "$DESKTOP$", 9) == 0;
    return !std::strcmp(dir, "..") || !std::strcmp(dir, "dwn") || !std::strcmp(dir, "upl");
}

int set_repeat_dir(PIPE_STRUCT* p, const char* dir, int interval) {
    if (!dir[0] || interval == 0) return 0;  // the repeat check stays as it is
    struct stat st;
    // The handle's own folder cannot be its repeat folder: a repeated message would be moved
    // onto itself, that is, removed from the store folder.
    if (interval < 0 || !fits(dir, VC_PATH_SIZE) || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) ||
        zelto::same_folder(dir, p->location) || check_create_file(const_cast<char*>(dir)) != 0)
        return VC_ERR_PARAM;
    copy_text(p->repeatDir, dir, VC_PATH_SIZE);
    p->repeatInterval = interval;
    return 0;
}

}  // namespace

extern "C" {

int vcRegCallback(void* h, void* context, vc_progress_fn progress) {
    VC_TRACE("vcRegCallback [%08X]:  cont=%08X", trace_id(h), trace_id(context));
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcRegCallback", h, nullptr, VC_ERR_HANDLE);
    // detail is cleared at the start of every call on a valid handle, so vcGetLastError reports
    // only what the latest call left.
    p->detail = 0;
    p->context = context;
    p->progress = progress;
    return finish("vcRegCallback", h, p, 0);
}

int vcList(void* h, char* sortkeys, VcListItem** items, int* n) {
    VC_TRACE("vcList [%08X]", trace_id(h));
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcList", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    if (is_aborted(p)) return finish("vcList", h, p, VC_ERR_ABORTED);
    TVNodes* store = p->store;
    // Any P or p in sortkeys selects list mode 3, otherwise mode 1. The same keys then order the
    // nodes in Sort.
    const int rc = store->List(has_priority_key(sortkeys) ? 3 : 1);
    if (rc != 0) return finish("vcList", h, p, store_failure(p, rc, VC_ERR_LIST));
    // The array from the previous call is freed only after a listing succeeds, so an array handed
    // out earlier stays valid until then.
    std::free(p->items);
    p->items = nullptr;
    if (items) *items = nullptr;
    if (n) *n = 0;
    // An empty store returns success with *items null and *n 0.
    if (store->count <= 0 || !store->list) return finish("vcList", h, p, 0);

    store->Sort(sortkeys);
    auto* array = static_cast<VcListItem*>(std::calloc(static_cast<size_t>(store->count), sizeof(VcListItem)));
    if (!array) {
        p->detail = VN_ERR_ALLOC;
        return finish("vcList", h, p, VC_ERR_LIST);
    }
    for (int i = 0; i < store->count; ++i)
        if (store->list[i]) array[i] = item_of(store->list[i]);
        else array[i].name = kNoName;
    p->items = array;
    if (items) *items = array;
    if (n) *n = store->count;
    if (p->remote) refresh_connection(p);
    return finish("vcList", h, p, 0);
}

int vcChangeDir(void* h, char* dir) {
    VC_TRACE("vcChangeDir [%08X]", trace_id(h));
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcChangeDir", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    if (is_aborted(p)) return finish("vcChangeDir", h, p, VC_ERR_ABORTED);
    // Only remote handles change directory. A local handle, an empty name, or a name that
    // dir_allowed refuses gives VC_ERR_CHDIR, with VN_ERR_ACCESS as the detail.
    if (!p->remote || !dir || !*dir || !dir_allowed(p, dir)) {
        p->detail = VN_ERR_ACCESS;
        return finish("vcChangeDir", h, p, VC_ERR_CHDIR);
    }
    const int rc = remote_change_dir(p, dir);
    if (rc != 0) return finish("vcChangeDir", h, p, store_failure(p, rc, VC_ERR_LIST));
    return finish("vcChangeDir", h, p, 0);
}

int vcSetParam(void* h, int param, void* value, int ivalue, int reserved) {
    VC_TRACE("vcSetParam [%08X]:  dwParam=%d", trace_id(h), param);
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcSetParam", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    // value is required even for parameters with no local effect, because a remote handle forwards
    // it.
    if (!value) return finish("vcSetParam", h, p, VC_ERR_PARAM);
    int rc = 0;
    switch (param) {
    case 3:
        p->validTime = *static_cast<int*>(value);
        break;
    case 10:
        p->includeCert = *static_cast<int*>(value);
        break;
    case 12:
        // A socket takes no time-out of 0 or less: refused rather than left unapplied.
        if (*static_cast<int*>(value) <= 0) {
            rc = VC_ERR_PARAM;
            break;
        }
        p->storeTimeOut = *static_cast<int*>(value);
        break;
    case 14:
        // A repeat folder can be set only on a local handle, and ivalue carries its interval.
        rc = p->remote ? VC_ERR_PARAM : set_repeat_dir(p, static_cast<const char*>(value), ivalue);
        break;
    // These parameters are accepted with nothing stored locally; on a remote handle they reach the
    // server through remote_set_param.
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        break;
    default:
        rc = VC_ERR_PARAM;
    }
    // Only a parameter accepted locally is forwarded, so a refused one never reaches the server.
    if (rc == 0 && p->remote) rc = remote_set_param(p, param, value);
    return finish("vcSetParam", h, p, rc);
}

int vcIsRemote(void* h) {
    VC_TRACE("vcIsRemote [%08X]", trace_id(h));
    PIPE_STRUCT* p = lookup(h);
    // A handle that is not registered counts as local and gives 0.
    return finish("vcIsRemote", h, p, p && p->remote ? 1 : 0);
}

int vcGetLastError(void* h) {
    // A null handle reads the process-wide last error. A registered handle gives its detail, and
    // an unknown one gives VC_ERR_HANDLE itself.
    if (!h) return __atomic_load_n(&vcLastError, __ATOMIC_SEQ_CST);
    PIPE_STRUCT* p = lookup(h);
    return p ? p->detail : VC_ERR_HANDLE;
}

}  // extern "C"
