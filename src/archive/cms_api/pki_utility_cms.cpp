// vGetCmsAttribute and vGetRequestTransID: one signed attribute of a CMS message's first
// signer, read through the CMS parser and the attribute-set reader.
#include <cstring>
#include <vector>

#include "pki_utility.h"
#include "tcms.h"
#include "tpkcs_attributes.h"

extern "C" int vGetCmsAttribute(unsigned char* cms, unsigned int len, const char* oid, unsigned char* out,
                                long* outLen) {
    if (!cms || len == 0 || !out || !oid) return PKIU_ERR_PARAMS;
    out[0] = 0;
    TCMS message;
    if (message.SetCMSFull(cms, static_cast<long>(len)) < 0) return PKIU_ERR_PARAMS;
    const long size = message.GetSignerAttributesSize(0, 0);
    if (size <= 0) return PKIU_ERR_NO_ATTRS;
    std::vector<unsigned char> der(static_cast<size_t>(size) + 8);
    if (message.GetSignerAttributes(0, 0, der.data()) != 0) return PKIU_ERR_NO_ATTRS;
    TPkcsAttributes attrs;
    if (attrs.SetAttributesFullASN(der.data(), size) != 0) return PKIU_ERR_NO_ATTRS;
    unsigned char* value = nullptr;
    long valueLen = 0;
    if (attrs.GetPrimitiveValueAttribute(oid, 0, &value, &valueLen) != 0 || !value || valueLen < 0)
        return PKIU_ERR_ATTR_ABSENT;
    // The caller's buffer is sized by the message (len + 1 bytes); a value read from it is
    // never longer, and one that were is refused rather than copied past it.
    if (valueLen > static_cast<long>(len)) return PKIU_ERR_NO_ATTRS;
    memcpy(out, value, static_cast<size_t>(valueLen));
    out[valueLen] = 0;
    if (outLen) *outLen = valueLen;
    return PKIU_OK;
}

extern "C" int vGetRequestTransID(unsigned char* cms, unsigned int len, unsigned char* out) {
    return vGetCmsAttribute(cms, len, PKIU_OID_TRANSACTION_ID, out, nullptr);
}
