#include "archive/composite/work_message.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::archive {

namespace {

constexpr const char* kLeaf = "message";

}  // namespace

int WorkMessage::reserve(int dir) {
    if (const int err = reserved_.create(dir, kLeaf, 0600)) return err;
    dir_ = dir;
    name_ = reserved_.name();
    return 0;
}

void WorkMessage::discard() {
    struct stat st;
    if (!fd_.valid() && !name_.empty() && ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        ::unlinkat(dir_, name_.c_str(), 0);
    reserved_.discard();
}

bool WorkMessage::hold() {
    UniqueFd f(::openat(dir_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st, now;
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
        return false;
    // The lock comes before the mark: a sweeper never meets the message marked and unlocked
    // while this call lives. Where files cannot be locked, the message stays unmarked and is
    // never swept.
    bool locked;
    while (!(locked = ::flock(f.get(), LOCK_EX) == 0) && errno == EINTR) {
    }
    if (::fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
        return false;
    marked_ = locked && ::fchmod(f.get(), (st.st_mode & 0777) | S_ISVTX) == 0;
    // The reservation was replaced by the message: nothing of it is left to remove.
    reserved_.discard();
    fd_ = std::move(f);
    st_ = st;
    return true;
}

bool WorkMessage::giveName(int toDir, const char* toName) {
    if (::renameat(dir_, name_.c_str(), toDir, toName) != 0) return false;
    unmark();
    return true;
}

void WorkMessage::unmark() {
    if (marked_ && ::fchmod(fd_.get(), st_.st_mode & 0777) == 0) marked_ = false;
}

}  // namespace zelto::archive
