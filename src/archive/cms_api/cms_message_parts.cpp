// Parameter checks, input forms and output buffers of the CMS message functions.
#include "archive/cms_api/cms_message_parts.h"

#include <climits>
#include <cstdlib>

#include "tcms_builders.h"
#include "textutil.h"

namespace zelto::cmsmsg {

// Callers pass the block by this size; a layout change stops the build instead of shifting fields.
static_assert(sizeof(CMS_MESSAGE_PARAMS) == CMS_MESSAGE_PARAMS_SIZE, "the parameter block is 48 bytes");
static_assert(sizeof(CMS_SIGN_HOLDER) == 16, "the holder is a marker and a pointer");

// The size field must be exactly CMS_MESSAGE_PARAMS_SIZE, not merely at least it.
bool params_ok(const CMS_MESSAGE_PARAMS* p) { return p && p->size == CMS_MESSAGE_PARAMS_SIZE; }

bool parts_ok(int n, unsigned char** parts, const int* sizes) {
    if (n < 1 || !parts || !sizes) return false;
    for (int i = 0; i < n; ++i)
        if (sizes[i] < 1 || !parts[i]) return false;
    return true;
}

bool MessageInput::decode(const unsigned char* in, unsigned long len) {
    // The cap keeps len * 3 / 4 + 4 and the cast to long from overflowing.
    if (!in || len < 1 || len > LONG_MAX / 3) return false;
    // 0x30 is the DER SEQUENCE tag; the caller's bytes are used without a copy and must outlive
    // this object.
    if (in[0] == 0x30) {
        data_ = const_cast<unsigned char*>(in);
        size_ = static_cast<long>(len);
        return true;
    }
    if (in[0] != 'M') return false;
    // Base64 gives at most 3 bytes per 4 characters: 100 characters get 79 bytes of room.
    decoded_.assign(len * 3 / 4 + 4, 0);
    long n = 0;
    if (Base2Bin(in, static_cast<long>(len), decoded_.data(), &n) != 0 || n < 1) return false;
    data_ = decoded_.data();
    size_ = n;
    return true;
}

void configure(TCMS_SIGNED& signer, const CMS_MESSAGE_PARAMS* p) {
    signer.SetStoreURL(p->storeURL);
    signer.SetStoreVTime(p->validTime);
}

int hand_out(TCMS_SIGNED& signer, int encoding, unsigned char** out, unsigned int* outLen) {
    const long size = signer.GetSize();
    // The cap keeps the Base64 length, about 4/3 of size, within the unsigned *outLen.
    if (size <= 0 || size > static_cast<long>(UINT_MAX / 2)) return CMSM_ERR_MESSAGE;
    auto* der = static_cast<unsigned char*>(malloc(static_cast<size_t>(size) + 8));
    if (!der) return CMSM_ERR_MESSAGE;
    const int rc = signer.GetData(der);
    if (rc != 0) {
        free(der);
        return rc;
    }
    if (encoding != 1) {
        *out = der;
        *outLen = static_cast<unsigned int>(size);
        return CMSM_OK;
    }
    // Room for the Base64 text plus slack: size 10 allocates 4 * 12 / 3 + 8 = 24 bytes for 16
    // characters.
    auto* text = static_cast<unsigned char*>(malloc(4 * (static_cast<size_t>(size) + 2) / 3 + 8));
    if (!text) {
        free(der);
        return CMSM_ERR_MESSAGE;
    }
    long n = 0;
    Bin2Base(der, size, text, &n);
    // The DER buffer is released once encoded; only the text buffer goes to the caller.
    free(der);
    *out = text;
    *outLen = static_cast<unsigned int>(n);
    return CMSM_OK;
}

}  // namespace zelto::cmsmsg
