// Files written aside and their publication.
#include "foundation/files/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/fd_io.h"
#include "foundation/files/name_aside.h"
#include "foundation/files/random_name.h"

namespace zelto {
namespace {

constexpr const char kSuffix[] = ".zpart";
constexpr int kCreateTries = 16;

// ".<leaf>.<random>.zpart": a temporary's name, or a work folder's.
std::string part_name(const char* leaf) { return random_name(leaf, kSuffix, true); }
bool is_part_name(const char* name) { return is_random_name(name, kSuffix, true); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether st is the file expected as it was: the same file, size, modification time, owner,
// group and mode (a rename stamps the status-change time, so that is not compared; a mode or
// group its owner changed meanwhile is one the new version must not undo).
bool unchanged_file(const struct stat& st, const struct stat& expected) {
    return same_file(st, expected) && st.st_size == expected.st_size &&
           st.st_mtim.tv_sec == expected.st_mtim.tv_sec && st.st_mtim.tv_nsec == expected.st_mtim.tv_nsec &&
           st.st_mode == expected.st_mode && st.st_uid == expected.st_uid && st.st_gid == expected.st_gid;
}

// What a writer's temporary looks like while it writes: a regular file of this user with
// one link and the sticky bit, which no published file of these writers carries.
bool marked_part(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Whether name in dir is (still) the file st describes, without following a link.
bool names_file(int dir, const char* name, const struct stat& st) {
    struct stat now;
    return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

// Removes name from dir when it is a stale temporary: locked by no live writer.
void remove_if_stale(int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !marked_part(st)) return;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd f(::openat(dir, name, O_RDONLY | flags));
    if (!f.valid() && errno == EACCES) f.reset(::openat(dir, name, O_WRONLY | flags));
    struct stat held;
    if (!f.valid() || ::fstat(f.get(), &held) != 0 || !same_file(held, st) || !marked_part(held)) return;
    // A live writer holds the lock on its file until it lets the file go; one that finds the
    // lock taken right after making its file gives that file up.
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (names_file(dir, name, held)) ::unlinkat(dir, name, 0);
}

// The names in the open folder dir that keep passes ("." and ".." never), read before any
// is acted on.
std::vector<std::string> names_in(int dir, bool (*keep)(const char*)) {
    std::vector<std::string> out;
    UniqueFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
    if (!d) return out;
    listed.release();
    while (const struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && keep(e->d_name))
            out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
}

bool any_name(const char*) { return true; }

// Where a file keeps its access control list, beside its permission bits.
constexpr const char kAccessAcl[] = "system.posix_acl_access";

// Whether an extended attribute call's failure says only that the file has no list.
bool keeps_no_list(int err) { return err == ENODATA || err == EOPNOTSUPP || err == ENOSYS; }

// The access ACL of the open file fd (none for -1) into out, empty when it has none or its
// file system keeps none: false when it cannot be read.
bool read_access_acl(int fd, std::string& out) {
    out.clear();
    if (fd < 0) return true;
    for (int tries = 0; tries < 4; ++tries) {  // the list may grow between the two reads
        const ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
        if (size < 0) return keeps_no_list(errno);
        out.resize(static_cast<size_t>(size));
        const ssize_t n = ::fgetxattr(fd, kAccessAcl, &out[0], out.size());
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// A work folder a maker killed midway left: a folder of this user, still marked.
bool marked_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == geteuid();
}

// Removes everything in the open folder fd, depth first, nothing followed through a link;
// folders below are first made writable by their owner. Bounded by depth.
void remove_contents(int fd, int depth) {
    if (depth > 512) return;
    for (const std::string& name : names_in(fd, any_name)) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(fd, name.c_str(), 0);
            continue;
        }
        if (st.st_uid == geteuid()) (void)::fchmodat(fd, name.c_str(), 0700, 0);
        UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid()) remove_contents(sub.get(), depth + 1);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// Takes the lock of a marked work folder named name in dir, open as f: false when a live
// maker holds it or the name no longer leads to that folder.
bool lock_stale_folder(int dir, const char* name, const struct stat& st, UniqueFd& f) {
    f.reset(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat held;
    return f.valid() && ::fstat(f.get(), &held) == 0 && same_file(held, st) && marked_folder(held) &&
           ::flock(f.get(), LOCK_EX | LOCK_NB) == 0 && names_file(dir, name, held);
}

}  // namespace

int PartFolder::create(int dir, const char* leaf) {
    discard();
    if (dir < 0 || !leaf || !*leaf || std::strchr(leaf, '/')) return EINVAL;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::string name = part_name(leaf);
        // Made marked; the lock that follows tells a live maker's folder from a stale one.
        if (::mkdirat(dir, name.c_str(), 0700 | S_ISVTX) != 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) continue;  // a sweeper took it first
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        // A sweeper that met the folder before the lock holds it, or has removed the folder.
        if (!locked && errno == EWOULDBLOCK) continue;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0 || !names_file(dir, name.c_str(), st)) continue;
        // Where folders cannot be locked, the folder stays unmarked and is never swept.
        const mode_t mode = locked ? 0700 | S_ISVTX : 0700;
        if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
            const int err = errno;
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            return err;
        }
        dir_ = dir;
        fd_ = std::move(fd);
        name_ = std::move(name);
        return 0;
    }
    return EEXIST;
}

void PartFolder::discard() {
    struct stat st;
    if (fd_.valid() && ::fstat(fd_.get(), &st) == 0 && names_file(dir_, name_.c_str(), st)) {
        remove_contents(fd_.get(), 0);
        ::unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
    }
    name_.clear();
    fd_.reset();
    dir_ = -1;
}

void PartFolder::keep() {
    if (fd_.valid()) (void)::fchmod(fd_.get(), 0700);
    name_.clear();
    fd_.reset();
    dir_ = -1;
}

void PartFolder::sweep(int dir) {
    for (const std::string& name : names_in(dir, is_part_name)) {
        struct stat st;
        UniqueFd f;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !marked_folder(st) ||
            !lock_stale_folder(dir, name.c_str(), st, f))
            continue;
        remove_contents(f.get(), 0);
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

int PartFile::create(int dir, const char* leaf, mode_t mode) {
    discard();
    if (dir < 0 || !leaf || !*leaf || std::strchr(leaf, '/')) return EINVAL;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        std::string name = part_name(leaf);
        // Made marked, and readable and writable by its owner whatever the final mode (a sweep
        // must open it); the lock that follows tells a live writer's file from a stale one.
        UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                             (mode & 0777) | 0600 | S_ISVTX));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        const int lockErr = errno;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            const int err = errno;
            ::unlinkat(dir, name.c_str(), 0);
            return err;
        }
        // A sweeper that met the file between its creation and the lock holds the lock, or
        // has removed the file already: a new name then.
        if (!locked && lockErr == EWOULDBLOCK) {
            if (st.st_nlink > 0 && names_file(dir, name.c_str(), st)) ::unlinkat(dir, name.c_str(), 0);
            continue;
        }
        if (st.st_nlink == 0) continue;
        // The published file has mode's bits as the kernel narrowed them (by the umask), as a
        // file made with mode would.
        perms_ = st.st_mode & mode & 0777;
        // Where files cannot be locked, the file stays unmarked and is never swept.
        marked_ = locked;
        const mode_t written = (st.st_mode & 0777) | 0600 | (locked ? S_ISVTX : 0);
        if ((st.st_mode & 07777) != written && ::fchmod(fd.get(), written) != 0) {
            const int err = errno;
            ::unlinkat(dir, name.c_str(), 0);
            return err;
        }
        mode_ = written;
        fd_ = std::move(fd);
        dir_ = dir;
        name_ = std::move(name);
        leaf_ = leaf;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return 0;
    }
    return EEXIST;
}

bool PartFile::isOwn() const {
    struct stat st;
    return ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
           st.st_ino == ino_;
}

void PartFile::finish(uint32_t mtime, uint32_t atime) {
    if (!fd_.valid()) return;
    const struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
    (void)::futimens(fd_.get(), times);  // still marked: a kill before the name is given leaves a stale temporary
}

// Gives the file the mode bits m through its descriptor, unless it has them: false, with
// errno, when they cannot be given.
bool PartFile::setMode(mode_t m) {
    if (m == mode_) return true;
    if (::fchmod(fd_.get(), m) != 0) return false;
    mode_ = m;
    return true;
}

// A real name shaped like a temporary's is never given to a marked file: a sweep would take
// it for a killed writer's. The file goes unmarked (its final mode) before such a name is
// given: 0, or the errno of the failure.
int PartFile::unmarkForName() {
    if (!is_part_name(leaf_.c_str())) return 0;
    return setMode(perms_) ? 0 : errno;
}

// The name was not given: a file unmarked for it is marked again while it stays a temporary.
int PartFile::notNamed(int err) {
    if (marked_ && fd_.valid()) (void)setMode(perms_ | 0600 | S_ISVTX);
    return err;
}

// The file has its real name: it takes its final mode through the descriptor, the mark going
// with it (a kill before that leaves a published file marked, which no sweep looks at: sweeps
// take only temporary names, and a file given such a name lost its mark before), nothing is
// left to remove, and the lock goes with the descriptor.
int PartFile::published() {
    (void)setMode(perms_);
    forget();
    return 0;
}

int PartFile::replace(PriorName* prior) {
    if (!fd_.valid() || name_.empty()) return EBADF;
    if (!isOwn()) return ESTALE;
    if (const int err = unmarkForName()) return err;
    const int err = prior ? rename_noting_replaced(dir_, name_.c_str(), dir_, leaf_.c_str(), prior)
                          : (::renameat(dir_, name_.c_str(), dir_, leaf_.c_str()) == 0 ? 0 : errno);
    if (err != 0) return notNamed(err);
    return published();
}

void PartFile::takeIdentity(const struct stat& like, int likeFd) {
    struct stat st;
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return;
    // The entries a default ACL of the folder gave the new file go first: while its bits are
    // its writer's alone they let nobody in, with like's bits they would let in users that
    // like never let in.
    bool ownerOnly = ::fremovexattr(fd_.get(), kAccessAcl) != 0 && !keeps_no_list(errno);
    std::string acl;
    if (!read_access_acl(likeFd, acl)) ownerOnly = true;
    if (st.st_uid != like.st_uid || st.st_gid != like.st_gid) {
        if (::fchown(fd_.get(), like.st_uid, like.st_gid) != 0)
            (void)::fchown(fd_.get(), static_cast<uid_t>(-1), like.st_gid);
        if (::fstat(fd_.get(), &st) != 0) return;  // the bits stay the writer's own
    }
    // like's own list, given once the file is like's owner's and group's: it says what the
    // bits do not (a group's entry below the mask the bits show, users named). Where it
    // cannot be given, the bits alone would let in more than it does: the owner's stay.
    if (!acl.empty() && (st.st_uid != like.st_uid || st.st_gid != like.st_gid ||
                         ::fsetxattr(fd_.get(), kAccessAcl, acl.data(), acl.size(), 0) != 0 ||
                         ::fstat(fd_.get(), &st) != 0))
        ownerOnly = true;
    mode_ = st.st_mode & 07777;  // a change of owner may have cleared bits, a list set them
    perms_ = like.st_mode & 0777;
    const mode_t owner = (like.st_mode >> 6) & 7, group = (like.st_mode >> 3) & 7;
    // like's owner, where it is not the file's, is among its group or the others now; like's
    // group, where it is not the file's, among the others: neither gets more than like gave.
    if (st.st_uid != like.st_uid) perms_ &= 0700 | owner << 3 | owner;
    if (st.st_gid != like.st_gid) perms_ &= 0707 & (0700 | group);
    if (ownerOnly) perms_ &= 0700;
    (void)setMode(marked_ ? perms_ | 0600 | S_ISVTX : perms_);
}

int PartFile::replaceOnly(const struct stat& expected) {
    if (!fd_.valid() || name_.empty()) return EBADF;
    if (!isOwn()) return ESTALE;
    if (!setMode(perms_)) return errno;
    const int dir = dir_;
    if (::renameat2(dir, name_.c_str(), dir, leaf_.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err == ENOENT) return isOwn() ? notNamed(EAGAIN) : ESTALE;  // nothing has the name
        return notNamed(err);
    }
    struct stat out;
    if (::fstatat(dir, name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && unchanged_file(out, expected)) {
        ::unlinkat(dir, name_.c_str(), 0);  // the file replaced goes, as a rename over it would take it
        return published();
    }
    // Another file had the name, or the file changed: it gets the name back.
    int err = EAGAIN;
    if (::renameat2(dir, name_.c_str(), dir, leaf_.c_str(), RENAME_EXCHANGE) != 0)
        err = errno;
    else if (!isOwn())
        // A third writer gave the name a file while this one had it, and that file came out:
        // it is the newest, and has the name again.
        (void)::renameat2(dir, name_.c_str(), dir, leaf_.c_str(), RENAME_EXCHANGE);
    if (isOwn()) return notNamed(err);
    // The temporary name holds another writer's file now: nothing is removed.
    forget();
    return err;
}

int PartFile::publishNew(PriorName* prior) {
    PriorName unused;
    if (!prior) prior = &unused;
    *prior = PriorName::kNone;
    if (!fd_.valid() || name_.empty()) return EBADF;
    if (!isOwn()) return ESTALE;
    if (const int err = unmarkForName()) return err;
    const int dir = dir_;
    if (::renameat2(dir, name_.c_str(), dir, leaf_.c_str(), RENAME_NOREPLACE) == 0) return published();
    if (errno != EINVAL && errno != ENOSYS) return notNamed(errno);
    // No exclusive rename here: a second link refuses an existing name as well, and then the
    // temporary name goes.
    if (::linkat(dir, name_.c_str(), dir, leaf_.c_str(), 0) == 0) {
        if (isOwn()) ::unlinkat(dir, name_.c_str(), 0);
        return published();
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return notNamed(errno);
    if (const int err = overPlaceholder()) return notNamed(err);
    *prior = PriorName::kUnknown;
    return 0;
}

// Neither an exclusive rename nor hard links: the real name is claimed by a new empty file,
// and the whole one is renamed over it while it is still that file.
int PartFile::overPlaceholder() {
    const int dir = dir_;
    UniqueFd claim(::openat(dir, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!claim.valid()) return errno;  // EEXIST: the name stands
    struct stat placeholder;
    if (::fstat(claim.get(), &placeholder) != 0) return errno;
    int err = EEXIST;  // the placeholder was taken away: the name is someone else's now
    if (names_file(dir, leaf_.c_str(), placeholder)) {
        if (!isOwn())
            err = ESTALE;
        else if (::renameat(dir, name_.c_str(), dir, leaf_.c_str()) == 0)
            return published();
        else
            err = errno;
    }
    // Only the placeholder made here goes again: a file another writer put under the name
    // meanwhile keeps it.
    (void)remove_name_if(dir, leaf_.c_str(), is_file(placeholder));
    return err;
}

void PartFile::discard() {
    if (fd_.valid() && !name_.empty() && isOwn()) ::unlinkat(dir_, name_.c_str(), 0);
    forget();
}

void PartFile::forget() {
    marked_ = false;
    name_.clear();
    fd_.reset();
    dir_ = -1;
}

void PartFile::sweep(int dir) {
    for (const std::string& name : names_in(dir, is_part_name)) remove_if_stale(dir, name.c_str());
}

void PartSweeper::sweepOnce(int dir, const std::string& path) {
    if (done_.insert(path).second) PartFile::sweep(dir);
}

}  // namespace zelto
