// Small descriptor helpers shared by the file writers.
#pragma once

#include <sys/types.h>

#include "foundation/files/unique_fd.h"

namespace zelto {

// Writes all n bytes, retrying after interruptions and partial writes; false when the
// descriptor stops taking bytes (a short write).
bool write_all(int fd, const void* data, size_t n);

// True when the open descriptor is a regular file owned by the effective user with a single
// link: the only kind of file the trace and lock writers touch.
bool is_own_regular_file(int fd);

// Opens path (relative to dir; AT_FDCWD for none) with flags and mode without waiting in the
// open: a FIFO nobody reads fails a write open at once (ENXIO), and with regular_only anything
// but a regular file is refused (EINVAL) once open. What is kept then reads and writes
// blocking, as files do. An invalid descriptor, errno set, when nothing is had.
UniqueFd open_without_waiting(int dir, const char* path, int flags, mode_t mode, bool regular_only);

// Renames from (in fromDir) to to (in toDir), replacing a file that has that name: 0, or the
// errno of the failure. *replaced tells whether a file had the name, told by the rename
// itself where the file system offers an exclusive rename (else looked at just before): a
// caller that must take a new name back after a failed flush never takes back the only copy
// of what stood there.
int rename_noting_replaced(int fromDir, const char* from, int toDir, const char* to, bool* replaced);

}  // namespace zelto
