// The provider's last error number, for the wrapper's context or asked without one.
#include "crypto/provider/kcsp_steps.h"
#include "tscsp.h"

using zelto::kcsp_steps::last_error;

unsigned int TSCSP::CSPLastError() {
    uint32_t e = 0;
    return last_error(hProv_, &e) ? e : 0;
}

extern "C" int GetCPLastError(void) {
    uint32_t e = 0;
    return last_error(0, &e) ? static_cast<int>(e) : -1;
}

extern "C" int GetLastErrCSP(KCSP_HANDLE hProv) {
    uint32_t e = 0;
    if (last_error(hProv, &e) || last_error(0, &e)) return static_cast<int>(e);
    return -1;
}

extern "C" int GetLastErrorCSP(KCSP_HANDLE hProv) { return GetLastErrCSP(hProv); }
