#include "exchange/copy/destination_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/files/name_aside.h"
#include "vnode_codes.h"

namespace zelto::exchange {
namespace {

// Rounds of open and lock before a name that keeps changing its file is given up.
constexpr int kTakeRounds = 8;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a lock failure means the file system offers no locks at all (NFS without its lock
// service): writers there go on without one.
bool no_locks_here(int err) { return err == ENOLCK || err == EOPNOTSUPP; }

}  // namespace

int DestinationLock::take(int dir, const char* leaf, bool readable) {
    file_.reset();
    created_ = false;
    dir_.reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!dir_.valid() || !leaf) return VN_ERR_OPEN;
    leaf_ = leaf;
    for (int round = 0; round < kTakeRounds; ++round) {
        // Never waits for the other end of a FIFO; a link in the name's place is not followed.
        const int openFlags = (readable ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        bool made = true;
        UniqueFd f(::openat(dir, leaf, openFlags | O_CREAT | O_EXCL, 0600));
        if (!f.valid() && errno == EEXIST) {
            made = false;
            f.reset(::openat(dir, leaf, openFlags));
        }
        struct stat st;
        if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return VN_ERR_OPEN;
        // A file this call made and then refused goes again: no empty file under the name. The
        // name is taken from that file alone: one another writer put there meanwhile stays.
        const auto refuse = [&](int code) {
            if (made) (void)remove_name_if(dir, leaf, is_file(st));
            return code;
        };
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return VN_ERR_ACCESS;  // another writer's now, made here or not
            if (!no_locks_here(errno)) return refuse(VN_ERR_OPEN);
        }
        // The lock counts only while its file still has the name: a file another writer
        // removed or replaced before this one got the lock is let go, and the name taken anew.
        struct stat now;
        if (::fstatat(dir, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, now)) continue;
        const int fl = ::fcntl(f.get(), F_GETFL);
        if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return refuse(VN_ERR_OPEN);
        file_ = std::move(f);
        created_ = made;
        return 0;
    }
    return VN_ERR_ACCESS;
}

bool DestinationLock::size(unsigned long* out) const {
    struct stat st;
    if (!file_.valid() || ::fstat(file_.get(), &st) != 0) return false;
    *out = static_cast<unsigned long>(st.st_size);
    return true;
}

void DestinationLock::dropIfUnused() {
    unsigned long n = 0;
    struct stat st;
    if (!created_ || !size(&n) || n != 0 || ::fstat(file_.get(), &st) != 0) return;
    // Only from the held file, still empty: a file another writer put under the name stays.
    const NameCheck held = is_file(st);
    (void)remove_name_if(dir_.get(), leaf_.c_str(), [&](const struct stat& out) { return held(out) && out.st_size == 0; });
    file_.reset();
    created_ = false;
}

}  // namespace zelto::exchange
