// Run-time binding of the SASL library: the library file's location and the 12 functions.
#include "net/sasl/sasl_binding.h"

#include "tsock.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#ifndef ZELTO_SASL_PLUGIN_DIR
// Default plugin folder, replaceable at build time; defaultPluginPath returns it.
#define ZELTO_SASL_PLUGIN_DIR "/usr/lib/sasl2"
#endif

extern "C" {
// Set to the dlopen handle only after all twelve required functions are stored, so a non-NULL
// value means every kSlots pointer is set.
void* InstSASL = nullptr;
}

sasl_version_fn sasl_version = nullptr;
sasl_dispose_fn sasl_dispose = nullptr;
sasl_client_init_fn sasl_client_init = nullptr;
sasl_client_new_fn sasl_client_new = nullptr;
sasl_client_start_fn sasl_client_start = nullptr;
sasl_client_step_fn sasl_client_step = nullptr;
sasl_server_init_fn sasl_server_init = nullptr;
sasl_server_new_fn sasl_server_new = nullptr;
sasl_server_start_fn sasl_server_start = nullptr;
sasl_server_step_fn sasl_server_step = nullptr;
sasl_encode64_fn sasl_encode64 = nullptr;
sasl_decode64_fn sasl_decode64 = nullptr;

namespace zelto::sasl {

// Optional entry points, looked up after the required ones and left NULL when the library lacks
// them; they never make loading fail.
sasl_getprop_fn getprop = nullptr;
sasl_auxprop_getctx_fn auxpropContext = nullptr;
prop_set_fn propSet = nullptr;
void* auxpropAddPlugin = nullptr;

const char* defaultPluginPath() { return ZELTO_SASL_PLUGIN_DIR; }

namespace {

// The installation root's library folder, the second place the library is looked for.
constexpr const char kFixedDir[] = "/Halvek/lib";

// One symbol to bind: its exported name, where its address is stored, and the code LoadSASL
// returns when the symbol is missing.
struct Slot {
    const char* name;
    void** pointer;
    int code;
};

template <typename T>
void** slotOf(T& fn) {
    return reinterpret_cast<void**>(&fn);
}

const Slot kSlots[] = {
    {"sasl_version", slotOf(sasl_version), 2},           {"sasl_dispose", slotOf(sasl_dispose), 7},
    {"sasl_client_init", slotOf(sasl_client_init), 14},   {"sasl_client_new", slotOf(sasl_client_new), 15},
    {"sasl_client_start", slotOf(sasl_client_start), 16}, {"sasl_client_step", slotOf(sasl_client_step), 17},
    {"sasl_server_init", slotOf(sasl_server_init), 18},   {"sasl_server_new", slotOf(sasl_server_new), 19},
    {"sasl_server_start", slotOf(sasl_server_start), 20}, {"sasl_server_step", slotOf(sasl_server_step), 21},
    {"sasl_encode64", slotOf(sasl_encode64), 34},         {"sasl_decode64", slotOf(sasl_decode64), 35},
};
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == 12, "twelve bound functions");

const Slot kOptional[] = {
    {"sasl_getprop", slotOf(getprop), 0},
    {"sasl_auxprop_getctx", slotOf(auxpropContext), 0},
    {"prop_set", slotOf(propSet), 0},
    {"sasl_auxprop_add_plugin", &auxpropAddPlugin, 0},
};

// Holds the socket layer's module lock for one loading.
class TsockLockHold {
public:
    TsockLockHold() { tsock_lock.enter(); }
    ~TsockLockHold() { tsock_lock.leave(); }
    TsockLockHold(const TsockLockHold&) = delete;
    TsockLockHold& operator=(const TsockLockHold&) = delete;
};

// The acquire load pairs with the release store in LoadSASL, so a thread that sees the handle also
// sees every function pointer stored before it.
void* boundHandle() { return __atomic_load_n(&InstSASL, __ATOMIC_ACQUIRE); }

bool isFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// out = dir + "/" + name; false when it does not fit.
bool joinPath(const char* dir, size_t dirLen, char* out) {
    // %.*s copies only dirLen bytes of dir, which drops a trailing slash without changing dir; a
    // result of SASL_LIB_PATH_MAX characters or more was cut short.
    const int n = std::snprintf(out, SASL_LIB_PATH_MAX, "%.*s%c%s", static_cast<int>(dirLen), dir, '/', SASL_LIB_NAME);
    return n > 0 && n < SASL_LIB_PATH_MAX;
}

void clearSlots() {
    for (const auto& s : kSlots) *s.pointer = nullptr;
    for (const auto& s : kOptional) *s.pointer = nullptr;
}

}  // namespace
}  // namespace zelto::sasl

// Tries dir first, then kFixedDir, taking the first path naming a file that is not a folder;
// otherwise out gets the bare library name with no folder. out must hold SASL_LIB_PATH_MAX bytes.
extern "C" const char* getSaslLib(char* dir, char* out) {
    using namespace zelto::sasl;
    if (dir && *dir) {
        size_t len = std::strlen(dir);
        if (dir[len - 1] == '/') --len;
        if (joinPath(dir, len, out) && isFile(out)) return out;
    }
    if (joinPath(kFixedDir, sizeof kFixedDir - 1, out) && isFile(out)) return out;
    std::memcpy(out, SASL_LIB_NAME, sizeof SASL_LIB_NAME);
    return out;
}

extern "C" int LoadSASL(char* path) {
    using namespace zelto::sasl;
    // Checked twice: the first test skips the lock once bound, and the second, under the lock,
    // catches a load that finished while this thread waited.
    if (boundHandle()) return 0;
    TsockLockHold hold;
    if (boundHandle()) return 0;  // bound by a thread this one waited for
    if (!path) return 1;
    void* handle = dlopen(path, RTLD_LAZY);
    if (!handle) return 1;
    for (const auto& s : kSlots) {
        void* fn = dlsym(handle, s.name);
        if (!fn) {
            // A missing required symbol undoes every pointer stored so far and closes the library,
            // returning that symbol's code; for example, 16 when sasl_client_start is absent.
            clearSlots();
            dlclose(handle);
            return s.code;
        }
        *s.pointer = fn;
    }
    for (const auto& s : kOptional) *s.pointer = dlsym(handle, s.name);
    // Published last, after every pointer is stored.
    __atomic_store_n(&InstSASL, handle, __ATOMIC_RELEASE);
    return 0;
}
