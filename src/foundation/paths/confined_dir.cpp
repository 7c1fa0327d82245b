#include "foundation/paths/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/files/name_aside.h"

namespace zelto {

namespace {

// One folder component, never a link: opened for reading where allowed (so that its mode
// and times can be set through the descriptor), else only to walk through (a folder with
// search but no read permission).
int open_folder(int parent, const char* name, int follow = O_NOFOLLOW) {
    const int flags = O_DIRECTORY | O_CLOEXEC | follow;
    int fd = ::openat(parent, name, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = ::openat(parent, name, O_PATH | flags);
    return fd;
}

}  // namespace

bool ConfinedDir::leaves(const char* rel) {
    if (!rel || rel[0] == '/') return true;
    for (const char* p = rel;;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) return false;
        p = end + 1;
    }
}

ConfinedDir::ConfinedDir(const char* base) {
    if (!base || !*base) return;
    // The caller chose this path: a link along it is followed (only the names below are not).
    base_.reset(open_folder(AT_FDCWD, base, 0));
}

ConfinedDir::Status ConfinedDir::reach(const char* rel, UniqueFd& out, std::vector<UniqueFd>* grown) const {
    if (!isOpen() || !rel) return kFailed;
    if (leaves(rel)) return kOutside;
    UniqueFd cur(open_folder(base_.get(), "."));
    if (!cur.valid()) return kFailed;
    std::string name;
    for (const char* p = rel; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        name.assign(p, len);
        p += end ? len + 1 : len;
        if (name.empty() || name == ".") continue;
        int fd = open_folder(cur.get(), name.c_str());
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(cur.get(), name.c_str(), 0750) == 0) {
                if (grown) grown->emplace_back(::fcntl(cur.get(), F_DUPFD_CLOEXEC, 0));
                fd = open_folder(cur.get(), name.c_str());
                if (fd >= 0) (void)::fchmod(fd, 0750);  // whatever the umask
            } else if (errno == EEXIST) {
                fd = open_folder(cur.get(), name.c_str());  // made meanwhile: checked as any other
            } else {
                return kFailed;
            }
        }
        // O_DIRECTORY | O_NOFOLLOW: a link (to anything, dangling too) or a non-folder is
        // ENOTDIR, or ELOOP on older kernels.
        if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? kOutside : kFailed;
        cur.reset(fd);
    }
    out = std::move(cur);
    return kOk;
}

bool ConfinedDir::existsIn(int dir, const char* leaf) {
    struct stat st;
    return ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ConfinedDir::removeFile(int dir, const char* name) {
    return remove_name_if(dir, name, [](const struct stat& st) { return S_ISREG(st.st_mode); });
}

bool same_folder(const char* a, const char* b) {
    struct stat sa, sb;
    return a && b && ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void set_fd_attributes(int fd, uint32_t mode, uint32_t mtime, uint32_t atime) {
    const struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
    (void)::futimens(fd, times);
    (void)::fchmod(fd, static_cast<mode_t>(mode & 0777));
}

}  // namespace zelto
