// Opening a received message with every signature checked: the archive API steps in their
// order, the first failure closing the handle and leaving its detail code behind.
#include "carch_composite.h"
#include "zelto_startup.h"

namespace {

// Ends a failed open: the detail code kept, the handle closed, the caller's handle cleared.
int give_up(void** ph, int code) {
    CArchSmpLastError = CArchLastError(*ph);
    CArchClose(*ph);
    *ph = nullptr;
    return code;
}

}  // namespace

extern "C" int OpenCArchSignInfoEx(void** ph, char* fname, char* container, char* myDN, char* storeHost,
                                   int storePort, char* proxy, int validTime, unsigned int flags, void* nodeSession,
                                   SignData** out, int* count) {
    if (!ph) {
        CArchSmpLastError = 0;
        return CARCH_ERR_PARAMS;
    }
    *ph = nullptr;
    int type = 0;
    int rc = CArchOpen(ph, &type, fname);
    if (rc != CARCH_OK) {
        *ph = nullptr;
        CArchSmpLastError = CArchLastError(nullptr);
        return rc;
    }
    if (!(type & 2)) return give_up(ph, CARCH_ERR_NOT_SIGNED);
    if (proxy && proxy[0] && (rc = CArchSetParam(*ph, CARCH_PARAM_STORE_PROXY, proxy, 0, 0)) != CARCH_OK)
        return give_up(ph, rc);
    if (nodeSession && (rc = CArchSetParam(*ph, CARCH_PARAM_NODE_STORE, nodeSession, 8, 0)) != CARCH_OK)
        return give_up(ph, rc);
    // Not examined: without a store the certificates the message carries and the cache serve.
    CArchSetStore(*ph, storeHost, storePort, validTime);
    int incCert = static_cast<int>(flags);
    if ((rc = CArchSetParam(*ph, CARCH_PARAM_INC_CERT, &incCert, 4, 0)) != CARCH_OK) return give_up(ph, rc);
    if ((rc = CArchInitCrypt(*ph, container, myDN)) != CARCH_OK) return give_up(ph, rc);
    char ref[33];
    if ((rc = CArchGetReferens(*ph, ref)) != CARCH_OK) return give_up(ph, rc);
    if ((rc = CArchGetSignInfo(*ph, out, count)) != CARCH_OK) return give_up(ph, rc);
    return CARCH_OK;
}

extern "C" int OpenCArchSignInfo(void** ph, char* fname, char* container, char* myDN, char* storeHost,
                                 int storePort, char* proxy, int validTime, unsigned int flags, SignData** out,
                                 int* count) {
    return OpenCArchSignInfoEx(ph, fname, container, myDN, storeHost, storePort, proxy, validTime, flags, nullptr,
                               out, count);
}

extern "C" int CloseCArchSignInfo(void* h) { return h ? CArchClose(h) : CARCH_OK; }
