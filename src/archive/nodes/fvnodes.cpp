// The local directory node store.
#include "fvnodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archive/nodes/account_table.h"
#include "archive/nodes/cert_node_name.h"
#include "archive/nodes/confined_match.h"
#include "archive/nodes/message_priority.h"
#include "archive_format.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/paths/confined_dir.h"
#include "foundation/paths/link_walk.h"

namespace {

bool cancelled(long* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

bool copy_text(char* out, size_t room, const char* text) {
    const int n = std::snprintf(out, room, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < room;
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

// What a listing learns about one entry of a folder.
enum class Seen {
    kListed,     // st holds its status (a link's: what it leads to, reached through reached)
    kGone,       // nothing to list: the entry went, or it is a link that leads nowhere
    kRefused,    // a link the link rule does not let the listing follow
    kUnreadable  // its status cannot be read
};

// The status of the entry name of the folder dir. Links are followed by the link rule,
// with the links met on the folder's own way (owners: in linksOnWay, out with this entry's);
// what a link leads to is kept in reached (O_PATH), so a folder is then opened from there.
Seen entry_status(int dir, const char* name, const std::vector<uid_t>& linksOnWay, struct stat& st,
                  zelto::UniqueFd& reached, std::vector<uid_t>& owners) {
    owners = linksOnWay;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Seen::kGone : Seen::kUnreadable;
    if (!S_ISLNK(st.st_mode)) return zelto::links_accepted(owners, st.st_uid) ? Seen::kListed : Seen::kRefused;
    switch (zelto::open_through_links(dir, name, O_PATH, reached, &st, owners)) {
        case zelto::LinkWalk::kOpened:
            return Seen::kListed;
        case zelto::LinkWalk::kRefused:
            return Seen::kRefused;
        case zelto::LinkWalk::kFailed:
            break;
    }
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? Seen::kGone : Seen::kUnreadable;
}

// Whether a listing in mode reads the message priority of a node with this name and status.
bool wants_priority(int mode, const char* name, const struct stat& st) {
    return (mode == 3 || mode == 4) && !S_ISDIR(st.st_mode) && fvn_check_ext(name) == 0 &&
           static_cast<uint64_t>(st.st_size) >= ARCH_MAIN_HEADER_SIZE;
}

// Flags of an open(2) for the store's open flags. Whatever stands under the name (a FIFO
// nobody writes or reads, put in a shared folder, or a device) must not hold the open up:
// the open does not wait, and the node is made blocking once its own status decides.
int open_flags(int flags, bool noFollow) {
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (flags & VN_OPEN_WRITE) {
        oflags |= O_WRONLY | O_CREAT;
        // "Write and new" creates the file in the open itself: nothing that already has the
        // name, a dangling link included, is followed or reused.
        if (flags == (VN_OPEN_WRITE | VN_OPEN_NEW)) oflags |= O_EXCL | O_NOFOLLOW;
        if (flags & VN_OPEN_TRUNC) oflags |= O_TRUNC;
        if (flags & VN_OPEN_APPEND) oflags |= O_APPEND;
    } else if (flags & VN_OPEN_RDWR) {
        oflags |= O_RDWR;
    } else {
        oflags |= O_RDONLY;
    }
    if (noFollow) oflags |= O_NOFOLLOW;
    return oflags;
}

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
        struct stat st;
        if (mode == 0) return addNode(name, 0, nullptr, 0);
        if (::stat(root, &st) != 0) return VN_ERR_CONNECT;
        return addNode(name, mode, &st, wants_priority(mode, name, st) ? fvn_get_priority(root) : 3);
    }
    // The empty root is the file-system root: its entries are "/name".
    const int dir = ::open(*path ? path : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return VN_ERR_CONNECT;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;
    return listDir(dir, path, mode, ancestors, {});
}

int TFVNodes::ListWhole(int mode) {
    whole = true;
    const int rc = List(mode);
    whole = false;
    return rc;
}

int TFVNodes::addNode(const char* name, int mode, const struct stat* st, long priority) {
    pending.push_back(nullptr);  // the slot first, so that a full vector cannot leak a node
    VNode* node = vnode_new(name);
    if (!node) {
        pending.pop_back();
        return VN_ERR_ALLOC;
    }
    pending.back() = node;
    ++count;
    if (mode == 0 || !st) return 0;

    // The names come from the status listed, not from the path looked up again.
    char owner[FVN_NAME_MAX];
    char group[FVN_NAME_MAX];
    ownerNames(st->st_uid, st->st_gid, owner, group);
    node->owner = strdup(owner);
    node->group = strdup(group);
    if (!node->owner || !node->group) return VN_ERR_ALLOC;
    node->mode = st->st_mode;
    node->nlink = st->st_nlink;
    node->mtime = static_cast<uint64_t>(st->st_mtim.tv_sec);
    node->mtimeNsec = static_cast<uint32_t>(st->st_mtim.tv_nsec);
    node->atime = static_cast<uint64_t>(st->st_atim.tv_sec);
    node->atimeNsec = static_cast<uint32_t>(st->st_atim.tv_nsec);
    node->ctime = static_cast<uint64_t>(st->st_ctim.tv_sec);
    node->ctimeNsec = static_cast<uint32_t>(st->st_ctim.tv_nsec);
    node->size = static_cast<uint64_t>(st->st_size);
    node->priority = priority;
    return 0;
}

// Lists the folder open as dirFd (taken over), whose path is path, reached through links
// owned by linksOnWay. Every entry is looked at from the folder's descriptor, and a nested
// folder opened from there: a folder or link swapped in on the path meanwhile is never
// followed.
int TFVNodes::listDir(int dirFd, const std::string& path, int mode,
                      std::vector<std::pair<uint64_t, uint64_t>>& ancestors, const std::vector<uid_t>& linksOnWay) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return VN_ERR_CONNECT;
    }
    DirCloser closer(dir);
    const int folder = dirfd(dir);

    // A directory reached again through a link inside itself is listed once: a link loop
    // would otherwise multiply the walk until the path limit.
    struct stat self;
    if (fstat(folder, &self) == 0) {
        const auto key = std::make_pair(static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino));
        if (std::find(ancestors.begin(), ancestors.end(), key) != ancestors.end()) return 0;
        ancestors.push_back(key);
    } else {
        ancestors.emplace_back(~0ull, ~0ull);
    }

    const size_t rootLen = std::strlen(root);
    // Kept off the stack: a recursive listing nests one frame per directory level.
    std::string full;
    std::vector<uid_t> owners;
    // What List leaves out, ListWhole fails with.
    const auto leftOut = [this](int code) { return whole ? code : 0; };
    int rc = 0;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir);
        if (!e) {
            if (errno != 0) rc = leftOut(VN_ERR_UNLISTED);
            break;
        }
        if (e->d_name[0] == '.') continue;
        full.assign(path).append("/").append(e->d_name);
        if (full.size() >= FVN_PATH_MAX) {  // beyond the path limit
            if ((rc = leftOut(VN_ERR_UNLISTED)) != 0) break;
            continue;
        }
        const char* rel = (full.compare(0, rootLen, root) == 0 && full[rootLen] == '/') ? full.c_str() + rootLen + 1
                                                                                       : full.c_str();
        if (mode == 0) {
            rc = addNode(rel, 0, nullptr, 0);
            if (rc != 0) break;
            continue;
        }
        struct stat st;
        zelto::UniqueFd reached;
        const Seen seen = entry_status(folder, e->d_name, linksOnWay, st, reached, owners);
        if (seen == Seen::kRefused || seen == Seen::kUnreadable) {
            if ((rc = leftOut(seen == Seen::kRefused ? VN_ERR_LINK : VN_ERR_UNLISTED)) != 0) break;
            continue;
        }
        if (seen == Seen::kGone) continue;
        if (cancelled(cancel)) break;
        long priority = 3;
        if (wants_priority(mode, rel, st)) {
            zelto::UniqueFd file;
            std::vector<uid_t> fileOwners = linksOnWay;
            if (zelto::open_through_links(folder, e->d_name, O_RDONLY | O_NONBLOCK | O_NOCTTY, file, nullptr,
                                          fileOwners) == zelto::LinkWalk::kOpened)
                priority = zelto::nodes::priority_of(file.get());
        }
        rc = addNode(rel, mode, &st, priority);
        if (rc != 0) break;
        if ((mode == 2 || mode == 4) && S_ISDIR(st.st_mode)) {
            const int sub = reached.valid() ? ::openat(reached.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                            : ::openat(folder, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A nested directory that cannot be opened leaves its contents out of List.
            rc = sub >= 0 ? listDir(sub, full, mode, ancestors, owners) : leftOut(VN_ERR_UNLISTED);
            if (rc == VN_ERR_CONNECT) rc = leftOut(VN_ERR_UNLISTED);
            if (rc != 0) break;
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
    if (zelto::nodes::is_certificate_node_name(name)) return openAt(AT_FDCWD, path, size, flags, true);
    if (flags & VN_OPEN_WRITE) return openAt(AT_FDCWD, path, size, flags);
    return openReading(name, size, flags);
}

// A node read from a folder that others may write: its links are followed by the link rule,
// so no link carries out a file its owner could not read.
int TFVNodes::openReading(const char* name, unsigned long* size, int flags) {
    zelto::UniqueFd base(::open(root[0] ? root : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base.valid()) return VN_ERR_OPEN;
    while (*name == '/') ++name;  // names are below the root
    zelto::UniqueFd node;
    std::vector<uid_t> owners;
    switch (zelto::open_through_links(base.get(), name, open_flags(flags, false), node, nullptr, owners)) {
        case zelto::LinkWalk::kOpened:
            break;
        case zelto::LinkWalk::kRefused:
            return VN_ERR_LINK;
        case zelto::LinkWalk::kFailed:
            return VN_ERR_OPEN;
    }
    const bool regularOnly = !(flags & VN_OPEN_RDWR);
    return takeNode(node.release(), size, flags, regularOnly, VN_ERR_STAT);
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
    const bool createNew = flags == (VN_OPEN_WRITE | VN_OPEN_NEW);
    const int f = ::openat(dir, path, open_flags(flags, noFollow), 0600);
    if (f < 0) return (createNew && errno == EEXIST) ? VN_ERR_EXISTS : VN_ERR_OPEN;
    // A file this open created (O_EXCL made it ours) is held open until it is taken, so that
    // one refused goes again only while the name still leads to it.
    zelto::UniqueFd made(createNew ? ::fcntl(f, F_DUPFD_CLOEXEC, 0) : -1);
    // A node reached without following links, and any node read, is a regular file: nothing
    // else has bytes to read as a node. A write may go to a device the caller names.
    const bool regularOnly = noFollow || !(flags & (VN_OPEN_WRITE | VN_OPEN_RDWR));
    const int rc = takeNode(f, size, flags, regularOnly, noFollow ? VN_ERR_OPEN : VN_ERR_STAT);
    // A file another writer gave the name meanwhile stays.
    if (rc != 0 && made.valid()) zelto::take_back_name(dir, path, made.get());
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

bool TFVNodes::rootFolder(zelto::UniqueFd& out) const {
    if (single) return false;
    return zelto::ConfinedDir(root[0] ? root : "/").reach("", out) == zelto::ConfinedDir::kOk;
}

int TFVNodes::DelNode(char* name) {
    if (!connected) return VN_ERR_CONNECT;
    if (!name) return VN_ERR_ACCESS;
    // Neither a name nor a pattern reaches outside the folder.
    if (zelto::ConfinedDir::leaves(name)) return VN_ERR_NAME;
    const bool wildcards = std::strpbrk(name, "*?") != nullptr;
    const int none = wildcards ? VN_ERR_NOT_EXIST : VN_ERR_ACCESS;
    zelto::UniqueFd folder;
    if (std::strlen(root) + 1 + std::strlen(name) >= FVN_PATH_MAX || !rootFolder(folder)) return none;
    int found = 0;
    int deleted = 0;
    const zelto::nodes::NodeVisit remove = [&](int dir, const char* leaf) {
        ++found;
        struct stat st;
        if (::fstatat(dir, leaf, &st, 0) == 0 && S_ISREG(st.st_mode) && ::unlinkat(dir, leaf, 0) == 0) ++deleted;
    };
    try {
        // A name that stands for a node is that node alone, whatever its characters: a
        // message received as "*.cms" is never the pattern of the whole folder.
        if (!zelto::nodes::visit_literal(folder.get(), name, remove) && wildcards)
            zelto::nodes::visit_matches(folder.get(), name, remove);
    } catch (const std::bad_alloc&) {
        return VN_ERR_ALLOC;
    }
    if (!found) return none;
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
    if (!name) return VN_ERR_ACCESS;
    if (zelto::ConfinedDir::leaves(name)) return VN_ERR_NAME;
    return removeLiteral(name, [](int dir, const char* leaf) {
        return ::unlinkat(dir, leaf, 0) == 0 || (errno == EISDIR && ::unlinkat(dir, leaf, AT_REMOVEDIR) == 0);
    });
}

int TFVNodes::DelNodeExact(char* name) {
    if (!connected) return VN_ERR_CONNECT;
    if (single) return zelto::ConfinedDir::removeFile(AT_FDCWD, root) ? 0 : VN_ERR_ACCESS;
    if (!name) return VN_ERR_ACCESS;
    if (zelto::ConfinedDir::leaves(name)) return VN_ERR_NAME;
    return removeLiteral(name, [](int dir, const char* leaf) { return zelto::ConfinedDir::removeFile(dir, leaf); });
}

int TFVNodes::removeLiteral(const char* name, bool (*remove)(int dir, const char* leaf)) {
    zelto::UniqueFd folder;
    if (std::strlen(root) + 1 + std::strlen(name) >= FVN_PATH_MAX || !rootFolder(folder)) return VN_ERR_ACCESS;
    bool removed = false;
    try {
        zelto::nodes::visit_literal(folder.get(), name, [&](int dir, const char* leaf) { removed = remove(dir, leaf); });
    } catch (const std::bad_alloc&) {
        return VN_ERR_ALLOC;
    }
    return removed ? 0 : VN_ERR_ACCESS;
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
    ownerNames(st.st_uid, st.st_gid, owner, group);
}

void TFVNodes::ownerNames(uid_t uid, gid_t gid, char* owner, char* group) {
    const char* u = users ? users->find(uid) : nullptr;
    const char* g = groups ? groups->find(gid) : nullptr;
    // Table names are at most FVN_NAME_MAX - 1 bytes; snprintf cuts in any case.
    if (owner) {
        if (u)
            copy_text(owner, FVN_NAME_MAX, u);
        else
            std::snprintf(owner, FVN_NAME_MAX, "%u", static_cast<unsigned>(uid));
    }
    if (group) {
        if (g)
            copy_text(group, FVN_NAME_MAX, g);
        else
            std::snprintf(group, FVN_NAME_MAX, "%u", static_cast<unsigned>(gid));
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
