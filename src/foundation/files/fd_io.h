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

// What stood under the name a rename gave.
enum class PriorName {
    kNone,     // nothing: an exclusive rename gave the name, which no one else had then
    kFile,     // a file, which the rename replaced
    kUnknown,  // not known: without an exclusive rename, another writer may have made the name
               // between any look and the rename
};

// Renames from (in fromDir) to to (in toDir), replacing a file that has that name: 0, or the
// errno of the failure. *prior tells what stood under the name, told by the rename itself:
// kNone only where the file system's exclusive rename gave the name. A caller that takes a
// new name back after a failed flush does so only on kNone: otherwise the name may have held
// another writer's file, whose only copy the rename replaced.
int rename_noting_replaced(int fromDir, const char* from, int toDir, const char* to, PriorName* prior);

}  // namespace zelto
