#include "archive/composite/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/files/fd_io.h"
#include "textutil.h"

namespace zelto::archive {

namespace {

// Copies the open file in to the open file out from the start; false on a read or write
// failure.
bool copy_bytes(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(out, buf, static_cast<size_t>(n))) return false;
    }
}

// The copy of fromName made beside toName and renamed onto it.
bool copy_then_rename(int fromDir, const char* fromName, int toDir, const char* toName) {
    UniqueFd in(::openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char tmp[64];
    gettmpfilename(tmp);
    UniqueFd out(::openat(toDir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return false;
    bool ok = copy_bytes(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 0777) == 0 &&
              ::fsync(out.get()) == 0;
    const int closeRc = ::close(out.release());
    ok = ok && closeRc == 0 && ::renameat(toDir, tmp, toDir, toName) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlinkat(toDir, tmp, 0);
        errno = saved;
        return false;
    }
    // The target is complete: only now does the source go.
    ::unlinkat(fromDir, fromName, 0);
    return true;
}

}  // namespace

bool move_file(int fromDir, const char* fromName, int toDir, const char* toName) {
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (::renameat(fromDir, fromName, toDir, toName) == 0) return true;
    if (errno != EXDEV) return false;
    return copy_then_rename(fromDir, fromName, toDir, toName);
}

}  // namespace zelto::archive
