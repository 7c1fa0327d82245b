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

}  // namespace zelto
