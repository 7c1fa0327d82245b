#include "archive/format/replacement_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/files/bounded_lock.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/paths/confined_dir.h"
#include "vnode_codes.h"

namespace zelto::archive {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The same file with the same size, modification and status-change times: nothing was
// written to it, and its mode, owner, links and attributes were not changed since.
bool same_version(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the user attributes of the open file from to the open file to (a waiting message
// carries its send's label there); what cannot be copied is left out.
void copy_user_attributes(int from, int to) {
    const ssize_t listed = ::flistxattr(from, nullptr, 0);
    if (listed <= 0) return;
    std::vector<char> names(static_cast<size_t>(listed));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got <= 0) return;
    std::vector<char> value;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
        const char* name = names.data() + at;
        const size_t len = strnlen(name, static_cast<size_t>(got) - at);
        at += len + 1;
        if (std::strncmp(name, "user.", 5) != 0 || at > static_cast<size_t>(got)) continue;
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<size_t>(size));
        const ssize_t n = ::fgetxattr(from, name, value.data(), value.size());
        if (n >= 0) (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0);
    }
}

// Lets the lock taken on a file go on every way out.
class HeldLock {
public:
    explicit HeldLock(int fd) : fd_(fd) {}
    ~HeldLock() {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

// Whether a lock failure means the file system offers no locks at all: writers there go on
// without one.
bool no_locks_here(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

}  // namespace

void ReplacementFile::place(const std::string& dir, const std::string& leaf) {
    dir_ = dir;
    leaf_ = leaf;
}

void ReplacementFile::note(int fd) {
    if (fd < 0 || ::fstat(fd, &read_) != 0) read_ = {};
}

int ReplacementFile::begin() {
    discard();
    superseded_ = false;
    if (dir_.empty() || leaf_.empty()) return VN_ERR_CONNECT;  // a file known by no name
    UniqueFd folder;
    if (ConfinedDir(dir_.c_str()).reach("", folder) != ConfinedDir::kOk) return VN_ERR_CONNECT;
    // What writers killed midway left here is of no use to anyone; what live ones write is
    // theirs.
    PartFile::sweep(folder.get());
    // Made for its writer alone: the file's owner, group and bits come before its name.
    if (part_.create(folder.get(), leaf_.c_str(), 0600) != 0) return VN_ERR_OPEN;
    folder_ = std::move(folder);
    return 0;
}

int ReplacementFile::append(const void* data, size_t n) {
    if (!part_.isOpen()) return VN_ERR_DESCRIPTOR;
    if (write_all(part_.descriptor(), data, n)) return 0;
    discard();
    return VN_ERR_WRITE;
}

bool ReplacementFile::unchanged(int held) const {
    struct stat now, named;
    return ::fstat(held, &now) == 0 && same_version(now, read_) &&
           ::fstatat(folder_.get(), leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_version(named, read_);
}

int ReplacementFile::publish(int held, UniqueFd& fresh) {
    superseded_ = false;
    if (!part_.isOpen()) return VN_ERR_DESCRIPTOR;
    const int dir = folder_.get();
    // A descriptor of the new version that reads as well, taken while its temporary name
    // still leads to it and it is still its writer's alone.
    UniqueFd rw(::openat(dir, part_.name().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat opened, written;
    if (!rw.valid() || ::fstat(rw.get(), &opened) != 0 || ::fstat(part_.descriptor(), &written) != 0 ||
        !same_file(opened, written)) {
        discard();
        return VN_ERR_OPEN;
    }
    // The attributes, the owner, the group and the bits go with the bytes to the disk, before
    // the name: nobody opens the new version who could not open the file read.
    copy_user_attributes(held, part_.descriptor());
    part_.takeIdentity(read_, held);
    if (::fsync(part_.descriptor()) != 0) {
        discard();
        return VN_ERR_WRITE;
    }
    // Co-signers take turns under the lock; the name goes to the new version only in
    // exchange for the file read, unchanged, whoever else writes there.
    if (unchanged(held)) {
        const int err = flock_within(held, kLockWaitMs);
        if (err != 0 && !no_locks_here(err)) {
            discard();
            return VN_ERR_ACCESS;  // another writer's turn, for longer than the bound
        }
        const HeldLock lock(err == 0 ? held : -1);
        if (unchanged(held)) {
            const int rc = part_.replaceOnly(read_);
            if (rc == 0) {
                fresh = std::move(rw);
                // The name is on the disk before the call answers 0; a folder that cannot be
                // flushed fails the call, and the name keeps the new, whole file (the old one
                // is gone: taking the name back would leave neither).
                const bool flushed = flush_folder(dir);
                folder_.reset();
                return flushed ? 0 : VN_ERR_WRITE;
            }
            if (rc != EAGAIN) {
                // Where names cannot be exchanged (EINVAL, ENOSYS) no rename could leave what
                // another writer put under the name whole: the message stays as it is.
                discard();
                return VN_ERR_WRITE;
            }
        }
    }
    superseded_ = true;
    discard();
    return VN_ERR_ACCESS;
}

int ReplacementFile::reopen(UniqueFd& out) const {
    const std::string path = dir_ + "/" + leaf_;
    out = open_without_waiting(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0, true);
    return out.valid() ? 0 : VN_ERR_OPEN;
}

void ReplacementFile::discard() {
    part_.discard();
    folder_.reset();
}

}  // namespace zelto::archive
