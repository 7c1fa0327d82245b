/*
 * Splits "a/b/c.arc" into "a/b" and "c.arc". A bare "c.arc" gives ".", "/c.arc" gives "/", and
 * "a/b/" fails because nothing follows the last slash.
 */
#include "archive/format/archive_path.h"

#include <cstring>

#include "fvnodes.h"

namespace zelto {

bool split_archive_path(const char* fname, char* dir, char* file) {
    if (!fname || !*fname) return false;
    const char* slash = std::strrchr(fname, '/');
    const char* name = slash ? slash + 1 : fname;
    if (!*name || std::strlen(name) >= FVN_PATH_MAX) return false;
    std::strcpy(file, name);
    if (!slash) {
        std::strcpy(dir, ".");
    } else if (slash == fname) {
        std::strcpy(dir, "/");
    } else {
        const size_t n = static_cast<size_t>(slash - fname);
        if (n >= FVN_PATH_MAX) return false;
        std::memcpy(dir, fname, n);
        dir[n] = '\0';
    }
    return true;
}

}  // namespace zelto
