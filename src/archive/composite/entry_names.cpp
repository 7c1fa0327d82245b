/*
 * Checks archive entry names before anything is written below an output folder. entry_name_ok
 * rejects what ConfinedDir::leaves reports, and file names whose last component is empty or ".".
 * probe_entry_path then walks the components from the open folder dir. Each existing component is
 * checked without following a link, and each folder on the way is opened to become the base of the
 * next step.
 */
#include "archive/composite/entry_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zelto::archive {

namespace {

// The real components of a name ("" and "." left out).
std::vector<std::string> components(const char* name) {
    std::vector<std::string> parts;
    for (const char* p = name; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string part(p, len);
        // Steps past the '/' as well, so "a//b/" yields "a", "" and "b", and the empty part is
        // dropped.
        p += end ? len + 1 : len;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

bool entry_name_ok(const char* name, bool isDir) {
    if (!name || ConfinedDir::leaves(name)) return false;
    if (isDir) return true;
    const char* cut = std::strrchr(name, '/');
    const char* leaf = cut ? cut + 1 : name;
    // "a/" leaves an empty leaf and "a/." leaves ".", so as file entries both are refused.
    return *leaf && std::strcmp(leaf, ".") != 0;
}

ConfinedDir::Status probe_entry_path(int dir, const char* name, bool isDir) {
    if (!entry_name_ok(name, isDir)) return ConfinedDir::kOutside;
    const std::vector<std::string> parts = components(name);
    if (parts.empty()) return ConfinedDir::kOutside;  // the folder itself is not the entry's to change
    UniqueFd held;
    int cur = dir;
    for (size_t i = 0; i < parts.size(); ++i) {
        struct stat st;
        if (::fstatat(cur, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? ConfinedDir::kOk : ConfinedDir::kFailed;  // the rest is made new
        const bool last = i + 1 == parts.size();
        if (last) return (isDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? ConfinedDir::kOk : ConfinedDir::kOutside;
        if (!S_ISDIR(st.st_mode)) return ConfinedDir::kOutside;
        // Opened with O_NOFOLLOW, so a folder swapped for a link after the fstatat gives ELOOP
        // (kOutside); resetting held closes the previous step's folder.
        held.reset(::openat(cur, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held.valid()) return errno == ENOTDIR || errno == ELOOP ? ConfinedDir::kOutside : ConfinedDir::kFailed;
        cur = held.get();
    }
    return ConfinedDir::kOk;
}

}  // namespace zelto::archive
