// CMSSignedInfo and FreeCMSSignedInfo: a SignedData decoded into the signer report, kept by
// a holder until the caller releases it.
#include <memory>
#include <vector>

#include "archive/api/carch_handle.h"
#include "archive/cms_api/cms_message_parts.h"
#include "archive/cms_api/sign_holders.h"
#include "archive_format.h"
#include "cms_message.h"
#include "crt_verify.h"
#include "tcms_simple.h"
#include "tdearchive.h"

using namespace zelto::cmsmsg;

namespace {

constexpr const char* kName = "CMSSignedInfo";

// The signature entry of an open reading handle into der: 0 or the API's code, traced like
// the archive functions (the reader's code kept as the handle's detail).
int archive_signature(void* h, std::vector<unsigned char>* der) {
    using namespace zelto::carch;
    ARCH_STRUCT* a = registered(h);
    if (!a || a->mode != 2 || !a->tdearchive) return result(kName, h, CMSM_ERR_HANDLE, 0);
    a->lastError = 0;
    if (!(a->type & 2)) return result(kName, a, CMSM_ERR_NOT_SIGNED, 0);
    // The entry's failures answer 12, which is this function's "no usable message" too.
    static_assert(CMSM_ERR_MESSAGE == CARCH_ERR_CMS, "one code for an unreadable entry");
    return read_cms_entry(kName, a, ARCH_ENTRY_SIGNATURE, der);
}

}  // namespace

extern "C" int CMSSignedInfo(void** inout, unsigned char* data, unsigned long len, CMS_SIGN_INFO** info) {
    if (!inout || !info) return CMSM_ERR_NO_DATA;
    // data NULL with len 0: *inout is an open archive whose signature entry is decoded.
    const bool fromArchive = !data && len == 0;
    std::vector<unsigned char> entry;
    MessageInput in;
    unsigned char* der = data;
    long derLen = static_cast<long>(len);
    if (fromArchive) {
        const int rc = archive_signature(*inout, &entry);
        if (rc != CMSM_OK) return rc;
        der = entry.data();
        derLen = static_cast<long>(entry.size());
    } else if (!data || len == 0) {
        return CMSM_ERR_NO_DATA;
    } else if (data[0] == 'M') {
        // Base64 text is decoded first; anything else is taken as DER in place.
        if (!in.decode(data, len)) return CMSM_ERR_NO_DATA;
        der = in.data();
        derLen = in.size();
    } else if (derLen < 1) {
        return CMSM_ERR_NO_DATA;
    }
    auto holder = std::make_unique<CMS_SIGN_HOLDER>();
    auto simple = std::make_unique<TCMSSIMPLE>();
    CMS_SIGN_INFO* decoded = nullptr;
    const int rc = simple->LoadCMSSigned(der, derLen, &decoded);
    if (rc != 0) return fromArchive ? zelto::carch::result(kName, *inout, rc, 0) : rc;
    // Only a registered holder is ever released: the registry, not the marker, tells a live
    // holder from a freed one or from memory that merely starts with the marker.
    if (!register_holder(holder.get()))
        return fromArchive ? zelto::carch::result(kName, *inout, CRTV_ERR_ALLOC, 0) : CRTV_ERR_ALLOC;
    holder->marker = CMS_SIGN_HOLDER_MARKER;
    holder->simple = simple.release();
    *info = decoded;
    // The archive handle stays open and registered: the caller's copy is replaced.
    void* archive = *inout;
    *inout = holder.release();
    return fromArchive ? zelto::carch::result(kName, archive, CMSM_OK, 0) : CMSM_OK;
}

extern "C" int FreeCMSSignedInfo(void* holder) {
    // An unregistered pointer (NULL, released before, never handed out) is not read.
    if (!unregister_holder(holder)) return CMSM_ERR_NOT_HOLDER;
    auto* h = static_cast<CMS_SIGN_HOLDER*>(holder);
    delete static_cast<TCMSSIMPLE*>(h->simple);
    delete h;
    return CMSM_OK;
}
