// The provider's last error number, for the wrapper's context or asked without one.
#include "kcsp_binding.h"
#include "tscsp.h"

namespace {

bool askLastError(KCSP_HANDLE hProv, uint32_t* out) {
    // Without the loaded library or the resolved CPGetProvParam there is nothing to ask. Each
    // caller then falls back to its own value: 0 for CSPLastError, -1 for the C functions.
    if (!hKcspLib || !CPGetProvParam) return false;
    uint32_t e = 0, n = sizeof e;
    if (!CPGetProvParam(hProv, KCSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&e), &n, 0)) return false;
    *out = e;
    return true;
}

}  // namespace

unsigned int TSCSP::CSPLastError() {
    uint32_t e = 0;
    return askLastError(hProv_, &e) ? e : 0;
}

extern "C" int GetCPLastError(void) {
    uint32_t e = 0;
    return askLastError(0, &e) ? static_cast<int>(e) : -1;
}

extern "C" int GetLastErrCSP(KCSP_HANDLE hProv) {
    uint32_t e = 0;
    // The given context is asked first, then context 0. -1 comes back only when both asks fail.
    if (askLastError(hProv, &e) || askLastError(0, &e)) return static_cast<int>(e);
    return -1;
}

extern "C" int GetLastErrorCSP(KCSP_HANDLE hProv) { return GetLastErrCSP(hProv); }
