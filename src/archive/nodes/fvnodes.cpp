// The local directory node store.
#include "fvnodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/nodes/account_table.h"
#include "archive/nodes/cert_node_name.h"
#include "archive_format.h"
#include "foundation/files/confined_dir.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"

namespace {

bool cancelled(long* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

bool copy_text(char* out, size_t room, const char* text) {
    const int n = std::snprintf(out, room, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < room;
}

// The pattern of a wildcard delete: the root matches only itself, the name carries the
// wildcards.
std::string glob_literal(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (std::strchr("*?[]\\", *p)) out += '\\';
        out += *p;
    }
    return out;
}

class DirCloser {
public:
    explicit DirCloser(DIR* d) : d_(d) {}
    ~DirCloser() {
        if (d_) closedir(d_);
    }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* d_;
};

class GlobResult {
public:
    GlobResult() { std::memset(&g, 0, sizeof g); }
    ~GlobResult() { globfree(&g); }
    GlobResult(const GlobResult&) = delete;
    GlobResult& operator=(const GlobResult&) = delete;
    glob_t g;
};

}  // namespace

TFVNodes::TFVNodes() {
    list = nullptr;
    count = 0;
    loadreg();
}

TFVNodes::~TFVNodes() {
    if (fd >= 0) {
        if (written) ::fsync(fd);  // not FlushToDisk: a derived object is already gone
        closeFd();
    }
    ListFree();
    freereg();
}

int TFVNodes::Connect(char* path) {
    connected = false;
    single = 0;
    root[0] = '\0';
    if (!path || !copy_text(root, sizeof root, path)) {
        root[0] = '\0';
        return VN_ERR_CONNECT;
    }
    const size_t len = std::strlen(root);
    if (len > 0 && root[len - 1] == '/') root[len - 1] = '\0';
    if (root[0] == '\0') {
        connected = true;
        return 0;
    }
    struct stat st;
    if (::stat(root, &st) != 0) return VN_ERR_CONNECT;
    single = S_ISDIR(st.st_mode) ? 0 : 1;
    connected = true;
    return 0;
}

int TFVNodes::Connect(char*, char*, char*, char*, int, int, char*, int, char*, int, char*, char*, char*) { return -1; }

int TFVNodes::Disconnect() { return 0; }

bool TFVNodes::nodePath(const char* name, char* out) const {
    if (!name) return false;
    const int n = std::snprintf(out, FVN_PATH_MAX, "%s%c%s", root, '/', name);
    return n >= 0 && n < FVN_PATH_MAX;
}

int TFVNodes::List(int mode) {
    ListFree();
    if (!connected) return VN_ERR_CONNECT;
    count = 0;
    const int rc = ListF(root, mode);
    if (rc != 0) {
        dropPending();
        count = 0;
        return rc;
    }
    if (!pending.empty()) {
        list = static_cast<VNode**>(std::malloc(pending.size() * sizeof(VNode*)));
        if (!list) {
            dropPending();
            count = 0;
            return VN_ERR_ALLOC;
        }
        size_t moved = 0;
        for (VNode*& n : pending) {
            if (cancelled(cancel)) break;
            list[moved++] = n;
            n = nullptr;
        }
        dropPending();  // what a cancel left behind
        count = static_cast<int>(moved);
    }
    return 0;
}

int TFVNodes::ListF(char* path, int mode) {
    if (!connected || !path) return VN_ERR_CONNECT;
    if (single) {
        const char* slash = std::strrchr(root, '/');
        const char* name = slash ? slash + 1 : root;
        _vStat64 st;
        if (mode != 0 && vStat64(root, &st) != 0) return VN_ERR_CONNECT;
        return addNode(root, name, mode, mode != 0 ? &st : nullptr);
    }
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;
    return listDir(path, mode, ancestors);
}

int TFVNodes::addNode(const char* full, const char* name, int mode, const _vStat64* st) {
    pending.push_back(nullptr);  // the slot first, so that a full vector cannot leak a node
    VNode* node = vnode_new(name);
    if (!node) {
        pending.pop_back();
        return VN_ERR_ALLOC;
    }
    pending.back() = node;
    ++count;
    if (mode == 0 || !st) return 0;

    char owner[FVN_NAME_MAX];
    char group[FVN_NAME_MAX];
    getregnames(const_cast<char*>(full), owner, group);
    node->owner = strdup(owner);
    node->group = strdup(group);
    if (!node->owner || !node->group) return VN_ERR_ALLOC;
    node->mode = st->mode;
    node->nlink = st->nlink;
    node->mtime = st->mtime;
    node->mtimeNsec = st->mtimeNsec;
    node->atime = st->atime;
    node->atimeNsec = st->atimeNsec;
    node->ctime = st->ctime;
    node->ctimeNsec = st->ctimeNsec;
    node->size = st->size;
    node->priority = 3;
    if ((mode == 3 || mode == 4) && !S_ISDIR(st->mode) && fvn_check_ext(name) == 0 &&
        st->size >= ARCH_MAIN_HEADER_SIZE)
        node->priority = fvn_get_priority(full);
    return 0;
}

int TFVNodes::listDir(const char* path, int mode, std::vector<std::pair<uint64_t, uint64_t>>& ancestors) {
    // The empty root is the file-system root: its entries are "/name".
    DIR* dir = opendir(*path ? path : "/");
    if (!dir) return VN_ERR_CONNECT;
    DirCloser closer(dir);

    // A directory reached again through a link inside itself is listed once: a link loop
    // would otherwise multiply the walk until the path limit.
    struct stat self;
    if (fstat(dirfd(dir), &self) == 0) {
        const auto key = std::make_pair(static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino));
        if (std::find(ancestors.begin(), ancestors.end(), key) != ancestors.end()) return 0;
        ancestors.push_back(key);
    } else {
        ancestors.emplace_back(~0ull, ~0ull);
    }

    const size_t rootLen = std::strlen(root);
    // Kept off the stack: a recursive listing nests one frame per directory level.
    std::string full;
    int rc = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        full.assign(path).append("/").append(e->d_name);
        if (full.size() >= FVN_PATH_MAX) continue;  // beyond the path limit: left out
        const char* rel = (full.compare(0, rootLen, root) == 0 && full[rootLen] == '/') ? full.c_str() + rootLen + 1
                                                                                       : full.c_str();
        if (mode == 0) {
            rc = addNode(full.c_str(), rel, 0, nullptr);
            if (rc != 0) break;
            continue;
        }
        _vStat64 st;
        if (vStat64(full.c_str(), &st) != 0) continue;
        if (cancelled(cancel)) break;
        rc = addNode(full.c_str(), rel, mode, &st);
        if (rc != 0) break;
        if ((mode == 2 || mode == 4) && S_ISDIR(st.mode)) {
            const int sub = listDir(full.c_str(), mode, ancestors);
            if (sub == VN_ERR_ALLOC) {
                rc = sub;
                break;
            }
            // A nested directory that cannot be opened only leaves its contents out.
        }
    }
    ancestors.pop_back();
    return rc;
}

void TFVNodes::dropPending() {
    for (VNode* n : pending) vnode_free(n);
    pending.clear();
}

int TFVNodes::Sort(char* keys) { return vn_sort_by_ex(list, count, keys, cancel); }

bool TFVNodes::enoughSpace(unsigned long expected) {
    char dir[FVN_PATH_MAX];
    if (!single) {
        copy_text(dir, sizeof dir, root[0] ? root : "/");
    } else {
        copy_text(dir, sizeof dir, root);
        char* slash = std::strrchr(dir, '/');
        if (!slash)
            copy_text(dir, sizeof dir, ".");
        else if (slash == dir)
            dir[1] = '\0';
        else
            *slash = '\0';
    }
    struct statvfs fs;
    if (FsStatus(dir, &fs) != 0 || fs.f_frsize < 512) return true;
    const uint64_t units = static_cast<uint64_t>(fs.f_frsize >> 9);
    const uint64_t blocks = static_cast<uint64_t>(fs.f_bavail);
    const uint64_t availKiB = (blocks > UINT64_MAX / units ? UINT64_MAX : blocks * units) >> 1;
    const uint64_t needKiB = (static_cast<uint64_t>(expected) >> 10) + 1024;
    return availKiB >= needKiB;
}

int TFVNodes::FsStatus(const char* dir, struct statvfs* st) { return ::statvfs(dir, st); }

int TFVNodes::FlushToDisk(int desc) { return ::fsync(desc); }

void TFVNodes::closeFd() {
    if (fd >= 0 && !borrowed) ::close(fd);
    fd = -1;
    borrowed = false;
    written = 0;
}

int TFVNodes::OpenNode(char* name, unsigned long* size, int flags) {
    written = 0;
    if (!connected) return VN_ERR_CONNECT;
    if (fd >= 0) return VN_ERR_DESCRIPTOR;
    char path[FVN_PATH_MAX];
    if (single) {
        copy_text(path, sizeof path, root);
        return openAt(AT_FDCWD, path, size, flags);
    }
    // A certificate node is one file of the folder: a DN or serial from outside never makes a
    // path of its name.
    if (const int rc = zelto::nodes::check_certificate_node_name(name)) return rc;
    if (!nodePath(name, path)) return VN_ERR_OPEN;
    // Its name comes from outside too, and a fetch that falls back to the folder must end:
    // it is opened as OpenNodeAt opens a node, a link in its place never followed and
    // anything but a regular file (a FIFO nobody writes, a device) refused at once.
    return openAt(AT_FDCWD, path, size, flags, zelto::nodes::is_certificate_node_name(name));
}

int TFVNodes::OpenNodeAt(int dir, char* name, unsigned long* size, int flags) {
    written = 0;
    if (!connected) return VN_ERR_CONNECT;
    if (fd >= 0) return VN_ERR_DESCRIPTOR;
    if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, "..") == 0 ||
        std::strlen(name) >= FVN_PATH_MAX)
        return VN_ERR_OPEN;
    return openAt(dir, name, size, flags, true);
}

int TFVNodes::openAt(int dir, const char* path, unsigned long* size, int flags, bool noFollow) {
    // "Write and new" creates the file in the open itself: nothing that already has the
    // name, a dangling link included, is followed or reused.
    const bool createNew = flags == (VN_OPEN_WRITE | VN_OPEN_NEW);
    int oflags = O_CLOEXEC | O_NOCTTY;
    if (flags & VN_OPEN_WRITE) {
        oflags |= O_WRONLY | O_CREAT;
        if (createNew) oflags |= O_EXCL | O_NOFOLLOW;
        if (flags & VN_OPEN_TRUNC) oflags |= O_TRUNC;
        if (flags & VN_OPEN_APPEND) oflags |= O_APPEND;
    } else if (flags & VN_OPEN_RDWR) {
        oflags |= O_RDWR;
    } else {
        oflags |= O_RDONLY;
    }
    // Whatever stands under the name (a FIFO nobody writes or reads, put in a shared folder,
    // or a device) must not hold the open up: the open does not wait, the descriptor's own
    // status decides, and only then does the node block as files do.
    oflags |= O_NONBLOCK;
    if (noFollow) oflags |= O_NOFOLLOW;
    const int f = ::openat(dir, path, oflags, 0600);
    if (f < 0) return (createNew && errno == EEXIST) ? VN_ERR_EXISTS : VN_ERR_OPEN;
    struct stat made {};
    const bool known = createNew && ::fstat(f, &made) == 0;
    // A node reached without following links, and any node read, is a regular file: nothing
    // else has bytes to read as a node. A write may go to a device the caller names.
    const bool regularOnly = noFollow || !(flags & (VN_OPEN_WRITE | VN_OPEN_RDWR));
    const int rc = takeNode(f, size, flags, regularOnly, noFollow ? VN_ERR_OPEN : VN_ERR_STAT);
    // A file this open created (O_EXCL made it ours) and then refused is removed again, while
    // the name still leads to it: a file another writer gave the name meanwhile stays.
    if (rc != 0 && known) zelto::take_back_name(dir, path, made);
    return rc;
}

int TFVNodes::UseNode(int desc, unsigned long* size, int flags) {
    written = 0;
    if (!connected) return VN_ERR_CONNECT;
    if (fd >= 0) return VN_ERR_DESCRIPTOR;
    if (desc < 0) return VN_ERR_OPEN;
    borrowed = true;
    return takeNode(desc, size, flags, true, VN_ERR_OPEN, true);
}

int TFVNodes::AdoptNode(int desc, unsigned long* size, int flags) {
    const int rc = UseNode(desc, size, flags);
    if (rc == 0)
        borrowed = false;
    else if (desc >= 0)
        ::close(desc);
    return rc;
}

int TFVNodes::takeNode(int f, unsigned long* size, int flags, bool regularOnly, int statCode, bool borrowedNode) {
    fd = f;
    openFlags = flags;
    // One status of the descriptor serves the type check and the size.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        closeFd();
        return statCode;
    }
    // The caller's own descriptor was never opened without waiting.
    if (borrowedNode && !S_ISREG(st.st_mode)) {
        closeFd();
        return VN_ERR_OPEN;
    }
    if (!borrowedNode) {
        // A FIFO (or a socket) is never a node; the open that did not wait now blocks as
        // files do.
        const bool taken = S_ISREG(st.st_mode) || (!regularOnly && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode));
        const int fl = ::fcntl(fd, F_GETFL);
        if (!taken || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            closeFd();
            return VN_ERR_OPEN;
        }
    }
    if ((flags & VN_OPEN_WRITE) && !enoughSpace(size ? *size : 0)) {
        closeFd();
        return VN_ERR_ALLOC;
    }
    if (size) *size = static_cast<unsigned long>(st.st_size);
    return 0;
}

int TFVNodes::FlushFolder(int dir) {
    return zelto::flush_folder(dir, [this](int folder) { return FlushToDisk(folder) == 0; }) ? 0 : VN_ERR_WRITE;
}

// Only a descriptor that is no regular file (a device) may refuse the flush as such;
// a regular file whose flush fails, its file system gone read-only included, has lost what
// was written.
int TFVNodes::flushWritten() {
    if (!written || FlushToDisk(fd) == 0) return 0;
    const int why = errno;
    struct stat st;
    const bool regular = ::fstat(fd, &st) != 0 || S_ISREG(st.st_mode);
    return regular || (why != EINVAL && why != EROFS) ? VN_ERR_WRITE : 0;
}

int TFVNodes::FlushNode() {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    return flushWritten();
}

int TFVNodes::CloseNode() {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    // Written data is on the disk before the node counts as closed.
    int rc = flushWritten();
    const bool wasWritten = written != 0;
    const int closed = borrowed ? 0 : ::close(fd);  // a borrowed descriptor stays its owner's
    fd = -1;
    borrowed = false;
    written = 0;
    if (closed != 0 && wasWritten && errno != EINTR && rc == 0) rc = VN_ERR_WRITE;
    return rc;
}

int TFVNodes::SetNodeAttr(unsigned long mode, unsigned long mtime, unsigned long atime) {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    zelto::set_fd_attributes(fd, static_cast<uint32_t>(mode), static_cast<uint32_t>(mtime),
                             static_cast<uint32_t>(atime));
    return 0;
}

int TFVNodes::DelNode(char* name) {
    if (!connected) return VN_ERR_CONNECT;
    if (!name) return VN_ERR_ACCESS;
    struct stat st;
    if (!std::strpbrk(name, "*?")) {
        char path[FVN_PATH_MAX];
        if (nodePath(name, path) && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path) == 0) return 0;
        return VN_ERR_ACCESS;
    }
    char unescaped[FVN_PATH_MAX];
    if (!nodePath(name, unescaped)) return VN_ERR_NOT_EXIST;  // no node has such a long path
    const std::string pattern = glob_literal(root) + "/" + name;
    GlobResult found;
    const int rc = glob(pattern.c_str(), 0, nullptr, &found.g);
    if (rc == GLOB_NOMATCH) return VN_ERR_NOT_EXIST;
    if (rc != 0) return VN_ERR_ALLOC;
    int deleted = 0;
    for (size_t i = 0; i < found.g.gl_pathc; ++i) {
        const char* p = found.g.gl_pathv[i];
        if (std::strlen(p) >= FVN_PATH_MAX) continue;
        if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && ::unlink(p) == 0) ++deleted;
    }
    return deleted ? 0 : VN_ERR_ACCESS;
}

int TFVNodes::RenameNode(char* from, char* to) {
    if (!connected) return VN_ERR_CONNECT;
    char a[FVN_PATH_MAX];
    char b[FVN_PATH_MAX];
    if (!nodePath(from, a) || !nodePath(to, b) || ::rename(a, b) != 0) return VN_ERR_ACCESS;
    return 0;
}

int TFVNodes::LseekNode(unsigned long offset) {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    // An offset the system cannot seek to must not leave reads at the old position.
    if (offset > static_cast<unsigned long>(INT64_MAX) || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return VN_ERR_READ;
    return 0;
}

int TFVNodes::ReadBlock(unsigned char* buf, unsigned long len) {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    if (!buf && len) return VN_ERR_READ;
    unsigned long got = 0;
    while (got < len) {
        const ssize_t r = ::read(fd, buf + got, len - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return VN_ERR_READ;
        got += static_cast<unsigned long>(r);
    }
    return 0;
}

int TFVNodes::WriteBlock(unsigned char* buf, unsigned long len) {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    if ((!buf && len) || !zelto::write_all(fd, buf, len)) return VN_ERR_WRITE;
    written = 1;
    return 0;
}

int TFVNodes::SetAttr(char* name, unsigned long mode, unsigned long mtime) {
    if (!connected) return VN_ERR_CONNECT;
    char path[FVN_PATH_MAX];
    if (!nodePath(name, path)) return 0;
    if (mtime) {
        const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        (void)utimensat(AT_FDCWD, path, times, 0);
    }
    (void)::chmod(path, static_cast<mode_t>(mode & 07777));
    return 0;
}

bool TFVNodes::isConnect() {
    if (!connected) return false;
    struct stat st;
    return ::stat(root[0] ? root : "/", &st) == 0;
}

int TFVNodes::GetLastCPError() { return 0; }

int TFVNodes::ListFree() {
    freeListing();
    dropPending();
    return 0;
}

bool TFVNodes::isNodeExist(char* name) {
    if (!connected) return false;
    char path[FVN_PATH_MAX];
    if (single)
        copy_text(path, sizeof path, root);
    else if (!nodePath(name, path))
        return false;
    struct stat st;
    return ::lstat(path, &st) == 0;
}

int TFVNodes::DelNodeSimple(char* name) {
    if (!connected) return VN_ERR_CONNECT;
    char path[FVN_PATH_MAX];
    if (!nodePath(name, path) || ::remove(path) != 0) return VN_ERR_ACCESS;
    return 0;
}

int TFVNodes::DelNodeExact(char* name) {
    if (!connected) return VN_ERR_CONNECT;
    char path[FVN_PATH_MAX];
    if (single)
        copy_text(path, sizeof path, root);
    else if (!nodePath(name, path))
        return VN_ERR_ACCESS;
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(path) != 0) return VN_ERR_ACCESS;
    return 0;
}

int TFVNodes::TruncateNode(unsigned long len) {
    if (!connected) return VN_ERR_CONNECT;
    if (fd < 0) return VN_ERR_DESCRIPTOR;
    if (len > static_cast<unsigned long>(INT64_MAX) || ::ftruncate(fd, static_cast<off_t>(len)) != 0)
        return VN_ERR_WRITE;
    written = 1;
    return 0;
}

void TFVNodes::SetCancel(long* flag) { cancel = flag; }

void TFVNodes::dump2log() {}

void TFVNodes::getregnames(char* path, char* owner, char* group) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        if (owner) copy_text(owner, FVN_NAME_MAX, "None");
        if (group) copy_text(group, FVN_NAME_MAX, "None");
        return;
    }
    const char* u = users ? users->find(st.st_uid) : nullptr;
    const char* g = groups ? groups->find(st.st_gid) : nullptr;
    // Table names are at most FVN_NAME_MAX - 1 bytes; snprintf cuts in any case.
    if (owner) {
        if (u)
            copy_text(owner, FVN_NAME_MAX, u);
        else
            std::snprintf(owner, FVN_NAME_MAX, "%u", static_cast<unsigned>(st.st_uid));
    }
    if (group) {
        if (g)
            copy_text(group, FVN_NAME_MAX, g);
        else
            std::snprintf(group, FVN_NAME_MAX, "%u", static_cast<unsigned>(st.st_gid));
    }
}

void TFVNodes::loadreg() {
    if (!users) users.reset(new zelto::AccountTable);
    if (!groups) groups.reset(new zelto::AccountTable);
    users->load(zelto::AccountTable::walk_users);
    groups->load(zelto::AccountTable::walk_groups);
}

void TFVNodes::freereg() {
    if (users) users->clear();
    if (groups) groups->clear();
}
