#include "foundation/files/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/files/confined_dir.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"

namespace zelto {

Replaced replace_file(const char* path, const void* data, size_t n, mode_t mode, bool flushFolder) {
    if (!path || (n > 0 && !data)) return Replaced::kNotCreated;
    const char* cut = std::strrchr(path, '/');
    const std::string folder = !cut ? "." : cut == path ? "/" : std::string(path, static_cast<size_t>(cut - path));
    const char* leaf = cut ? cut + 1 : path;
    UniqueFd dir;
    if (!*leaf || ConfinedDir(folder.c_str()).reach("", dir) != ConfinedDir::kOk) return Replaced::kNotCreated;
    PartFile::sweep(dir.get());
    PartFile part;
    if (part.create(dir.get(), leaf, mode) != 0) return Replaced::kNotCreated;
    struct stat written;
    if ((n > 0 && !write_all(part.descriptor(), data, n)) || ::fsync(part.descriptor()) != 0 ||
        ::fstat(part.descriptor(), &written) != 0)
        return Replaced::kNotWritten;  // the temporary goes with part
    bool replacing = false;
    if (part.replace(&replacing) != 0) return Replaced::kNotCreated;
    if (flushFolder && !flush_folder(dir.get())) {
        if (!replacing) take_back_name(dir.get(), leaf, written);
        return Replaced::kNotWritten;
    }
    return Replaced::kDone;
}

}  // namespace zelto
