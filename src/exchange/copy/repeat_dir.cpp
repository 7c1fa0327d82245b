// The repeat directory: hard links named like the received messages, which tell a message
// delivered twice from a new one; the check that files can be made there, and clearing
// expired entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/name_aside.h"
#include "foundation/files/part_file.h"
#include "fvnodes.h"

using namespace zelto::exchange;

namespace {

constexpr char kTestFile[] = "$$$test_right_file$$$";

}  // namespace

extern "C" {

int check_create_file(char* dir) {
    if (!dir || !*dir) return 1;
    const zelto::UniqueFd folder(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return 1;
    // A test file an older check left under the fixed name goes, and so does a link there
    // (such a check would write through it); judged on the very file removed. A file of more
    // than a test file's two bytes is someone's own, and stays with anything else.
    (void)zelto::remove_name_if(folder.get(), kTestFile, [](const struct stat& st) {
        return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size <= 2);
    });
    // The test file is this call's own, under a hidden random name made exclusively: checks
    // of one folder in several processes at once never take or remove each other's, a name
    // standing there is never written through, and what a check killed midway left is swept.
    zelto::PartFile::sweep(folder.get());
    zelto::PartFile probe;
    if (probe.create(folder.get(), kTestFile, 0200) != 0) return 1;
    const bool written = zelto::write_all(probe.descriptor(), "\r\n", 2);
    // A network file system may refuse the bytes only at a close: a copy of the descriptor
    // is closed for that answer.
    const int copy = ::fcntl(probe.descriptor(), F_DUPFD_CLOEXEC, 0);
    const bool closed = copy >= 0 && ::close(copy) == 0;
    probe.discard();
    return written && closed ? 0 : 1;
}

void repeat_clear_path(char* dir, long interval) {
    // A negative interval would make every entry expired: it clears nothing, like 0.
    if (!dir || !*dir || interval <= 0) return;
    TFVNodes store;
    if (store.Connect(dir) != 0 || store.List(1) != 0) return;
    VC_TRACE("vcClose, repeat_clear_path(), count=%d", store.count);
    const zelto::UniqueFd folder(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const auto expired = [&](int64_t changed) { return now - changed > interval; };
    for (int i = 0; i < store.count; ++i) {
        const VNode* v = store.list[i];
        if (!v || !v->name || S_ISDIR(v->mode) || !expired(static_cast<int64_t>(v->ctime))) continue;
        // Only the entry that expired goes, held meanwhile so that no file made since takes its
        // inode number: one a receive made anew under the name, or puts there meanwhile, stays.
        const zelto::UniqueFd entry(::openat(folder.get(), v->name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0 || S_ISDIR(st.st_mode) ||
            !expired(static_cast<int64_t>(st.st_ctime)))
            continue;
        (void)zelto::remove_name_if(folder.get(), v->name, zelto::is_file(st));
    }
}

int link_file(char* from, char* to) {
    if (!from || !to) return 1;
    return ::link(from, to) == 0 ? 0 : 1;
}

int repeate_check(char* name, char* location, char* repeatDir, long interval) {
    if (!name || !location || !repeatDir) return VC_ERR_OPEN;
    std::string msg = std::string(location) + '/' + name;
    std::string rep = std::string(repeatDir) + '/' + name;
    struct stat m, r;
    if (::lstat(msg.c_str(), &m) != 0 || !S_ISREG(m.st_mode)) return VC_ERR_OPEN;
    // Whatever stands under the name in the repeat directory is looked at, never followed.
    const bool known = ::lstat(rep.c_str(), &r) == 0;
    const auto relink = [&] {
        ::unlink(rep.c_str());
        // A link that cannot be made, or whose name a crash loses (the repeat folder is not
        // flushed), only weakens the next check.
        link_file(&msg[0], &rep[0]);
        return 0;
    };
    if (!known) return relink();
    const int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(r.st_ctime);
    if (age > interval || !S_ISREG(r.st_mode) || r.st_size != m.st_size) return relink();
    // The entry is the stored message itself (a hard link of it): the message, still in the
    // store folder from its first receive, came again and stays where it is, whole.
    if (r.st_dev == m.st_dev && r.st_ino == m.st_ino) return VC_ERR_REPEATED;
    // A new copy of a message received before: it leaves the store folder, taking the entry's
    // place in one step.
    ::rename(msg.c_str(), rep.c_str());
    return VC_ERR_REPEATED;
}

}  // extern "C"
