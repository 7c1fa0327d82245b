// Message information: the main header, the comment and the two CMS blocks at the end of a
// message file, read through the handle's node store without copying the message.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "archive_format.h"
#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "vnode_codes.h"
#include "vnodes.h"
#include "vsha1.h"

namespace zelto::exchange {
namespace {

// The first read of vcGetInfoMessageEx: the header and up to 128 bytes of comment.
constexpr unsigned long kHeadWithMemo = ARCH_MAIN_HEADER_SIZE + 128;
// The CMS blocks hold keys, certificates and signatures, far below this. A server names the
// file size itself and anyone can seal a header: without a bound the two together could ask
// for gigabytes before a byte of the tail arrives.
constexpr uint64_t kMaxTail = uint64_t(64) << 20;
// A comment longer than this is shown as its first kMemoCut characters and "...".
constexpr uint32_t kMemoWhole = 126;
constexpr uint32_t kMemoCut = 124;

// Replaces an owned block copy with bytes [from, from + len).
bool replace_copy(unsigned char** copy, long* copyLen, const unsigned char* from, uint64_t len) {
    auto* fresh = static_cast<unsigned char*>(std::malloc(len ? len : 1));
    if (!fresh) return false;
    std::memcpy(fresh, from, len);
    std::free(*copy);
    *copy = fresh;
    *copyLen = static_cast<long>(len);
    return true;
}

void drop_copy(unsigned char** copy, long* copyLen) {
    std::free(*copy);
    *copy = nullptr;
    *copyLen = 0;
}

// Keeps a block of len bytes (none when len is 0) as the handle's copy and hands it out;
// false when memory runs out.
bool keep_block(unsigned char** copy, long* copyLen, const uint8_t* from, uint32_t len, unsigned char** out,
                long* outLen) {
    if (len == 0) {
        drop_copy(copy, copyLen);
        return true;
    }
    if (!replace_copy(copy, copyLen, from, len)) return false;
    if (out) *out = *copy;
    if (outLen) *outLen = *copyLen;
    return true;
}

void put_memo(char* memo, const MAINHEADER& h, const std::vector<uint8_t>& head) {
    if (!memo || h.memoLen == 0) return;
    const size_t avail = head.size() - ARCH_MAIN_HEADER_SIZE;
    const bool cut = h.memoLen > kMemoWhole;
    size_t n = cut ? kMemoCut : h.memoLen;
    if (n > avail) n = avail;  // a comment past the bytes read gives only those bytes
    std::memcpy(memo, head.data() + ARCH_MAIN_HEADER_SIZE, n);
    if (cut) {
        std::memcpy(memo + n, "...", 3);
        n += 3;
    }
    memo[n] = '\0';
}

// The archive's code for a CMS entry whose header and name do not stand in front of its
// block as the writer puts them (a message cut short shows here), 0 when they do.
int check_cms_entry(const uint8_t* entry, uint32_t len, uint8_t type) {
    if (int rc = arch_file_check(entry)) return rc;
    const int bad = type == ARCH_ENTRY_ENVELOPE ? ARCH_ERR_BAD_ENVELOPE : ARCH_ERR_BAD_SIGNATURE;
    FILEHEADER f;
    arch_file_decode(entry, &f);
    const char* name = type == ARCH_ENTRY_ENVELOPE ? ARCH_ENVELOPE_NAME : ARCH_SIGNATURE_NAME;
    if (f.type != type || f.nameLen != ARCH_CMS_NAME_LEN || f.storedSize != len ||
        std::memcmp(entry + ARCH_FILE_HEADER_SIZE, name, ARCH_CMS_NAME_LEN) != 0)
        return bad;
    // The block's digest: a header that survived a cut cannot vouch for bytes after it.
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    vsha1_update(&ctx, entry + ARCH_CMS_ENTRY_OVERHEAD, len);
    uint8_t digest[20];
    vsha1_final(&ctx, digest);
    return std::memcmp(digest, f.digest, sizeof digest) == 0 ? 0 : bad;
}

// Reads the CMS entries (header, name and block each) from the end of a file of fileSize
// bytes, checks them and hands the blocks out. The lengths come from the file: every sum is
// 64-bit and checked against the file size before anything is allocated.
int read_blocks(PIPE_STRUCT* p, char* name, uint64_t fileSize, const MAINHEADER& h, unsigned char** env, long* envlen,
                unsigned char** sign, long* signlen) {
    TVNodes* store = p->store;
    const uint64_t envEntry = h.envLen ? uint64_t(h.envLen) + ARCH_CMS_ENTRY_OVERHEAD : 0;
    const uint64_t signEntry = h.signLen ? uint64_t(h.signLen) + ARCH_CMS_ENTRY_OVERHEAD : 0;
    const uint64_t tailLen = envEntry + signEntry;
    unsigned long size = tailLen;
    int rc = store->OpenNode(name, &size, VN_OPEN_READ);
    if (is_aborted(p)) {
        if (rc == 0) store->CloseNode();
        return VC_ERR_ABORTED;
    }
    if (rc != 0) return store_failure(p, rc, VC_ERR_BLOCKS_OPEN);
    // The tail must lie after the main header; one that reaches into it, or past the start
    // of the file, means the lengths in the header are wrong.
    if (tailLen > kMaxTail || tailLen > fileSize || fileSize - tailLen < ARCH_MAIN_HEADER_SIZE) {
        store->CloseNode();
        return VC_ERR_BLOCKS_SIZE;
    }
    const uint64_t tailStart = fileSize - tailLen;
    std::vector<uint8_t> tail;
    try {
        tail.resize(tailLen);
    } catch (const std::bad_alloc&) {
        store->CloseNode();
        p->detail = VN_ERR_ALLOC;
        return VC_ERR_BLOCKS_READ;
    }
    rc = store->LseekNode(tailStart);
    if (rc == 0 && !is_aborted(p)) rc = store->ReadBlock(tail.data(), tailLen);
    if (rc != 0 || is_aborted(p)) {
        store->CloseNode();
        return store_failure(p, rc, VC_ERR_BLOCKS_READ);
    }
    rc = store->CloseNode();
    if (rc != 0 || is_aborted(p)) return store_failure(p, rc, VC_ERR_BLOCKS_CLOSE);

    // The envelope entry first, the signature entry last; an absent one takes no bytes.
    const uint8_t* envEntryAt = tail.data();
    const uint8_t* signEntryAt = tail.data() + envEntry;
    int bad = h.envLen ? check_cms_entry(envEntryAt, h.envLen, ARCH_ENTRY_ENVELOPE) : 0;
    if (bad == 0 && h.signLen) bad = check_cms_entry(signEntryAt, h.signLen, ARCH_ENTRY_SIGNATURE);
    if (bad != 0) {
        p->detail = bad;
        return VC_ERR_BLOCKS_SIZE;
    }
    auto block = [](const uint8_t* entry, uint32_t len) { return len ? entry + ARCH_CMS_ENTRY_OVERHEAD : nullptr; };
    if (!keep_block(&p->envCopy, &p->envLen, block(envEntryAt, h.envLen), h.envLen, env, envlen) ||
        !keep_block(&p->signCopy, &p->signLen, block(signEntryAt, h.signLen), h.signLen, sign, signlen)) {
        p->detail = VN_ERR_ALLOC;
        return VC_ERR_BLOCKS_READ;
    }
    return 0;
}

int message_info(PIPE_STRUCT* p, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen,
                 char* memo, bool withMemo) {
    if (env) *env = nullptr;
    if (envlen) *envlen = 0;
    if (sign) *sign = nullptr;
    if (signlen) *signlen = 0;
    if (memo) memo[0] = '\0';
    TVNodes* store = p->store;

    unsigned long size = withMemo ? kHeadWithMemo : ARCH_MAIN_HEADER_SIZE;
    int rc = store->OpenNode(name, &size, VN_OPEN_READ);
    if (is_aborted(p)) {
        if (rc == 0) store->CloseNode();
        return VC_ERR_ABORTED;
    }
    if (rc != 0) return store_failure(p, rc, VC_ERR_OPEN);
    const uint64_t fileSize = size;
    if (fileSize < ARCH_MAIN_HEADER_SIZE) {
        store->CloseNode();
        return VC_ERR_HEADER;
    }
    uint64_t want = withMemo ? kHeadWithMemo : ARCH_MAIN_HEADER_SIZE;
    if (want > fileSize) want = fileSize;
    std::vector<uint8_t> head(want);
    rc = store->ReadBlock(head.data(), head.size());
    if (rc != 0 || is_aborted(p)) {
        store->CloseNode();
        return store_failure(p, rc, VC_ERR_READ);
    }
    rc = store->CloseNode();
    if (rc != 0 || is_aborted(p)) return store_failure(p, rc, VC_ERR_CLOSE);

    const int check = convMHead(reinterpret_cast<MAINHEADER*>(head.data()));
    if (check != 0) {
        p->detail = check;
        return VC_ERR_HEADER;
    }
    MAINHEADER h;
    arch_main_decode(head.data(), &h);
    if (withMemo) put_memo(memo, h, head);
    if (h.envLen == 0 && h.signLen == 0) {
        drop_copy(&p->envCopy, &p->envLen);
        drop_copy(&p->signCopy, &p->signLen);
        return 0;
    }
    return read_blocks(p, name, fileSize, h, env, envlen, sign, signlen);
}

int info_call(void* h, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen, char* memo,
              bool withMemo) {
    VC_TRACE("vcGetInfoMessage [%08X]:  file=%s", trace_id(h), name ? name : "");
    PIPE_STRUCT* p = lookup(h);
    const char* fn = withMemo ? "vcGetInfoMessageEx" : "vcGetInfoMessage";
    if (!p) return finish(fn, h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    if (is_aborted(p)) return finish(fn, h, p, VC_ERR_ABORTED);
    if (!name) {
        p->detail = VN_ERR_OPEN;
        return finish(fn, h, p, VC_ERR_OPEN);
    }
    return finish(fn, h, p, message_info(p, name, env, envlen, sign, signlen, memo, withMemo));
}

}  // namespace
}  // namespace zelto::exchange

using namespace zelto::exchange;

extern "C" {

int vcGetInfoMessage(void* h, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen) {
    return info_call(h, name, env, envlen, sign, signlen, nullptr, false);
}

int vcGetInfoMessageEx(void* h, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen,
                       char* memo) {
    return info_call(h, name, env, envlen, sign, signlen, memo, true);
}

}  // extern "C"
