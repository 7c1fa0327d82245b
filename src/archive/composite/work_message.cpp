#include "archive/composite/work_message.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::archive {

int WorkMessage::reserve(int dir) {
    // Areas and files of calls killed midway; a live call's are locked.
    PartFolder::sweep(dir);
    PartFile::sweep(dir);
    if (const int err = area_.create(dir, kName)) return err;
    dir_ = dir;
    return 0;
}

std::string WorkMessage::path() const { return area_.name() + '/' + kName; }

bool WorkMessage::hold() {
    UniqueFd f(::openat(area(), kName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
        return false;
    fd_ = std::move(f);
    st_ = st;
    return true;
}

bool WorkMessage::giveName(int toDir, const char* toName, bool* replaced) {
    if (replaced) {
        // A rename that replaces nothing tells a new name from one that held a file, at the
        // moment of the rename; where it is not offered, the name is looked at just before.
        *replaced = false;
        if (::renameat2(area(), kName, toDir, toName, RENAME_NOREPLACE) == 0) return true;
        const int err = errno;
        if (err != EEXIST && err != EINVAL && err != ENOSYS) return false;
        struct stat st;
        *replaced = err == EEXIST || ::fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return ::renameat(area(), kName, toDir, toName) == 0;
}

}  // namespace zelto::archive
