#include "foundation/files/name_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/files/random_name.h"
#include "foundation/files/unique_fd.h"

namespace zelto {
namespace {

constexpr const char kAside[] = ".zaside";
constexpr const char kRecovered[] = ".recovered";
constexpr int kNameTries = 8;

bool flags_refused(int err) { return err == EINVAL || err == ENOSYS; }

// Renames from (in fromDir) to to (in toDir) without replacing what stands there: 0, or the
// errno of the failure (EEXIST when to stands). Where the file system refuses the exclusive
// rename, to is a name of the caller's own that no other writer gives: it is looked at, then
// given by a plain rename.
int rename_onto_own(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (!flags_refused(errno)) return errno;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

// Gives the file moved to from (in fromDir) its name leaf in dir back, replacing nothing: a
// file that took the name meanwhile is newer and keeps it, and the one moved out then stays
// beside it under a recovery name. Without an exclusive rename the name is given through a
// second link, which refuses a name that stands as well; without links either, no step could
// tell that the name is still free when it is given, so the recovery name serves.
void give_back(int fromDir, const char* from, int dir, const char* leaf) {
    if (::renameat2(fromDir, from, dir, leaf, RENAME_NOREPLACE) == 0) return;
    if (flags_refused(errno) && ::linkat(fromDir, from, dir, leaf, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return;
    }
    for (int i = 0; i < kNameTries; ++i) {
        const std::string kept = random_name(leaf, kRecovered, false);
        if (rename_onto_own(fromDir, from, dir, kept.c_str()) != EEXIST) return;
    }
}

}  // namespace

NameCheck is_file(const struct stat& st) {
    const dev_t dev = st.st_dev;
    const ino_t ino = st.st_ino;
    return [dev, ino](const struct stat& now) { return now.st_dev == dev && now.st_ino == ino; };
}

bool move_name_if(int dir, const char* leaf, int toDir, const char* toName, const NameCheck& meant) {
    struct stat st;
    // A look first: a file that is not the one meant is not moved at all.
    if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!meant(st)) {
        errno = ESTALE;
        return false;
    }
    if (const int err = rename_onto_own(dir, leaf, toDir, toName)) {
        errno = err;
        return false;
    }
    // What the move took is what counts: another file may have had the name by then.
    struct stat out;
    if (::fstatat(toDir, toName, &out, AT_SYMLINK_NOFOLLOW) == 0 && meant(out)) return true;
    give_back(toDir, toName, dir, leaf);
    errno = ESTALE;
    return false;
}

bool remove_name_if(int dir, const char* name, const NameCheck& meant) {
    UniqueFd parent;
    const char* leaf = name;
    if (const char* cut = std::strrchr(name, '/')) {
        const std::string folder = cut == name ? std::string("/") : std::string(name, static_cast<size_t>(cut - name));
        parent.reset(::openat(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid()) return false;
        dir = parent.get();
        leaf = cut + 1;
    }
    if (!*leaf) {
        errno = EINVAL;
        return false;
    }
    for (int i = 0; i < kNameTries; ++i) {
        const std::string aside = random_name(leaf, kAside, true);
        if (move_name_if(dir, leaf, dir, aside.c_str(), meant)) {
            ::unlinkat(dir, aside.c_str(), 0);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace zelto
