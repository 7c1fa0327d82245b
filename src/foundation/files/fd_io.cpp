#include "foundation/files/fd_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto {

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

UniqueFd open_without_waiting(int dir, const char* path, int flags, mode_t mode, bool regular_only) {
    UniqueFd f(::openat(dir, path, flags | O_NONBLOCK, mode));
    if (!f.valid()) return f;
    struct stat st;
    const int fl = ::fcntl(f.get(), F_GETFL);
    if (::fstat(f.get(), &st) != 0 || fl < 0) return UniqueFd();
    if (regular_only && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (!(flags & O_NONBLOCK) && ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return UniqueFd();
    return f;
}

bool is_own_regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

int rename_noting_replaced(int fromDir, const char* from, int toDir, const char* to, PriorName* prior) {
    *prior = PriorName::kNone;
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EEXIST && err != EINVAL && err != ENOSYS) return err;
    // A file stood there (it may go before the plain rename: a new name then counts as a
    // replaced one, which is never taken back), or the file system cannot tell: a look at the
    // name would be out of date by the rename.
    *prior = err == EEXIST ? PriorName::kFile : PriorName::kUnknown;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace zelto
