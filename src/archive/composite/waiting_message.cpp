#include "archive/composite/waiting_message.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/api/carch_detailed.h"
#include "carch_api.h"
#include "foundation/files/bounded_lock.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/name_aside.h"
#include "foundation/files/unique_fd.h"
#include "vsha1.h"

namespace zelto::archive {

namespace {

constexpr size_t kRefLen = 32;
constexpr char kEnding[] = ".cms";
// The characters of a reference (Hash2Ref's alphabet).
constexpr char kRefAlphabet[] = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
// Where a waiting message carries the label of its send.
constexpr char kLabelAttr[] = "user.zelto.send";
constexpr size_t kDigestLen = 20;
// Where it carries its place among the messages of its send: the time it was finished, as
// the file system's clock stamped its last change before the tag, seconds (8 bytes) and
// nanoseconds (4), big-endian so that every host reads it alike.
constexpr char kOrderAttr[] = "user.zelto.order";
constexpr size_t kOrderLen = 12;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// The names of the open folder dir (read through a descriptor of its own), or null.
Listing list_folder(int dir) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    Listing d(::fdopendir(fd));
    if (!d) ::close(fd);
    return d;
}

// The bytes of a label before they are digested: every field put down with its length first,
// so that no two labels run together alike.
class LabelBytes {
public:
    bool describe(void* h, int type);
    void add(const void* data, size_t len);
    void add(uint32_t value) { add(&value, sizeof value); }
    void add(const char* text) { add(text ? text : "", text ? std::strlen(text) : 0); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

bool LabelBytes::describe(void* h, int type) {
    ArchMainInfo info{};
    unsigned char* memo = nullptr;
    int memoLen = 0;
    ArchListItem* items = nullptr;
    int n = 0;
    if (CArchGetMainInfo(h, &info) != CARCH_OK || CArchGetComment(h, &memo, &memoLen) != CARCH_OK ||
        CArchListArchFile(h, &items, &n) != CARCH_OK)
        return false;
    add(static_cast<uint32_t>(type));
    add(info.priority);
    add(memo, memoLen > 0 ? static_cast<size_t>(memoLen) : 0);
    add(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const ArchListItem& it = items[i];
        add(it.kind);
        add(it.name);
        add(it.origSize);
        add(it.mode);
        add(it.mtime);
    }
    if (!(type & 1)) return true;
    char* author = nullptr;
    char** names = nullptr;
    int count = 0;
    if (CArchGetEnvelopInfo(h, &author, &names, &count) != CARCH_OK) return false;
    add(author);
    add(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        unsigned char serial[CARCH_SERIAL_MAX];
        int len = 0;
        if (CArchGetEnvelopSN(h, i, serial, &len) != CARCH_OK) return false;
        add(names[i]);
        add(serial, static_cast<size_t>(len));
    }
    return true;
}

void LabelBytes::add(const void* data, size_t len) {
    const uint32_t n = static_cast<uint32_t>(len);
    bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (len) bytes_.append(static_cast<const char*>(data), len);
}

// True for a name "<ref>.cms" whose ref has the form of a reference.
bool is_message_name(const char* name) {
    return std::strlen(name) == kRefLen + sizeof kEnding - 1 && std::strspn(name, kRefAlphabet) == kRefLen &&
           std::strcmp(name + kRefLen, kEnding) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The longest wait for a folder's turn.
constexpr int kTurnWaitMs = 3000;
std::atomic<int> g_turnWaitMs{kTurnWaitMs};

// The lock that makes the calls that remove waiting messages of one folder take turns. Any
// process may hold it (a stopped call, a job run under flock(1)): it is waited for within a
// bound, and not held when the wait runs out or the folder cannot be locked at all.
class FolderTurn {
public:
    explicit FolderTurn(int dir) : fd_(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid() && zelto::flock_within(fd_.get(), g_turnWaitMs.load()) != 0) fd_.reset();
    }
    bool held() const { return fd_.valid(); }

private:
    UniqueFd fd_;  // closing it ends the turn
};

// A waiting message of the send met in a pass over the folder: its name, its file (held open
// while the pass lasts, so that no file made meanwhile takes its inode number) and its place
// among the others.
struct Met {
    std::string name;
    UniqueFd held;
    struct stat st;
    uint64_t sec;
    uint32_t nsec;
};

// The order of two waiting messages of a send that every process reads alike from the files,
// also from another host, whatever another process did to them since (a mode, owner or time
// set, an attribute of its own, another link): the time each was finished, carried in its own
// attribute set before it had its waiting name, the names breaking a tie.
bool before(const Met& a, const Met& b) {
    if (a.sec != b.sec) return a.sec < b.sec;
    if (a.nsec != b.nsec) return a.nsec < b.nsec;
    return a.name < b.name;
}

void put_order(const struct timespec& t, unsigned char* out) {
    const uint64_t sec = static_cast<uint64_t>(t.tv_sec);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(sec >> (56 - 8 * i));
    const uint32_t nsec = static_cast<uint32_t>(t.tv_nsec);
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<unsigned char>(nsec >> (24 - 8 * i));
}

// Reads the place of the open waiting message fd into m: false when it cannot be read. A
// message tagged without one (by an earlier version of the library) comes first of all.
bool read_order(int fd, Met& m) {
    unsigned char got[kOrderLen + 1];
    const ssize_t n = ::fgetxattr(fd, kOrderAttr, got, sizeof got);
    if (n < 0 && errno == ENODATA) {
        m.sec = 0;
        m.nsec = 0;
        return true;
    }
    if (n != static_cast<ssize_t>(kOrderLen)) return false;
    m.sec = 0;
    for (int i = 0; i < 8; ++i) m.sec = m.sec << 8 | got[i];
    m.nsec = 0;
    for (int i = 0; i < 4; ++i) m.nsec = m.nsec << 8 | got[8 + i];
    return true;
}

// Reads name in dir as a waiting message (a regular file of its own, never a link) that label
// tags, its place included: false when it is none, or its place cannot be read.
bool meet(int dir, const char* name, const SendLabel& label, Met& m) {
    UniqueFd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!f.valid() || ::fstat(f.get(), &m.st) != 0 || !S_ISREG(m.st.st_mode) || !label.tags(f.get()) ||
        !read_order(f.get(), m))
        return false;
    m.name = name;
    m.held = std::move(f);
    return true;
}

// Removes the name of m from dir only from the file met: another file put under the name
// meanwhile (a message an application moved there) keeps it.
void remove_met(int dir, const Met& m) { (void)remove_name_if(dir, m.name.c_str(), is_file(m.st)); }

}  // namespace

void set_turn_wait(int milliseconds) { g_turnWaitMs.store(milliseconds > 0 ? milliseconds : kTurnWaitMs); }

bool SendLabel::read(int message, const std::string& messagePath, const char* source) {
    valid_ = false;
    void* h = nullptr;
    int type = 0;
    int detail = 0;
    if (carch::open_archive_at(&h, &type, message, const_cast<char*>(messagePath.c_str()), &detail) != CARCH_OK)
        return false;
    LabelBytes bytes;
    const bool ok = bytes.describe(h, type);
    CArchClose(h);
    if (!ok) return false;
    // The file sent by its whole path: a file of the same name elsewhere is another send.
    char whole[PATH_MAX];
    bytes.add(::realpath(source, whole) ? whole : source);
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_update(&ctx, reinterpret_cast<const unsigned char*>(bytes.bytes().data()), bytes.bytes().size());
    vsha1_final(&ctx, digest_);
    return valid_ = true;
}

bool SendLabel::tag(int fd) const {
    struct stat st;
    unsigned char order[kOrderLen];
    if (!valid_ || ::fstat(fd, &st) != 0) return false;
    put_order(st.st_ctim, order);
    // The place first: a file tagged as of the send always has it.
    return ::fsetxattr(fd, kOrderAttr, order, sizeof order, 0) == 0 &&
           ::fsetxattr(fd, kLabelAttr, digest_, kDigestLen, 0) == 0;
}

bool SendLabel::tags(int fd) const {
    unsigned char got[kDigestLen + 1];
    return valid_ && ::fgetxattr(fd, kLabelAttr, got, sizeof got) == static_cast<ssize_t>(kDigestLen) &&
           std::memcmp(got, digest_, kDigestLen) == 0;
}

bool holds_waiting(int dir) {
    const Listing d = list_folder(dir);
    if (!d) return false;
    for (const dirent* e; (e = ::readdir(d.get())) != nullptr;)
        if (is_message_name(e->d_name)) return true;
    return false;
}

void remove_superseded(int dir, const SendLabel& label, const char* ownRef, const struct stat* own) {
    if (!label.valid()) return;
    const FolderTurn turn(dir);
    if (!turn.held()) return;
    const std::string ownName = std::string(ownRef) + kEnding;
    struct stat st;
    if (own && (::fstatat(dir, ownName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, *own))) return;
    const Listing d = list_folder(dir);
    if (!d) return;
    std::vector<Met> met;
    for (const dirent* e; (e = ::readdir(d.get())) != nullptr;) {
        Met m;
        if (is_message_name(e->d_name) && (own || ownName != e->d_name) && meet(dir, e->d_name, label, m))
            met.push_back(std::move(m));
    }
    if (!own) {  // delivered: every message of the send that waits is superseded
        for (const Met& m : met) remove_met(dir, m);
        return;
    }
    // Waiting: of the messages of the send met here, its own among them, only the last in the
    // order stays. Two calls that meet here without taking turns (a lock that excludes only
    // within one host) read one order, so the last of all is never removed by either; and of
    // two that never meet here at once, the later one meets the earlier one's message.
    const auto last = std::max_element(met.begin(), met.end(), before);
    if (last == met.end()) return;
    // A later message than its own goes first to the disk, then its own can go.
    if (last->name != ownName && !flush_folder(dir)) return;
    for (auto it = met.begin(); it != met.end(); ++it)
        if (it != last) remove_met(dir, *it);
}

}  // namespace zelto::archive
