#include "archive/composite/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"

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

// Gives the whole copy the name toName and puts that name on disk. A name the exclusive rename
// gave new is taken back when its folder could not be flushed: the caller keeps the source,
// the only copy known to be whole. A name that held an older file, or may have (no exclusive
// rename), keeps the copy, whole and flushed (*kept): the older file is gone with the rename,
// and taking the name back would leave neither.
bool publish_copy(PartFile& copy, int toDir, const char* toName, bool* kept) {
    if (::fsync(copy.descriptor()) != 0) return false;
    // The copy stays open past its naming: a name taken back is taken only from it.
    const UniqueFd made(::fcntl(copy.descriptor(), F_DUPFD_CLOEXEC, 0));
    if (!made.valid()) return false;
    PriorName prior;
    if (const int err = copy.replace(&prior)) {
        errno = err;
        return false;
    }
    if (flush_folder(toDir)) return true;
    const int saved = errno;
    if (prior != PriorName::kNone)
        *kept = true;
    else
        take_back_name(toDir, toName, made.get());
    errno = saved;
    return false;
}

// The copy of fromName written beside toName and renamed onto it; the source goes last.
bool copy_then_rename(int fromDir, const char* fromName, int toDir, const char* toName, bool* kept) {
    UniqueFd in(::openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // What copies killed midway left here goes first; a live copier's file stays.
    PartFile::sweep(toDir);
    PartFile copy;
    if (const int err = copy.create(toDir, toName, st.st_mode & 0777)) {
        errno = err;
        return false;
    }
    if (!copy_bytes(in.get(), copy.descriptor()) || !publish_copy(copy, toDir, toName, kept)) return false;
    ::unlinkat(fromDir, fromName, 0);
    return true;
}

}  // namespace

bool move_file(int fromDir, const char* fromName, int toDir, const char* toName, bool* kept) {
    bool keptHere = false;
    if (!kept) kept = &keptHere;
    *kept = false;
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (::renameat(fromDir, fromName, toDir, toName) == 0) return true;
    if (errno != EXDEV) return false;
    return copy_then_rename(fromDir, fromName, toDir, toName, kept);
}

}  // namespace zelto::archive
