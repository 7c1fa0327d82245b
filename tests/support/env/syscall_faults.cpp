/*
 * Replaces the libc entry points for fsync, the three renames, write, flock, unlink, unlinkat,
 * gettimeofday and time with versions that consult one process-wide Armed record and otherwise go
 * straight to the kernel through syscall(), so their own work never loops back into these
 * wrappers. The arming functions only fill fields of that record. At each call, a wrapper asks a
 * helper (flush_of, write_of, maybe_hold, maybe_hold_going, after_rename) what to do. The one-shot
 * stop flags share the reached/go pair set by arm_stops, while the rename, going and write holds
 * each carry their own pair. Nothing is disarmed except the stops that clear themselves.
 */
#include "support/env/syscall_faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelto::test::faults {
namespace {

// What a flush of the chosen folder or of a file on the chosen device does.
enum class Flush { kDone, kFail, kKill };

// What the chosen write to a file of the chosen folder does.
enum class Write { kDone, kFail, kKill, kHold };

// The state read by every wrapper; its defaults leave each call to the kernel unchanged.
struct Armed {
    Flush folderFlush = Flush::kDone;
    bool anyFolder = false;
    struct stat folder {};
    char folderPath[4096] = "";  // when set, the folder is the one standing there
    int folderErr = 0;
    Flush fileFlush = Flush::kDone;
    dev_t fileDev = 0;
    int fileErr = 0;
    int reached = -1, go = -1;  // the pipes of the stops
    bool holdMessageName = false, holdMessageRemoval = false, holdFolderLock = false, holdBeforeLock = false;
    bool refuseExclusiveRename = false;
    struct stat lockFolder {};
    bool unsharedLock = false;
    const char* killAfterRenameTo = nullptr;
    char holdRenameTo[256] = "";
    bool holdRenameOnce = false;  // only the first rename to that name stops
    int renameReached = -1, renameGo = -1;
    char holdGoing[256] = "";  // a name whose removal, or rename away, stops once
    int goingReached = -1, goingGo = -1;
    Write write = Write::kDone;
    char writeFolder[4096] = "";
    // writeSeen counts the matching writes since the last arm_write, and write_of compares it with
    // writeNth.
    int writeNth = 0, writeSeen = 0, writeErr = 0, writeReached = -1, writeGo = -1;
    bool frozen = false;
    // now is what gettimeofday answers while frozen is set.
    struct timeval now {};
    // ahead is added only in time(), never in gettimeofday.
    long ahead = 0;  // seconds added to time()
};
Armed armed;

// Matches by device and inode, so the folder is recognized whatever path or descriptor opened it.
bool is_folder(int fd, const struct stat& want) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == want.st_dev && st.st_ino == want.st_ino;
}

bool is_any_folder(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_on(int fd, dev_t dev) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev;
}

const char* leaf_of(const char* path) {
    const char* leaf = std::strrchr(path, '/');
    return leaf ? leaf + 1 : path;
}

// A leaf of exactly 36 characters ending in ".cms": 32 characters plus ".cms" gives 36, and the
// strcmp at offset 32 compares ".cms". The first 32 characters are not checked.
bool names_message(const char* path) {
    const char* leaf = leaf_of(path);
    const size_t n = std::strlen(leaf);
    return n == 36 && std::strcmp(leaf + 32, ".cms") == 0;
}

// Stops here when the step's stop is armed, once: tells the test and waits for its word.
void stop_once(bool& armedStop) {
    if (!armedStop) return;
    // The flag is cleared before the pipes are used, so this step stops once however often the
    // call path returns here.
    armedStop = false;
    char byte = 's';
    (void)!::write(armed.reached, &byte, 1);
    (void)!::read(armed.go, &byte, 1);
}

// Stops at a step as a SteppedChild's gate does: 's' written to reached, then one byte read
// from go; raw calls, past this file's own write.
void gate_stop(int reached, int go) {
    char byte = 's';
    (void)!syscall(SYS_write, reached, &byte, 1);
    (void)!syscall(SYS_read, go, &byte, 1);
}

// Runs before the rename reaches the kernel, so the new name is not yet in place while the test
// holds the process. With holdRenameOnce the name is cleared before stopping, so only the first
// matching rename waits; otherwise every one does.
void maybe_hold(const char* newPath) {
    if (names_message(newPath)) stop_once(armed.holdMessageName);
    if (armed.holdRenameTo[0] && std::strcmp(leaf_of(newPath), armed.holdRenameTo) == 0) {
        if (armed.holdRenameOnce) armed.holdRenameTo[0] = 0;
        gate_stop(armed.renameReached, armed.renameGo);
    }
}

// Stops before the name path is removed or renamed away, when that is armed.
void maybe_hold_going(const char* path) {
    if (!path) return;  // the kernel answers EFAULT
    if (names_message(path)) stop_once(armed.holdMessageRemoval);
    if (armed.holdGoing[0] && std::strcmp(leaf_of(path), armed.holdGoing) == 0) {
        // Cleared before stopping, so a removal and a rename away of this name share the one stop.
        armed.holdGoing[0] = 0;
        gate_stop(armed.goingReached, armed.goingGo);
    }
}

void arm_stops(int reached, int go) {
    armed.reached = reached;
    armed.go = go;
}

// A rename that gave its new name ends here, when that name is the armed one.
int after_rename(int rc, const char* newPath) {
    // Kills only when the rename succeeded (rc 0), so the new name is in place when the process
    // dies. Matching is by leaf, so any folder counts.
    if (rc == 0 && armed.killAfterRenameTo && std::strcmp(leaf_of(newPath), armed.killAfterRenameTo) == 0)
        raise(SIGKILL);
    return rc;
}

// Whether fd is a regular file that stands under some name in the folder at path folder.
bool stands_in(int fd, const char* folder) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Scans the folder's entries for one with the file's device and inode. With
    // AT_SYMLINK_NOFOLLOW a symlink to the file does not count. A file whose name was removed no
    // longer matches, and a folder that cannot be opened matches nothing.
    DIR* d = opendir(folder);
    if (!d) return false;
    bool found = false;
    struct stat e;
    for (const dirent* ent; !found && (ent = readdir(d)) != nullptr;)
        found = fstatat(dirfd(d), ent->d_name, &e, AT_SYMLINK_NOFOLLOW) == 0 && e.st_dev == st.st_dev &&
                e.st_ino == st.st_ino;
    closedir(d);
    return found;
}

void arm_write(Write what, const char* folder, int nth) {
    armed.write = what;
    std::snprintf(armed.writeFolder, sizeof armed.writeFolder, "%s", folder);
    armed.writeNth = nth;
    // Resets the count, so the nth write is counted from this arming.
    armed.writeSeen = 0;
}

}  // namespace

void fail_write_in(const char* folder, int nth, int err) {
    arm_write(Write::kFail, folder, nth);
    armed.writeErr = err;
}

void kill_after_write_in(const char* folder, int nth) { arm_write(Write::kKill, folder, nth); }

void hold_before_write_in(const char* folder, int nth, int reached, int go) {
    arm_write(Write::kHold, folder, nth);
    armed.writeReached = reached;
    armed.writeGo = go;
}

// What the write to fd is to do: the armed act from the chosen write on (a hold and a kill
// only at that one).
Write write_of(int fd) {
    // Example with nth 2 and kFail: the first matching write (seen 1) is done, the second and the
    // third fail. With kKill or kHold only the second acts and the third is done. Writes that do
    // not match never advance the count.
    if (armed.write == Write::kDone || !stands_in(fd, armed.writeFolder)) return Write::kDone;
    const int seen = ++armed.writeSeen;
    if (seen < armed.writeNth) return Write::kDone;
    if (seen > armed.writeNth && armed.write != Write::kFail) return Write::kDone;
    return armed.write;
}

void kill_at_first_folder_flush() {
    armed.folderFlush = Flush::kKill;
    armed.anyFolder = true;
}

void kill_after_rename_to(const char* leaf) { armed.killAfterRenameTo = leaf; }

// once decides whether maybe_hold clears the name at the first stop or keeps stopping at every
// matching rename.
static void hold_renames_to(const char* leaf, int reached, int go, bool once) {
    std::snprintf(armed.holdRenameTo, sizeof armed.holdRenameTo, "%s", leaf);
    armed.holdRenameOnce = once;
    armed.renameReached = reached;
    armed.renameGo = go;
}

void hold_before_renames_to(const char* leaf, int reached, int go) { hold_renames_to(leaf, reached, go, false); }

void fail_folder_flush(const struct stat& folder, int err) {
    armed.folderFlush = Flush::kFail;
    armed.folder = folder;
    armed.folderErr = err;
}

void fail_folder_flush_at(const char* path, int err) {
    armed.folderFlush = Flush::kFail;
    std::snprintf(armed.folderPath, sizeof armed.folderPath, "%s", path);
    armed.folderErr = err;
}

void kill_at_folder_flush(const struct stat& folder) {
    armed.folderFlush = Flush::kKill;
    armed.folder = folder;
}

void fail_file_flush(dev_t dev, int err) {
    armed.fileFlush = Flush::kFail;
    armed.fileDev = dev;
    armed.fileErr = err;
}

void kill_at_file_flush(dev_t dev) {
    armed.fileFlush = Flush::kKill;
    armed.fileDev = dev;
}

// What the flush of fd is to do.
Flush flush_of(int fd, int* err) {
    // With a path armed, the folder is looked up again at each flush, so a folder made after
    // arming is matched by its current device and inode.
    if (armed.folderPath[0] && ::lstat(armed.folderPath, &armed.folder) != 0) armed.folder = {};
    // Folder faults are checked before file faults. With anyFolder any directory matches;
    // otherwise only the armed one does.
    if (armed.folderFlush != Flush::kDone && (armed.anyFolder ? is_any_folder(fd) : is_folder(fd, armed.folder))) {
        *err = armed.folderErr;
        return armed.folderFlush;
    }
    // Files are matched by device alone, so every regular file on that device gets the fault.
    if (armed.fileFlush != Flush::kDone && is_file_on(fd, armed.fileDev)) {
        *err = armed.fileErr;
        return armed.fileFlush;
    }
    return Flush::kDone;
}

void hold_before_message_name(int reached, int go) {
    arm_stops(reached, go);
    armed.holdMessageName = true;
}

void hold_before_message_removal(int reached, int go) {
    arm_stops(reached, go);
    armed.holdMessageRemoval = true;
}

void hold_before_name_goes(const char* leaf, int reached, int go) {
    std::snprintf(armed.holdGoing, sizeof armed.holdGoing, "%s", leaf);
    armed.goingReached = reached;
    armed.goingGo = go;
}

void refuse_exclusive_rename() { armed.refuseExclusiveRename = true; }

void hold_before_rename_to(const char* leaf, int reached, int go) { hold_renames_to(leaf, reached, go, true); }

void hold_before_folder_lock(const struct stat& folder, int reached, int go) {
    arm_stops(reached, go);
    armed.lockFolder = folder;
    armed.holdBeforeLock = true;
}

void hold_at_folder_lock(const struct stat& folder, int reached, int go) {
    arm_stops(reached, go);
    armed.lockFolder = folder;
    armed.holdFolderLock = true;
}

void unshared_folder_lock(const struct stat& folder) {
    armed.lockFolder = folder;
    armed.unsharedLock = true;
}

void freeze_clock(const struct timeval& now) {
    armed.frozen = true;
    armed.now = now;
}

void clock_ahead(long seconds) { armed.ahead = seconds; }

}  // namespace zelto::test::faults

using zelto::test::faults::armed;

extern "C" int fsync(int fd) {
    using zelto::test::faults::Flush;
    int err = 0;
    // kKill raises SIGKILL before the kernel flush, so nothing of this flush is done. kFail sets
    // errno and returns -1 without flushing.
    switch (zelto::test::faults::flush_of(fd, &err)) {
        case Flush::kKill:
            raise(SIGKILL);
            break;
        case Flush::kFail:
            errno = err;
            return -1;
        case Flush::kDone:
            break;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) __THROW {
    // The old name's stop comes before the new name's, so a rename that matches both waits first
    // on the name that goes.
    zelto::test::faults::maybe_hold_going(from);
    zelto::test::faults::maybe_hold(to);
    return zelto::test::faults::after_rename(static_cast<int>(syscall(SYS_rename, from, to)), to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) __THROW {
    zelto::test::faults::maybe_hold_going(from);
    zelto::test::faults::maybe_hold(to);
    return zelto::test::faults::after_rename(static_cast<int>(syscall(SYS_renameat, fromDir, from, toDir, to)), to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) __THROW {
    // Refusal comes before the holds, so a refused rename uses up no stop. Any nonzero flags are
    // refused.
    if (flags != 0 && armed.refuseExclusiveRename) {
        errno = EINVAL;
        return -1;
    }
    zelto::test::faults::maybe_hold_going(from);
    zelto::test::faults::maybe_hold(to);
    return zelto::test::faults::after_rename(
        static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags)), to);
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    using zelto::test::faults::Write;
    // A fail writes nothing. A hold stops before the kernel write, while a kill comes after it, so
    // the chosen write's data is written when the process dies.
    const Write what = zelto::test::faults::write_of(fd);
    if (what == Write::kFail) {
        errno = armed.writeErr;
        return -1;
    }
    if (what == Write::kHold) zelto::test::faults::gate_stop(armed.writeReached, armed.writeGo);
    const ssize_t rc = syscall(SYS_write, fd, buf, n);
    if (what == Write::kKill) raise(SIGKILL);
    return rc;
}

extern "C" int flock(int fd, int op) __THROW {
    using zelto::test::faults::is_folder;
    // fstat is done only when some lock fault is armed.
    const bool folder =
        (armed.unsharedLock || armed.holdFolderLock || armed.holdBeforeLock) && is_folder(fd, armed.lockFolder);
    // Unlock calls never stop. holdBeforeLock waits before the kernel call, and holdFolderLock
    // waits only after a lock was taken (rc 0). unsharedLock answers 0 without calling the kernel.
    if (folder && !(op & LOCK_UN)) zelto::test::faults::stop_once(armed.holdBeforeLock);
    const int rc = folder && armed.unsharedLock ? 0 : static_cast<int>(syscall(SYS_flock, fd, op));
    if (rc == 0 && folder && !(op & LOCK_UN)) zelto::test::faults::stop_once(armed.holdFolderLock);
    return rc;
}

extern "C" int unlinkat(int dir, const char* path, int flags) __THROW {
    zelto::test::faults::maybe_hold_going(path);
    return static_cast<int>(syscall(SYS_unlinkat, dir, path, flags));
}

extern "C" int unlink(const char* path) __THROW {
    zelto::test::faults::maybe_hold_going(path);
    // Goes to the kernel as unlinkat from the working directory with no flags, which removes the
    // same name unlink would.
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) __THROW {
    // Only a frozen clock changes gettimeofday; clock_ahead has no effect here.
    if (armed.frozen) {
        *tv = armed.now;
        return 0;
    }
    return static_cast<int>(syscall(SYS_gettimeofday, tv, tz));
}

extern "C" time_t time(time_t* out) __THROW {
    struct timespec ts {};
    // freeze_clock does not reach this clock, so time() stays real apart from the ahead offset.
    syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &ts);  // the clock time() reads
    const time_t now = ts.tv_sec + armed.ahead;
    if (out) *out = now;
    return now;
}
