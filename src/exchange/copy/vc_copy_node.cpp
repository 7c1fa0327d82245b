// The resumable block copy of one node between two node stores, under every direction of
// vcCopyMessage: the destination's existing size decides where the copy goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/composite/entry_names.h"
#include "archive/format/archive_path.h"
#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "exchange/copy/copy_node.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/process_umask.h"
#include "foundation/paths/confined_dir.h"
#include "fvnodes.h"
#include "net/socket/transfer_scope.h"
#include "tsvnodes.h"
#include "vnode_codes.h"
#include "vnodes.h"

namespace zelto::exchange {
namespace {

// Permissions of a received file from the mode another party listed: never executable,
// within the umask, and always readable and writable by its owner.
mode_t received_mode(uint64_t listed) { return (static_cast<mode_t>(listed) & 0666 & ~process_umask()) | 0600; }

// The destination node of a copy. A local destination is reached below the handle's folder
// without following a link: the folders on the name's way from a descriptor, the node itself
// opened with O_NOFOLLOW, and nothing opened that is not a regular file. It has one writer at
// a time: the copy holds the file's lock (its caller's, when given) from before it reads the
// file's size until it is done. Other destinations (a server, a store bound to one file) are
// opened through the store. A completed local destination's folder is flushed before the
// copy answers.
class Target {
public:
    Target(PIPE_STRUCT* h, TVNodes* store, int remote, const char* name, DestinationLock* held)
        : store_(store), name_(name), lock_(held ? held : &own_) {
        if (remote || h->remote) return;
        local_ = dynamic_cast<TFVNodes*>(store);
        if (!local_) return;
        ConfinedDir base(h->location);
        if (!base.isOpen()) {  // the store is bound to one file: it ignores the name
            bound_ = local_;
            local_ = nullptr;
            char folder[FVN_PATH_MAX], file[FVN_PATH_MAX];
            if (split_archive_path(h->location, folder, file)) boundFolder_ = folder;
            return;
        }
        confined_ = true;
        if (ConfinedDir::leaves(name) || !archive::entry_name_ok(name, false)) return;
        const char* cut = std::strrchr(name, '/');
        const std::string folder = cut ? std::string(name, static_cast<size_t>(cut - name)) : std::string();
        leaf_ = cut ? cut + 1 : name;
        std::vector<UniqueFd> grown;
        if (base.reach(folder.c_str(), dir_, &grown) != ConfinedDir::kOk) dir_.reset();
        newNames_.note(grown);
    }

    // What the destination holds already: its size in *have; a local file is taken (created
    // when missing) and locked first. 0, or the code of a destination that cannot be had,
    // VN_ERR_ACCESS while another writer holds it.
    int probe(unsigned long* have) {
        if (!confined_) return store_->OpenNode(const_cast<char*>(name_), have, VN_OPEN_READ);
        if (!dir_.valid()) return VN_ERR_OPEN;
        // What already stands under the name must be a regular file.
        if (archive::probe_entry_path(dir_.get(), leaf_.c_str(), false) != ConfinedDir::kOk) return VN_ERR_OPEN;
        if (!lock_->held()) {
            if (const int rc = lock_->take(dir_.get(), leaf_.c_str())) return rc;
        }
        return lock_->size(have) ? 0 : VN_ERR_STAT;
    }
    // Whether probe found nothing under the name (a local file it created itself).
    bool fresh() const { return confined_ && lock_->created(); }
    // Whether probe left a node open in the store, to be closed before the write.
    bool probeOpen() const { return !confined_; }

    // Opens the destination for writing with the store's flags; a local file is written
    // through its locked descriptor, at its end (append) or from its start (overwrite).
    int open(unsigned long* size, int flags) {
        if (!confined_) return store_->OpenNode(const_cast<char*>(name_), size, flags);
        int rc = local_->UseNode(lock_->fd(), size, flags);
        if (rc == VN_ERR_DESCRIPTOR) {  // a node left open in the store: closed, then asked again
            store_->CloseNode();
            rc = local_->UseNode(lock_->fd(), size, flags);
        }
        if (rc == 0) {
            if ((flags & VN_OPEN_TRUNC) && ::ftruncate(lock_->fd(), 0) != 0) rc = VN_ERR_WRITE;
            if (rc == 0 && ::lseek(lock_->fd(), 0, (flags & VN_OPEN_APPEND) ? SEEK_END : SEEK_SET) < 0)
                rc = VN_ERR_WRITE;
            if (rc != 0) store_->CloseNode();
        }
        if (rc != 0) lock_->dropIfUnused();
        return rc;
    }

    // A completed local file holds exactly the source's bytes in number, whatever else ran.
    bool whole(unsigned long total) const {
        unsigned long now = 0;
        return !confined_ || (lock_->size(&now) && now == total);
    }

    // Sets the permissions of the written file after its close, through its own descriptor
    // (a link put in its place meanwhile is not followed).
    void setMode(mode_t mode) {
        if (!confined_ || !lock_->held()) {
            store_->SetAttr(const_cast<char*>(name_), mode, 0);
            return;
        }
        (void)::fchmod(lock_->fd(), mode);
    }

    bool local() const { return local_ != nullptr; }

    // Puts the local file's name on the disk, with the names of the folders made on its way:
    // its folder is flushed on every completed copy, since the name may be one a copy killed
    // before its flush gave (or, for a store bound to one file, the store's open made anew).
    // 0 or VN_ERR_WRITE.
    int flushNames() {
        TFVNodes* store = confined_ ? local_ : bound_;
        if (!store) return 0;
        if (confined_) {
            newNames_.note(dir_.get());
        } else {
            // Open for reading, or only to pass through where its user may not read it (a drop
            // box, which that user cannot flush).
            UniqueFd folder;
            if (ConfinedDir(boundFolder_.c_str()).reach("", folder) != ConfinedDir::kOk) folder.reset();
            newNames_.note(folder.get());
        }
        return newNames_.flush([store](int dir) { return store->FlushFolder(dir) == 0; }) ? 0 : VN_ERR_WRITE;
    }

private:
    TVNodes* store_;
    const char* name_;
    DestinationLock own_;
    DestinationLock* lock_;
    TFVNodes* local_ = nullptr;
    bool confined_ = false;
    TFVNodes* bound_ = nullptr;  // a local store bound to one file, in the folder boundFolder_
    std::string boundFolder_;
    UniqueFd dir_;
    std::string leaf_;
    FolderFlushes newNames_;
};

// One clock for the whole download of a node from a server, as a listing has one for all
// its lines: the time-out is the longest wait for the server's next bytes, and a server that
// spreads its bytes over the blocks slower than the floor rate is cut off over the whole
// download, not given a fresh clock with every block. The destination's writes and the
// progress reports are the client's own time, not counted against the server.
class DownloadClock {
public:
    explicit DownloadClock(TVNodes* src) : server_(dynamic_cast<TSVNodes*>(src)) {
        if (server_ && server_->sock) scope_.emplace(*server_->sock, net::seconds_ms(server_->timeOut));
    }

    template <typename Step>
    int own(Step step) {
        if (!scope_) return step();
        const net::UncountedStep uncounted(*server_->sock);
        return step();
    }

private:
    TSVNodes* server_;
    std::optional<net::TransferScope> scope_;
};

void report_progress(PIPE_STRUCT* p, int to, uint64_t done, uint64_t total, const char* name) {
    if (p->remote) refresh_connection(p);
    if (p->progress && p->context) p->progress(p->context, to, static_cast<long>(done), static_cast<long>(total), name);
}

// The mode the source's current listing gives name, when it lists it.
bool listed_mode(TVNodes* store, const char* name, uint64_t* mode) {
    for (int i = 0; store->list && i < store->count; ++i) {
        const VNode* v = store->list[i];
        if (v && v->name && std::strcmp(v->name, name) == 0) {
            *mode = v->mode;
            return true;
        }
    }
    return false;
}

}  // namespace
}  // namespace zelto::exchange

using namespace zelto::exchange;

int zelto::exchange::copy_node(PIPE_STRUCT* dstH, PIPE_STRUCT* srcH, char* name, unsigned char* buf, long blockSize,
                               TVNodes* srcStore, TVNodes* dstStore, int dstRemote, DestinationLock* held) {
    [[maybe_unused]] const unsigned to = trace_id(dstH), fr = trace_id(srcH);
    [[maybe_unused]] const char* shown = name ? name : "";
    VC_TRACE("  CopyNodeEx :: 1 [%08X]<--[%08X], file=%s, types: to=%d, fr=%d", to, fr, shown, dstRemote,
             lookup(srcH) ? srcH->remote : -1);
    if (!lookup(dstH) || !lookup(srcH)) return VC_ERR_HANDLE;
    if (is_aborted(dstH) || is_aborted(srcH)) return VC_ERR_ABORTED;
    if (!name || !buf || blockSize <= 0 || !srcStore || !dstStore) return VN_ERR_ACCESS;
    VC_TRACE("  CopyNodeEx :: 2 [%08X]<--[%08X], file=%s", to, fr, shown);

    unsigned long total = 0;
    int rc = srcStore->OpenNode(name, &total, VN_OPEN_READ);
    VC_TRACE("  CopyNodeEx :: 3 [%08X]<--[%08X], file=%s, open(fr,read)=%d", to, fr, shown, rc);
    if (rc != 0) return rc;

    // What the destination holds already.
    Target target(dstH, dstStore, dstRemote, name, held);
    unsigned long have = 0;
    rc = target.probe(&have);
    // A local file the probe created itself is traced as the node that was not there.
    VC_TRACE("  CopyNodeEx :: 4 [%08X]<--[%08X], file=%s, open(to,read)=%d", to, fr, shown,
             rc == 0 && target.fresh() ? VN_ERR_OPEN : rc);
    if (rc == VN_ERR_DESCRIPTOR && target.probeOpen()) {  // a node left open there: closed, then asked again
        VC_TRACE("  CopyNodeEx :: 4.1 [%08X]<--[%08X], file=%s, open(to,read)=%d", to, fr, shown, rc);
        dstStore->CloseNode();
        VC_TRACE("  CopyNodeEx :: 4.2 [%08X]<--[%08X], file=%s, open(to,read)=%d", to, fr, shown, rc);
        have = 0;
        rc = target.probe(&have);
        VC_TRACE("  CopyNodeEx :: 4.3 [%08X]<--[%08X], file=%s, open(to,read)=%d", to, fr, shown, rc);
    }
    // A local destination that cannot be had (another writer holds it) is left as it is.
    if (rc != 0 && !target.probeOpen()) {
        srcStore->CloseNode();
        return rc;
    }
    const bool exists = rc == 0 && !target.fresh();
    if (rc == 0 && target.probeOpen()) dstStore->CloseNode();

    // A shorter node is completed, a longer one written again from the start. Sizes keep
    // all their bits: a message above 4 GiB resumes at its real offset.
    int flags = VN_OPEN_WRITE | VN_OPEN_NEW;
    unsigned long remaining = total;
    unsigned long offset = 0;
    if (exists && have <= total) {
        flags = VN_OPEN_WRITE | VN_OPEN_APPEND;
        remaining = total - have;
        offset = have;
    } else if (exists) {
        flags = VN_OPEN_WRITE | VN_OPEN_TRUNC;
    }
    VC_TRACE("  CopyNodeEx :: 5 [%08X]<--[%08X], file=%s, flag=%d, size=%u", to, fr, shown, exists ? 0 : 1,
             static_cast<unsigned>(total));
    unsigned long announced = remaining;
    rc = target.open(&announced, flags);
    VC_TRACE("  CopyNodeEx :: 6 [%08X]<--[%08X], file=%s, open(to,write)=%d", to, fr, shown, rc);
    if (rc != 0) {
        srcStore->CloseNode();
        return rc;
    }
    uint64_t done = offset;
    // From here on a failure leaves a server on either side in the middle of the transfer:
    // bytes still to come or still expected, or, for an empty node, the final reply that the
    // server sends right after "SIZE 0". That connection cannot take another command and is
    // dropped, whatever the size; the next copy resumes on a new one.
    const auto fail = [&](int code) {
        if (srcH->remote) remote_drop(srcH);
        if (dstRemote) remote_drop(dstH);
        srcStore->CloseNode();
        dstStore->CloseNode();
        return code;
    };
    DownloadClock clock(srcStore);
    if (offset > 0 && (rc = srcStore->LseekNode(offset)) != 0) return fail(rc);

    const unsigned long block = static_cast<unsigned long>(blockSize);
    const unsigned long blocks = remaining / block;
    const unsigned long rest = remaining % block;
    VC_TRACE("  CopyNodeEx :: 7 [%08X]<--[%08X], file=%s, block=%u, ost=%u", to, fr, shown,
             static_cast<unsigned>(blocks), static_cast<unsigned>(rest));
    const auto copy = [&](unsigned long n) {
        if (is_aborted(dstH) || is_aborted(srcH)) return VC_ERR_ABORTED;
        int r = srcStore->ReadBlock(buf, n);
        if (r == 0) r = clock.own([&] { return dstStore->WriteBlock(buf, n); });
        if (r != 0) return r;
        done += n;
        return clock.own([&] {
            report_progress(dstH, 1, done, total, name);
            report_progress(srcH, 0, done, total, name);
            return 0;
        });
    };
    for (unsigned long i = 0; i < blocks && rc == 0; ++i) rc = copy(block);
    if (rc == 0 && rest) rc = copy(rest);
    VC_TRACE("  CopyNodeEx :: 7.0 [%08X]<--[%08X], code=%d, size=%d", to, fr, rc, static_cast<int>(done));
    if (rc == 0 && (is_aborted(dstH) || is_aborted(srcH))) rc = VC_ERR_ABORTED;
    // Nothing to move: both nodes still register their transfer, so that a server sends its
    // final reply to the upload.
    if (rc == 0 && remaining == 0) {
        rc = srcStore->ReadBlock(buf, 0);
        if (rc == 0) rc = dstStore->WriteBlock(buf, 0);
    }
    if (rc != 0) return fail(rc);

    rc = srcStore->CloseNode();
    VC_TRACE("  CopyNodeEx :: 7.1 [%08X]<--[%08X], code=%d tvn_fr=%p", to, fr, rc, static_cast<void*>(srcStore));
    // The destination's close completes the node (a local file's flush to the disk, a
    // server's final reply to the upload): a failure there is a failed copy.
    rc = dstStore->CloseNode();
    VC_TRACE("  CopyNodeEx :: 7.2 [%08X]<--[%08X], code=%d tvn_to=%p", to, fr, rc, static_cast<void*>(dstStore));
    if (rc == VN_ERR_NEGATIVE && dstRemote && !srcH->remote) return VC_ERR_DELAYED;
    if (rc != 0) return rc;
    if (!target.whole(total)) return VN_ERR_WRITE;

    uint64_t mode = 0;
    if (!dstRemote && target.local() && listed_mode(srcStore, name, &mode))
        target.setMode(srcH->remote ? received_mode(mode) : static_cast<mode_t>(mode & 0777));
    // The name is on the disk before the copy counts as done (and before a receipt is sent).
    if ((rc = target.flushNames()) != 0) return rc;
    VC_TRACE("  CopyNodeEx :: 8 [%08X]<--[%08X], file=%s, finished", to, fr, shown);
    return 0;
}

int CopyNodeEx(PIPE_STRUCT* dstH, PIPE_STRUCT* srcH, char* name, unsigned char* buf, long blockSize,
               TVNodes* srcStore, TVNodes* dstStore, int dstRemote) {
    return copy_node(dstH, srcH, name, buf, blockSize, srcStore, dstStore, dstRemote, nullptr);
}
