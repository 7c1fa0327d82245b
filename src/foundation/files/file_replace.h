// A file given new content in one step: written aside in its folder and renamed over the name
// once whole, so that a failure or a kill at any step leaves what stood under the name whole.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zelto {

// The outcomes, numbered as the writers built on this answer them.
enum class Replaced { kDone = 0, kNotCreated = 1, kNotWritten = 2 };

// Gives path a new regular file holding the n bytes at data, with the permission bits mode
// less the umask; a link under the name is replaced, never followed. kDone once the whole file
// has the name, its bytes flushed to the disk and, with flushFolder, its folder as well (one
// its user may not read, a drop box, passed over); kNotCreated when the file cannot be made or
// named (no such folder, a folder under the name); kNotWritten after a short write (a full
// disk) or a failed flush. A name the exclusive rename gave new goes again when its folder
// flush fails; over an older file, or where the file system has no exclusive rename (another
// writer may have made the name just before), the name keeps the new, whole one (taking it
// back could leave neither).
// Temporaries that killed writers left in the folder are swept first.
Replaced replace_file(const char* path, const void* data, size_t n, mode_t mode, bool flushFolder);

}  // namespace zelto
