// vcCopyMessage: one message moved between two handles in one of four directions, with the
// signed confirmations that go with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/composite/composite_detailed.h"
#include "archive/composite/entry_names.h"
#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "exchange/copy/copy_node.h"
#include "exchange/copy/vc_confirm.h"
#include "foundation/paths/confined_dir.h"
#include "tauth.h"
#include "vnode_codes.h"
#include "vnodes.h"

namespace zelto::exchange {
namespace {

// Detail of a received message whose confirmation reports a failure, and of a sent message
// whose confirmation does.
constexpr int kDetailConfError = 300;
constexpr int kDetailNotVerified = 301;
// Detail code of a verification that could not reach the certificate store.
constexpr int kStoreUnreachable = 2;

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// A name that becomes a path below a local folder: one plain file name.
bool plain_file_name(const char* name) {
    return name && *name && !std::strchr(name, '/') && archive::entry_name_ok(name, false);
}

// A name a server lists that would stand in the folder as a pattern ('*', '?', '['): an
// application that deletes or matches what it received would take every file it matches.
bool has_pattern_character(const char* name) { return std::strpbrk(name, "*?[") != nullptr; }

// Whether a receive into dst consults its repeat folder.
bool repeat_check_on(const PIPE_STRUCT* dst) { return dst->repeatInterval && dst->repeatDir[0]; }

int copy_failure(PIPE_STRUCT* dst, int rc, int code) {
    dst->detail = rc;
    return code;
}

int local_to_local(PIPE_STRUCT* dst, char* name, PIPE_STRUCT* src) {
    // Both folders are the caller's; the name still stays below the destination's.
    if (ConfinedDir::leaves(name)) return VC_ERR_PARAM;
    const int rc = CopyNodeEx(dst, src, name, dst->copyBuffer, VC_BLOCK_SIZE, src->store, dst->store, 0);
    return rc ? copy_failure(dst, rc, VC_ERR_COPY) : 0;
}

// Sending: the upload, then the server's signed confirmation read back and checked against
// the server the login named.
int local_to_server(PIPE_STRUCT* dst, char* name, const std::string& confName, PIPE_STRUCT* src, Outputs& out) {
    int rc = remote_enter(dst, VC_DIR_RECEIVE, "upl", VC_DIR_SENT);
    if (rc) return copy_failure(dst, rc, VC_ERR_CHDIR);
    rc = CopyNodeEx(dst, src, name, dst->copyBuffer, VC_BLOCK_SIZE, src->store, dst->store, 1);
    if (rc == VC_ERR_DELAYED) return copy_failure(dst, VN_ERR_NEGATIVE, VC_ERR_DELAYED);
    if (rc) return copy_failure(dst, rc, VC_ERR_COPY);

    TVNodes* store = dst->store;
    unsigned long size = 0;
    if ((rc = store->OpenNode(const_cast<char*>(confName.c_str()), &size, VN_OPEN_READ)) != 0)
        return copy_failure(dst, rc, VC_ERR_CONF_OPEN);
    if (size > static_cast<unsigned long>(dst->confSize)) {
        store->CloseNode();
        return VC_ERR_CONF_SIZE;
    }
    if ((rc = store->ReadBlock(dst->confBuffer, size)) != 0) {
        store->CloseNode();
        return copy_failure(dst, rc, VC_ERR_CONF_READ);
    }
    store->CloseNode();

    CMS_SIGN_INFO* info = nullptr;
    rc = remote_session(dst)->CheckMessage(dst->serverId, dst->confBuffer, size, &info);
    if (rc) return copy_failure(dst, rc, VC_ERR_CONF_CHECK);
    const std::string text(reinterpret_cast<const char*>(info->content),
                           info->content && info->contentLen > 0 ? static_cast<size_t>(info->contentLen) : 0);
    // The signature says who wrote the confirmation, not which message it confirms, and the
    // block travels without a MAC: only a text that begins with this message's name is its
    // confirmation.
    if (text.compare(0, std::strlen(name) + 2, std::string(name) + "\r\n") != 0) return VC_ERR_CONF_NAME;
    out.text(text);
    out.block(dst->confBuffer, static_cast<long>(size));
    refresh_connection(dst);
    dst->detail = text.find("\r\nERROR=") != std::string::npos ? kDetailConfError : 0;
    return 0;
}

// The confirmation text of a received message from the check of its signatures; *verdict is
// the detail of the receipt, or -1 when no confirmation may be written. The message is read
// through stored, the descriptor of the file this call wrote and holds: whatever the name
// leads to by now (another file, a link) is never what a receipt speaks of.
std::string receipt_text(PIPE_STRUCT* dst, const char* name, int stored, PIPE_STRUCT* src, int* verdict) {
    // A proxy the handle could not apply: its store is not asked around it, so nothing is
    // known of the signers yet and the message is left unconfirmed.
    if (handle_of(src)->proxyRefused) {
        *verdict = -1;
        return std::string();
    }
    const std::string path = std::string(dst->location) + '/' + name;
    void* h = nullptr;
    SignData* signers = nullptr;
    int count = 0;
    // The detail comes back from this very check: the process-wide one may already hold
    // another thread's.
    int why = 0;
    const int rc = archive::open_sign_info_at(&h, stored, const_cast<char*>(path.c_str()), src->prof, src->mydn,
                                              src->storeHost, src->storePort, src->proxyUrl, src->validTime,
                                              static_cast<unsigned>(src->includeCert), src->store, &signers, &count,
                                              &why);
    if (rc != 0) {
        // Neither the directory nor the node store delivered a signer's certificate: nothing
        // is known about the message yet, so it is left unconfirmed for a later try. A
        // certificate a store delivered and the verifier refused (a revoked signer) comes
        // back with the verifier's code and is confirmed as an error below.
        if (why == kStoreUnreachable) {
            *verdict = -1;
            return std::string();
        }
        *verdict = kDetailNotVerified;
        return format("%s\r\nERROR=%d:%u", name, rc, static_cast<unsigned>(why));
    }
    std::string text = format("%s\r\nOK", name);
    *verdict = 0;
    for (int i = 0; i < count; ++i) {
        if (signers[i].verified) continue;
        text = format("%s\r\nERROR=%d, Signature \xB9%d(%d) %s [%s] is failed", name, 0, i + 1, count,
                      signers[i].sender ? signers[i].sender : "", signers[i].signTimeText ? signers[i].signTimeText : "");
        *verdict = kDetailNotVerified;
        break;
    }
    CloseCArchSignInfo(h);
    return text;
}

// The destination's folder (the caller's own: links on its path are followed), open for
// reading, or only to pass through when its user may not read it (a drop box).
UniqueFd folder_of(PIPE_STRUCT* dst) {
    UniqueFd folder;
    if (ConfinedDir(dst->location).reach("", folder) != ConfinedDir::kOk) folder.reset();
    return folder;
}

// The download into the file the lock holds; a failed one leaves no file it created empty.
int download(PIPE_STRUCT* dst, char* name, PIPE_STRUCT* src, DestinationLock& lock) {
    const int rc = copy_node(dst, src, name, dst->copyBuffer, VC_BLOCK_SIZE, src->store, dst->store, 0, &lock);
    if (rc) lock.dropIfUnused();
    return rc;
}

// Receiving: the download, the check of its signatures, the signed confirmation written back
// to the server, then the repeat directory.
int server_to_local(PIPE_STRUCT* dst, char* name, const std::string& confName, PIPE_STRUCT* src, Outputs& out) {
    // The server chose the name: it becomes a file of the destination folder only as one plain
    // file name.
    if (!plain_file_name(name)) return VC_ERR_PARAM;
    // Nor is a message stored under a name that reads as a pattern: it stays on the server,
    // unconfirmed.
    if (has_pattern_character(name)) return copy_failure(dst, VN_ERR_NAME, VC_ERR_PARAM);
    // A repeat folder that has become the destination folder itself (a link retargeted, a
    // mount) would take every message received twice out of it: refused before anything is
    // received.
    if (repeat_check_on(dst) && same_folder(dst->repeatDir, dst->location)) return VC_ERR_PARAM;
    int rc = remote_enter(src, VC_DIR_SENT, "dwn", VC_DIR_RECEIVE);
    if (rc) return copy_failure(dst, rc, VC_ERR_CHDIR);
    // The file stays this call's alone from before its size is read until the receipt is
    // written: another receiver of the message meanwhile fails rather than add to it, so the
    // bytes checked are the ones this call stored.
    DestinationLock lock;
    const UniqueFd folder = folder_of(dst);
    if ((rc = lock.take(folder.get(), name, true)) != 0) return copy_failure(dst, rc, VC_ERR_COPY);
    unsigned long held = 0;
    const bool resumed = lock.size(&held) && held > 0;
    if ((rc = download(dst, name, src, lock)) != 0) return copy_failure(dst, rc, VC_ERR_COPY);

    int verdict = 0;
    std::string text = receipt_text(dst, name, lock.fd(), src, &verdict);
    // The bytes a resumed copy trusted may not be this message's (a damaged file, another
    // file of the name): before any receipt the whole message is fetched once from its start,
    // and only a fresh copy that fails its check earns an error receipt.
    if (resumed && verdict == kDetailNotVerified) {
        if (::ftruncate(lock.fd(), 0) != 0) return copy_failure(dst, VN_ERR_WRITE, VC_ERR_COPY);
        if ((rc = download(dst, name, src, lock)) != 0) return copy_failure(dst, rc, VC_ERR_COPY);
        text = receipt_text(dst, name, lock.fd(), src, &verdict);
    }
    if (verdict < 0) return copy_failure(dst, kStoreUnreachable, VC_ERR_CHECK);
    out.text(text);

    unsigned long len = static_cast<unsigned long>(dst->confSize);
    rc = remote_session(src)->CreateMessage(src->mydn, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                            text.size(), dst->confBuffer, &len);
    if (rc) return copy_failure(dst, rc, VC_ERR_CONF_CREATE);
    int detail = 0;
    rc = write_confirmation(src, confName, dst->confBuffer, len,
                            {VC_ERR_CONF_OPEN, VC_ERR_CONF_WRITE, VC_ERR_CONF_CLOSE}, &detail);
    std::memset(dst->confBuffer, 0, static_cast<size_t>(dst->confSize));
    if (rc) return copy_failure(dst, detail, rc);
    out.length(static_cast<long>(len));
    refresh_connection(src);
    dst->detail = verdict;

    if (repeat_check_on(dst) && repeate_check(name, dst->location, dst->repeatDir, dst->repeatInterval) != 0)
        return VC_ERR_REPEATED;
    return 0;
}

// A relay: the message to the destination server, its confirmation back to the source.
int server_to_server(PIPE_STRUCT* dst, char* name, const std::string& confName, PIPE_STRUCT* src) {
    int rc = remote_enter(dst, VC_DIR_RECEIVE, "upl", VC_DIR_SENT);
    if (rc == 0) rc = remote_enter(src, VC_DIR_SENT, "dwn", VC_DIR_RECEIVE);
    if (rc) return copy_failure(dst, rc, VC_ERR_CHDIR);
    rc = CopyNodeEx(dst, src, name, dst->copyBuffer, VC_BLOCK_SIZE, src->store, dst->store, 1);
    if (rc) return copy_failure(dst, rc, VC_ERR_COPY);
    rc = CopyNodeEx(src, dst, const_cast<char*>(confName.c_str()), src->copyBuffer, VC_BLOCK_SIZE, dst->store,
                    src->store, 1);
    return rc ? copy_failure(dst, rc, VC_ERR_CONF_COPY) : 0;
}

}  // namespace
}  // namespace zelto::exchange

using namespace zelto::exchange;

extern "C" {

int vc_copy_message(void* dstH, char const* name, void* srcH, unsigned char** conf, long* conflen, char* conftext) {
    Outputs out(conf, conflen, conftext);
    PIPE_STRUCT* dst = lookup(dstH);
    PIPE_STRUCT* src = lookup(srcH);
    if (!dst || !src) return VC_ERR_HANDLE;
    std::memset(dst->confBuffer, 0, static_cast<size_t>(dst->confSize));
    dst->detail = 0;
    std::string confName;
    if (!confirmation_name(name, &confName)) return VC_ERR_PARAM;
    char* n = const_cast<char*>(name);
    if (!dst->remote && !src->remote) return local_to_local(dst, n, src);
    if (dst->remote && !src->remote) return local_to_server(dst, n, confName, src, out);
    if (!dst->remote) return server_to_local(dst, n, confName, src, out);
    return server_to_server(dst, n, confName, src);
}

int vcCopyMessage(void* dst, char* name, void* src, unsigned char** conf, long* conflen, char* conftext) {
    VC_TRACE("vcCopyMessage [%08X]<--[%08X], file=%s", trace_id(dst), trace_id(src), name ? name : "");
    PIPE_STRUCT* d = lookup(dst);
    PIPE_STRUCT* s = lookup(src);
    if (!d || !s) return finish_detail("vcCopyMessage", dst, 0, VC_ERR_HANDLE);
    const int rc = vc_copy_message(dst, name, src, conf, conflen, conftext);
    if (is_aborted(d) || is_aborted(s)) {
        const int former = d->detail;
        d->detail = 0;
        s->detail = 0;
        return finish_detail("vcCopyMessage", dst, former, VC_ERR_ABORTED);
    }
    return finish("vcCopyMessage", dst, d, rc);
}

}  // extern "C"
