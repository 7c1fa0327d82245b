// CMSSignedInfo and FreeCMSSignedInfo: a SignedData decoded into the signer report, kept by
// a holder until the caller releases it.
#include <memory>
#include <vector>

#include "archive/carch_handle.h"
#include "archive/cms_message_parts.h"
#include "cms_message.h"
#include "tcms_simple.h"
#include "tdearchive.h"

using namespace zelto::cmsmsg;

namespace {

// Decodes the DER SignedData into a new holder: 0 with *inout and *info set, else the
// loader's code with nothing kept.
int decode_into_holder(unsigned char* der, long derLen, void** inout, CMS_SIGN_INFO** info) {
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

// The signature entry of the open archive handle *inout, decoded. The handle stays open and
// registered; the caller's copy of it is replaced by the holder.
int from_archive(void** inout, CMS_SIGN_INFO** info) {
    using zelto::carch::fail;
    using zelto::carch::result;
    constexpr const char* kName = "CMSSignedInfo";
    void* h = *inout;
    ARCH_STRUCT* a = zelto::carch::registered(h);
    if (!a) return result(kName, h, CMSM_ERR_HANDLE, 0);
    a->lastError = 0;
    if (a->mode != 2 || !a->tdearchive) return result(kName, h, CMSM_ERR_HANDLE, 0);
    if (!(a->type & 2)) return result(kName, h, CMSM_ERR_NOT_SIGNED, 0);
    int len = 0;
    if (int rc = a->tdearchive->GetCMSSize(ARCH_ENTRY_SIGNATURE, &len)) return fail(kName, a, CMSM_ERR_MESSAGE, rc);
    if (len <= 0) return result(kName, h, CMSM_ERR_MESSAGE, 0);
    std::vector<unsigned char> der(static_cast<size_t>(len));
    if (int rc = a->tdearchive->GetCMS(ARCH_ENTRY_SIGNATURE, der.data())) return fail(kName, a, CMSM_ERR_MESSAGE, rc);
    const int rc = decode_into_holder(der.data(), len, inout, info);
    return result(kName, h, rc, 0);
}

}  // namespace

extern "C" int CMSSignedInfo(void** inout, unsigned char* data, unsigned long len, CMS_SIGN_INFO** info) {
    if (!inout || !info) return CMSM_ERR_NO_DATA;
    // data NULL with len 0 names an archive handle, known to the archive API's registry.
    if (!data && len == 0) return from_archive(inout, info);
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
    return decode_into_holder(der, derLen, inout, info);
}

extern "C" int FreeCMSSignedInfo(void* holder) {
    auto* h = static_cast<CMS_SIGN_HOLDER*>(holder);
    if (!h || h->marker != CMS_SIGN_HOLDER_MARKER) return CMSM_ERR_NOT_HOLDER;
    delete static_cast<TCMSSIMPLE*>(h->simple);
    delete h;
    return CMSM_OK;
}
