// Opening a received message with every signature checked: the archive API steps in their
// order, the first failure closing the handle and handing its detail code back.
#include <functional>

#include "archive/api/carch_detailed.h"
#include "archive/composite/composite_detailed.h"
#include "zelto_startup.h"

namespace zelto::archive {

void note_composite_error(int code) { __atomic_store_n(&CArchSmpLastError, code, __ATOMIC_SEQ_CST); }

namespace {

// Ends a failed open: the handle's detail code handed back, the handle closed, the caller's
// handle cleared.
int give_up(void** ph, int code, int* detail) {
    *detail = CArchLastError(*ph);
    CArchClose(*ph);
    *ph = nullptr;
    return code;
}

// The checks of open_sign_info on the archive that open opened into *ph.
int check_signers(void** ph, const std::function<int(int* type)>& open, char* container, char* myDN,
                  char* storeHost, int storePort, char* proxy, int validTime, unsigned int flags, void* nodeSession,
                  SignData** out, int* count, int* detail) {
    *detail = 0;
    if (!ph) return CARCH_ERR_PARAMS;
    *ph = nullptr;
    int type = 0;
    int rc = open(&type);
    if (rc != CARCH_OK) {
        *ph = nullptr;
        return rc;
    }
    if (!(type & 2)) return give_up(ph, CARCH_ERR_NOT_SIGNED, detail);
    if (proxy && proxy[0] && (rc = CArchSetParam(*ph, CARCH_PARAM_STORE_PROXY, proxy, 0, 0)) != CARCH_OK)
        return give_up(ph, rc, detail);
    if (nodeSession && (rc = CArchSetParam(*ph, CARCH_PARAM_NODE_STORE, nodeSession, 8, 0)) != CARCH_OK)
        return give_up(ph, rc, detail);
    // A store the handle cannot take would leave it asking the store client's default
    // directory, one the caller never named.
    if ((rc = CArchSetStore(*ph, storeHost, storePort, validTime)) != CARCH_OK) return give_up(ph, rc, detail);
    int incCert = static_cast<int>(flags);
    if ((rc = CArchSetParam(*ph, CARCH_PARAM_INC_CERT, &incCert, 4, 0)) != CARCH_OK) return give_up(ph, rc, detail);
    if ((rc = CArchInitCrypt(*ph, container, myDN)) != CARCH_OK) return give_up(ph, rc, detail);
    char ref[33];
    if ((rc = CArchGetReferens(*ph, ref)) != CARCH_OK) return give_up(ph, rc, detail);
    if ((rc = CArchGetSignInfo(*ph, out, count)) != CARCH_OK) return give_up(ph, rc, detail);
    return CARCH_OK;
}

}  // namespace

int open_sign_info(void** ph, char* fname, char* container, char* myDN, char* storeHost, int storePort, char* proxy,
                   int validTime, unsigned int flags, void* nodeSession, SignData** out, int* count, int* detail) {
    return check_signers(
        ph, [&](int* type) { return carch::open_archive(ph, type, fname, detail); }, container, myDN, storeHost,
        storePort, proxy, validTime, flags, nodeSession, out, count, detail);
}

int open_sign_info_at(void** ph, int desc, char* fname, char* container, char* myDN, char* storeHost, int storePort,
                      char* proxy, int validTime, unsigned int flags, void* nodeSession, SignData** out, int* count,
                      int* detail) {
    return check_signers(
        ph, [&](int* type) { return carch::open_archive_at(ph, type, desc, fname, detail); }, container, myDN,
        storeHost, storePort, proxy, validTime, flags, nodeSession, out, count, detail);
}

}  // namespace zelto::archive

extern "C" int OpenCArchSignInfoEx(void** ph, char* fname, char* container, char* myDN, char* storeHost,
                                   int storePort, char* proxy, int validTime, unsigned int flags, void* nodeSession,
                                   SignData** out, int* count) {
    int detail = 0;
    const int rc = zelto::archive::open_sign_info(ph, fname, container, myDN, storeHost, storePort, proxy, validTime,
                                                  flags, nodeSession, out, count, &detail);
    if (rc != CARCH_OK) zelto::archive::note_composite_error(detail);
    return rc;
}

extern "C" int OpenCArchSignInfo(void** ph, char* fname, char* container, char* myDN, char* storeHost,
                                 int storePort, char* proxy, int validTime, unsigned int flags, SignData** out,
                                 int* count) {
    return OpenCArchSignInfoEx(ph, fname, container, myDN, storeHost, storePort, proxy, validTime, flags, nullptr,
                               out, count);
}

extern "C" int CloseCArchSignInfo(void* h) { return h ? CArchClose(h) : CARCH_OK; }
