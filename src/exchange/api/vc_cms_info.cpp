// Decoding of a message's envelope and signature blocks into the caller's buffers.
#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "tcms_simple.h"

using namespace zelto::exchange;

extern "C" {

int vcGetEnvpInfo(void* h, unsigned char* cms, long len, time_t* signTime, char* author, char** names, int* count) {
    VC_TRACE("vcGetEnvpInfo [%08X]:  envp_size=%d", trace_id(h), static_cast<int>(len));
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcGetEnvpInfo", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    CMS_ENVP* env = nullptr;
    // If the parser fails, its code becomes the detail and the call answers VC_ERR_ENVELOPE.
    const int rc = p->parser->LoadCMSPacket(cms, len, &env);
    if (rc != 0) {
        p->detail = rc;
        return finish("vcGetEnvpInfo", h, p, VC_ERR_ENVELOPE);
    }
    if (signTime) *signTime = env->signTime;
    // Every DN goes into a caller buffer of VC_DN_SIZE bytes: longer texts are cut there.
    if (author) copy_text(author, env->authorDN, VC_DN_SIZE);
    if (count) {
        // *count is read as the capacity of names and then set to the real recipient count, which
        // may be larger. With capacity 2 and 5 recipients, only names[0] and names[1] are filled
        // and *count becomes 5.
        const int capacity = *count;
        for (int i = 0; i < env->count && i < capacity; ++i)
            if (names && names[i]) copy_text(names[i], env->recipients[i]->name, VC_DN_SIZE);
        *count = env->count;
    }
    return finish("vcGetEnvpInfo", h, p, 0);
}

int vcGetSignInfo(void* h, unsigned char* cms, long len, char** dns, long** times, int* count) {
    VC_TRACE("vcGetSignInfo [%08X]:  sign_size=%d", trace_id(h), static_cast<int>(len));
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcGetSignInfo", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    CMS_SIGN_INFO* info = nullptr;
    const int rc = p->parser->LoadCMSSigned(cms, len, &info);
    if (rc != 0) {
        p->detail = rc;
        return finish("vcGetSignInfo", h, p, VC_ERR_SIGNATURE);
    }
    if (count) {
        const int capacity = *count;
        // Same count rule as vcGetEnvpInfo. A null dns or times, or a null entry in either, skips
        // only that part of the signer.
        for (int i = 0; i < info->count && i < capacity; ++i) {
            if (dns && dns[i]) copy_text(dns[i], info->signers[i]->senderDN, VC_DN_SIZE);
            if (times && times[i]) *times[i] = info->signers[i]->signTime;
        }
        *count = info->count;
    }
    return finish("vcGetSignInfo", h, p, 0);
}

}  // extern "C"
