// Lock files for cross-process serialisation, and the two small file writers.
#include "lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/files/fd_io.h"
#include "foundation/files/file_replace.h"
#include "foundation/runtime/log_line.h"

_lockclass::_lockclass(const char* path) { open_checked(AT_FDCWD, path); }

_lockclass::_lockclass(int dirfd, const char* name) { open_checked(dirfd, name); }

void _lockclass::open_checked(int dirfd, const char* name) {
    if (!name) {
        error = EINVAL;
        return;
    }
    // Lock files sit at fixed, guessable paths: never follow a link planted there, never
    // truncate what is found, and accept only our own regular file.
    const int d = openat(dirfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0770);
    if (d < 0) {
        error = errno;
        return;
    }
    if (!zelto::is_own_regular_file(d)) {
        error = EPERM;
        close(d);
        return;
    }
    fd = d;
}

_lockclass::~_lockclass() {
    leave();
    if (fd >= 0) close(fd);
}

int _lockclass::enter() {
    if (fd < 0) return 2;
    lseek(fd, 0, SEEK_SET);
    int r;
    do r = lockf(fd, F_LOCK, 0);
    while (r != 0 && errno == EINTR);
    return r;
}

int _lockclass::try_enter() {
    if (fd < 0) return 2;
    lseek(fd, 0, SEEK_SET);
    return lockf(fd, F_TLOCK, 0);
}

int _lockclass::leave() {
    if (fd < 0) return 2;
    lseek(fd, 0, SEEK_SET);
    lockf(fd, F_ULOCK, 0);
    return 0;
}

int _lockclass::leave2() { return leave(); }

// The log writers below serve diagnostics: neither a log file nor its folder is flushed to the
// disk, so a crash may lose the last lines or a new log's name.
namespace zelto {

int write_log_line(const char* path, bool no_follow, const char* format, va_list ap) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, ap);

    char clock[16] = "";
    const time_t now = time(nullptr);
    struct tm lt;
    if (localtime_r(&now, &lt)) std::strftime(clock, sizeof clock, "%H:%M:%S", &lt);

    // No open waits for a FIFO's reader. A fixed name in a shared folder (no_follow) is a
    // regular file or nothing; a path the caller names may be anything that takes bytes.
    const int nofollow = no_follow ? O_NOFOLLOW : 0;
    UniqueFd fd = open_without_waiting(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC | nofollow, 0, no_follow);
    if (!fd.valid())
        fd = open_without_waiting(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | nofollow, 0200, no_follow);
    if (!fd.valid()) return 1;
    bool ok = zelto::write_all(fd.get(), clock, std::strlen(clock));
    ok = ok && zelto::write_all(fd.get(), " ", 1);
    ok = ok && zelto::write_all(fd.get(), message, std::strlen(message));
    ok = ok && zelto::write_all(fd.get(), "\r\n", 2);
    return ok ? 0 : 2;
}

}  // namespace zelto

extern "C" int toLog(const char* path, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = zelto::write_log_line(path, false, format, ap);
    va_end(ap);
    return rc;
}

extern "C" int toLogData(const char* path, const unsigned char* buf, int len) {
    // Written aside and renamed over the name once whole: a failure or a kill leaves the older
    // file whole. Diagnostics: the folder is not flushed.
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    return static_cast<int>(zelto::replace_file(path, buf, n, 0200, false));
}
