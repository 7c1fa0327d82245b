// Properties of the CMS message API's readers over any byte string: CMSSignedInfo (the DER
// and the Base64 form of the same bytes agree; a holder is handed out only on success and
// always releases) and vGetCmsAttribute (a known result, the value NUL-terminated inside the
// caller's len + 1 bytes, an empty text on failure).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cms_message.h"
#include "pki_utility.h"
#include "textutil.h"

namespace zelto::test {

namespace cms_message_detail {

// CMSSignedInfo of in; its result, the holder released, the signer count in *count.
inline int signed_info(std::vector<uint8_t> in, int* count, bool* holderOk) {
    void* holder = nullptr;
    CMS_SIGN_INFO* info = nullptr;
    const int rc = CMSSignedInfo(&holder, in.empty() ? nullptr : in.data(), in.size(), &info);
    // The count is read before the holder (and the record with it) is released.
    *count = rc == 0 && info ? info->count : -1;
    *holderOk = rc == 0 ? holder && info && static_cast<CMS_SIGN_HOLDER*>(holder)->marker == CMS_SIGN_HOLDER_MARKER &&
                              FreeCMSSignedInfo(holder) == 0
                        : holder == nullptr;
    return rc;
}

}  // namespace cms_message_detail

inline bool cms_message_properties(const uint8_t* data, size_t size) {
    using namespace cms_message_detail;
    std::vector<uint8_t> in(data, data + size);
    int count = -1;
    bool holderOk = false;
    const int rc = signed_info(in, &count, &holderOk);
    if (!holderOk || (size == 0 && rc != CMSM_ERR_HANDLE)) return false;
    if (size > 0 && data[0] != 'M') {
        std::vector<uint8_t> text(4 * (size + 2) / 3 + 1);
        long n = 0;
        Bin2Base(data, static_cast<long>(size), text.data(), &n);
        text.resize(static_cast<size_t>(n));
        if (text[0] == 'M') {
            int count64 = -1;
            const int rc64 = signed_info(text, &count64, &holderOk);
            if (!holderOk || rc64 != rc || count64 != count) return false;
        }
    }
    for (const char* oid : {"1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4", PKIU_OID_TRANSACTION_ID}) {
        std::vector<uint8_t> out(size + 1, 0xEE);
        long outLen = -1;
        const int a = vGetCmsAttribute(in.empty() ? nullptr : in.data(), static_cast<unsigned>(size), oid, out.data(),
                                       &outLen);
        if (a == 0) {
            if (outLen < 0 || static_cast<size_t>(outLen) > size || out[static_cast<size_t>(outLen)] != 0) return false;
        } else if (a != PKIU_ERR_PARAMS && a != PKIU_ERR_ATTR_ABSENT && a != PKIU_ERR_NO_ATTRS) {
            return false;
        } else if (size > 0 && out[0] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace zelto::test
