/*
 * Gives a path new content by writing a temporary file beside it, flushing it and renaming it over
 * the name. The new name is taken back only when the rename made it and the folder flush then
 * fails. The part's descriptor is duplicated first, so the written file can still be recognised
 * after the rename.
 */
#include "foundation/files/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"
#include "foundation/paths/confined_dir.h"

namespace zelto {

Replaced replace_file(const char* path, const void* data, size_t n, mode_t mode, bool flushFolder) {
    if (!path || (n > 0 && !data)) return Replaced::kNotCreated;
    const char* cut = std::strrchr(path, '/');
    // "a/b" gives folder "a", "/b" gives "/", "b" gives ".", and "a/" leaves an empty leaf, which
    // is refused below.
    const std::string folder = !cut ? "." : cut == path ? "/" : std::string(path, static_cast<size_t>(cut - path));
    const char* leaf = cut ? cut + 1 : path;
    UniqueFd dir;
    if (!*leaf || ConfinedDir(folder.c_str()).reach("", dir) != ConfinedDir::kOk) return Replaced::kNotCreated;
    PartFile::sweep(dir.get());
    PartFile part;
    if (part.create(dir.get(), leaf, mode) != 0) return Replaced::kNotCreated;
    if ((n > 0 && !write_all(part.descriptor(), data, n)) || ::fsync(part.descriptor()) != 0)
        return Replaced::kNotWritten;  // the temporary goes with part
    // The file stays open past its naming: a name taken back is taken only from it.
    const UniqueFd written(::fcntl(part.descriptor(), F_DUPFD_CLOEXEC, 0));
    PriorName prior;
    if (!written.valid() || part.replace(&prior) != 0) return Replaced::kNotCreated;
    if (flushFolder && !flush_folder(dir.get())) {
        if (prior == PriorName::kNone) take_back_name(dir.get(), leaf, written.get());
        return Replaced::kNotWritten;
    }
    return Replaced::kDone;
}

}  // namespace zelto
