// Run-time binding of the provider library and its 25 entry points.
#include "kcsp_binding.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "foundation/provider/kcsp_loader.h"

extern "C" {
// Set by LoadKesraCSP only after all 25 entry points below are stored. Atomic acquire and release
// on it let a thread that sees it non-null also see those pointers.
void* hKcspLib = nullptr;

KCSP_CPAcquireContext_fn CPAcquireContext = nullptr;
KCSP_CPGetProvParam_fn CPGetProvParam = nullptr;
KCSP_CPReleaseContext_fn CPReleaseContext = nullptr;
KCSP_CPSetProvParam_fn CPSetProvParam = nullptr;
KCSP_CPDeriveKey_fn CPDeriveKey = nullptr;
KCSP_CPDestroyKey_fn CPDestroyKey = nullptr;
KCSP_CPDuplicateKey_fn CPDuplicateKey = nullptr;
KCSP_CPExportKey_fn CPExportKey = nullptr;
KCSP_CPGenKey_fn CPGenKey = nullptr;
KCSP_CPGenRandom_fn CPGenRandom = nullptr;
KCSP_CPGetKeyParam_fn CPGetKeyParam = nullptr;
KCSP_CPGetUserKey_fn CPGetUserKey = nullptr;
KCSP_CPImportKey_fn CPImportKey = nullptr;
KCSP_CPSetKeyParam_fn CPSetKeyParam = nullptr;
KCSP_CPDecrypt_fn CPDecrypt = nullptr;
KCSP_CPEncrypt_fn CPEncrypt = nullptr;
KCSP_CPCreateHash_fn CPCreateHash = nullptr;
KCSP_CPDestroyHash_fn CPDestroyHash = nullptr;
KCSP_CPDuplicateHash_fn CPDuplicateHash = nullptr;
KCSP_CPGetHashParam_fn CPGetHashParam = nullptr;
KCSP_CPHashData_fn CPHashData = nullptr;
KCSP_CPHashSessionKey_fn CPHashSessionKey = nullptr;
KCSP_CPSetHashParam_fn CPSetHashParam = nullptr;
KCSP_CPSignHash_fn CPSignHash = nullptr;
KCSP_CPVerifySignature_fn CPVerifySignature = nullptr;
}

namespace zelto::kcsp {
namespace {

// The default Loader passes straight to dlopen, dlsym and dlclose; SetLoader can put another in
// its place.
void* systemOpen(const char* path, int flags) { return dlopen(path, flags); }
void* systemSymbol(void* handle, const char* name) { return dlsym(handle, name); }
int systemClose(void* handle) { return dlclose(handle); }

const Loader kSystemLoader = {systemOpen, systemSymbol, systemClose};
// Every open, symbol lookup and close in this file goes through it; SetLoader(nullptr) restores
// the system loader.
const Loader* g_loader = &kSystemLoader;

// Serialises binding and unbinding; readers of a bound library only look at the handle.
std::mutex& bindMutex() {
    // A function-local static is built on first use, whatever the order of static initialisation.
    static std::mutex m;
    return m;
}

void* loadedHandle() { return __atomic_load_n(&hKcspLib, __ATOMIC_ACQUIRE); }
void publishHandle(void* h) { __atomic_store_n(&hKcspLib, h, __ATOMIC_RELEASE); }

// Slot order: the position in this table plus one is the slot number.
struct Slot {
    const char* name;
    void** pointer;
};

template <typename T>
void** slotOf(T& fn) {
    // Seen as void**, every function pointer takes dlsym's void* in one loop, whatever its type.
    return reinterpret_cast<void**>(&fn);
}

const Slot kSlots[] = {
    {"CPAcquireContext", slotOf(CPAcquireContext)}, {"CPGetProvParam", slotOf(CPGetProvParam)},
    {"CPReleaseContext", slotOf(CPReleaseContext)}, {"CPSetProvParam", slotOf(CPSetProvParam)},
    {"CPDeriveKey", slotOf(CPDeriveKey)},           {"CPDestroyKey", slotOf(CPDestroyKey)},
    {"CPDuplicateKey", slotOf(CPDuplicateKey)},     {"CPExportKey", slotOf(CPExportKey)},
    {"CPGenKey", slotOf(CPGenKey)},                 {"CPGenRandom", slotOf(CPGenRandom)},
    {"CPGetKeyParam", slotOf(CPGetKeyParam)},       {"CPGetUserKey", slotOf(CPGetUserKey)},
    {"CPImportKey", slotOf(CPImportKey)},           {"CPSetKeyParam", slotOf(CPSetKeyParam)},
    {"CPDecrypt", slotOf(CPDecrypt)},               {"CPEncrypt", slotOf(CPEncrypt)},
    {"CPCreateHash", slotOf(CPCreateHash)},         {"CPDestroyHash", slotOf(CPDestroyHash)},
    {"CPDuplicateHash", slotOf(CPDuplicateHash)},   {"CPGetHashParam", slotOf(CPGetHashParam)},
    {"CPHashData", slotOf(CPHashData)},             {"CPHashSessionKey", slotOf(CPHashSessionKey)},
    {"CPSetHashParam", slotOf(CPSetHashParam)},     {"CPSignHash", slotOf(CPSignHash)},
    {"CPVerifySignature", slotOf(CPVerifySignature)},
};
// Keeps this table in step with the count of 25 entry points.
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == 25, "the provider has 25 entry points");

}  // namespace

const Loader* SystemLoader() { return &kSystemLoader; }

void SetLoader(const Loader* loader) { g_loader = loader ? loader : &kSystemLoader; }

}  // namespace zelto::kcsp

using zelto::kcsp::g_loader;

// Copies the whole path with its terminating nul, so out must hold at least sizeof kPath bytes.
// The build flag chooses between the two library files.
extern "C" int GetKcspPath(char* out) {
#if ZELTO_THREAD_SAFE
    static const char kPath[] = "/lib64/libcpkesra_r.so.4.0";
#else
    static const char kPath[] = "/lib64/libcpkesra.so.4.0";
#endif
    std::memcpy(out, kPath, sizeof kPath);
    return 0;
}

extern "C" int GetKcspFancs(void* handle) {
    // 0 when every name resolves, else the slot number of the first missing one: a missing
    // CPGenKey, ninth in kSlots, gives 9, and the eight before it stay stored.
    int slot = 1;
    for (const auto& s : zelto::kcsp::kSlots) {
        void* fn = g_loader->symbol(handle, s.name);
        if (!fn) return slot;
        *s.pointer = fn;
        ++slot;
    }
    return 0;
}

extern "C" int LoadKesraCSP(const char* path) {
    // Once a handle is published, calls return without taking the lock.
    if (zelto::kcsp::loadedHandle()) return 0;
    std::lock_guard<std::mutex> lock(zelto::kcsp::bindMutex());
    // Another thread may have bound while this one waited.
    if (zelto::kcsp::loadedHandle()) return 0;

    char buffer[KCSP_PATH_BUFFER];
    if (path && *path) {
        size_t n = std::strlen(path);
        if (n >= sizeof buffer) return -2;  // refused rather than cut into another path
        std::memcpy(buffer, path, n + 1);
    } else {
        // A null or empty path takes the built-in one.
        GetKcspPath(buffer);
    }
    void* handle = g_loader->open(buffer, RTLD_LAZY);
    if (!handle) return -2;
    int missing = GetKcspFancs(handle);
    // The library is closed and the handle stays null, so a later call tries again; the caller
    // gets the missing slot's number.
    if (missing) {
        g_loader->close(handle);
        return missing;
    }
    // Published last, so the lock-free check above never sees a handle whose entry points are
    // still unset.
    zelto::kcsp::publishHandle(handle);
    return 0;
}

extern "C" void FreeKesraCSP(void) {
    std::lock_guard<std::mutex> lock(zelto::kcsp::bindMutex());
    void* handle = zelto::kcsp::loadedHandle();
    if (!handle) return;
    // Cleared before the close, so a concurrent LoadKesraCSP cannot return 0 for a library being
    // closed.
    zelto::kcsp::publishHandle(nullptr);
    g_loader->close(handle);
}
