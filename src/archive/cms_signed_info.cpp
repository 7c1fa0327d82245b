// CMSSignedInfo and FreeCMSSignedInfo: a SignedData decoded into the signer report, kept by
// a holder until the caller releases it.
#include <memory>

#include "archive/cms_message_parts.h"
#include "cms_message.h"
#include "tcms_simple.h"

using namespace zelto::cmsmsg;

extern "C" int CMSSignedInfo(void** inout, unsigned char* data, unsigned long len, CMS_SIGN_INFO** info) {
    if (!inout || !info) return CMSM_ERR_NO_DATA;
    // data NULL with len 0 names an archive handle. Handles come from the archive API's
    // registry, and a handle it does not know is refused.
    if (!data && len == 0) return CMSM_ERR_HANDLE;
    if (!data || len == 0) return CMSM_ERR_NO_DATA;
    // Base64 text is decoded first; anything else is taken as DER in place.
    MessageInput in;
    unsigned char* der = data;
    long derLen = static_cast<long>(len);
    if (data[0] == 'M') {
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
    if (rc != 0) return rc;
    holder->marker = CMS_SIGN_HOLDER_MARKER;
    holder->simple = simple.release();
    *info = decoded;
    *inout = holder.release();
    return CMSM_OK;
}

extern "C" int FreeCMSSignedInfo(void* holder) {
    auto* h = static_cast<CMS_SIGN_HOLDER*>(holder);
    if (!h || h->marker != CMS_SIGN_HOLDER_MARKER) return CMSM_ERR_NOT_HOLDER;
    delete static_cast<TCMSSIMPLE*>(h->simple);
    delete h;
    return CMSM_OK;
}
