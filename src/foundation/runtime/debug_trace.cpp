// Trace writer of the debug builds.
#if ZELTO_DEBUG_TRACE

#include "debug_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/files/bounded_lock.h"
#include "foundation/files/fd_io.h"
#include "lockfile.h"

namespace {

// The longest wait of a line for the lock file.
constexpr int kLockWaitMs = 1000;

// lockf serialises processes only; threads of one process (an abort traces from another
// thread, also in the single-threaded build) are serialised here.
std::mutex& trace_mutex() {
    static std::mutex m;
    return m;
}

void make_stamp(int stamped, char stamp[24]) {
    if (!stamped) {
        std::memset(stamp, ' ', 23);
        stamp[23] = '\0';
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    struct tm lt;
#if ZELTO_THREAD_SAFE
    const bool ok = localtime_r(&secs, &lt) != nullptr;
#else
    const struct tm* r = localtime(&secs);
    const bool ok = r != nullptr;
    if (ok) lt = *r;
#endif
    if (!ok) std::memset(&lt, 0, sizeof lt);
    char text[96];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    std::snprintf(stamp, 24, "%-23.23s", text);
}

// Opens <dir>/debugx, creating it, and accepts it only when it is our own directory and not
// a link: the trace directory sits at a fixed, guessable path under /tmp.
int open_trace_dir(const char* dir) {
    std::string base = dir ? dir : "/tmp";
    if (!base.empty() && base.back() == '/') base.pop_back();
    const std::string path = base + '/' + "debugx";
    mkdir(path.c_str(), 0755);
    const int d = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return -1;
    struct stat st;
    if (fstat(d, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(d);
        return -1;
    }
    fchmod(d, 0755);  // the process umask must not narrow it
    return d;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Trace lines are diagnostics: neither the trace files, their lock files nor the trace folder
// are flushed to the disk, so a crash may lose the last lines or a new file's name.
void write_line(const char* dir, const char* file, const char* stamp, const char* format, va_list ap) {
    if (!file || !*file || std::strchr(file, '/')) return;  // a plain name inside the trace directory
    const Fd d(open_trace_dir(dir));
    if (d.get() < 0) return;
    const std::string lockName = std::string(file) + ".lock";

    std::lock_guard<std::mutex> inProcess(trace_mutex());
    _lockclass lock(d.get(), lockName.c_str());
    // Any process may hold the lock file, a stopped one too: the line waits for it a while,
    // then goes without it (one appending write, so it is never cut into another line).
    if (lock.fd >= 0) (void)zelto::take_within([&] { return lock.try_enter() == 0 ? 0 : errno; }, kLockWaitMs);

    char message[DEBUGX_MESSAGE_MAX + 1];
    std::vsnprintf(message, sizeof message, format, ap);
    std::string line;
    line.reserve(24 + std::strlen(message) + 1);
    line += stamp;
    line += ' ';
    line += message;
    line += '\n';

    // A FIFO in the trace's place is not waited for.
    const zelto::UniqueFd f =
        zelto::open_without_waiting(d.get(), file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644, true);
    if (f.valid() && zelto::is_own_regular_file(f.get())) {
        zelto::write_all(f.get(), line.data(), line.size());
        fchmod(f.get(), 0644);
    }
    lock.leave();
}

}  // namespace

extern "C" {

int debugx(const char* dir, const char* file, int stamped, const char* format, ...) {
    char stamp[24];
    make_stamp(stamped, stamp);
    va_list ap;
    va_start(ap, format);
    write_line(dir, file, stamp, format ? format : "", ap);
    va_end(ap);
    return 0;
}

int returnx(const char* dir, const char* file, const char* name, void* handle, int code, int ext) {
    debugx(dir, file, 1, "-%s: hArch=%08X Result code(%s)=%d:%ld", name ? name : "",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), code ? "ERR" : "OK", code,
           static_cast<long>(ext));
    return code;
}

int returnz(const char* dir, const char* file, const char* name, void* handle, int code, int ext) {
    debugx(dir, file, 1, "-%s [%08X]:  Result code(%s)=%d:%ld", name ? name : "",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), code ? "ERR" : "OK", code,
           static_cast<long>(ext));
    return code;
}

char* strcpyx(char* dst, const char* src, int size) {
    if (!dst || !src || size <= 0) return dst;
    const size_t len = std::strlen(src);
    if (len < static_cast<size_t>(size)) {
        std::memcpy(dst, src, len + 1);
        return dst;
    }
    if (size < 4) {  // no room for "...": the text cut to the buffer
        std::memcpy(dst, src, static_cast<size_t>(size - 1));
        dst[size - 1] = '\0';
        return dst;
    }
    std::memcpy(dst, src, static_cast<size_t>(size - 4));
    std::memcpy(dst + size - 4, "...", 4);
    return dst;
}

}  // extern "C"

#endif  // ZELTO_DEBUG_TRACE
