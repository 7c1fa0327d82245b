// The one-line file trace of the release build, for client programs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "build_traces.h"
#include "foundation/files/fd_io.h"

namespace {

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

}  // namespace

extern "C" void debugWriteFile(const char* logPath, char* srcFile, char* func, int line, char* msg) {
    char text[1024];
    const int n = std::snprintf(text, sizeof text, "%s() - %s:%d\t%s\n", func ? func : "",
                                base_name(srcFile ? srcFile : ""), line, msg ? msg : "");
    if (n < 0) return;
    size_t len = static_cast<size_t>(n);
    if (len >= sizeof text) {  // cut, keeping the final newline
        len = sizeof text - 1;
        text[len - 1] = '\n';
    }
    // The default is a fixed name in a shared folder: never follow a link planted there, and
    // take nothing but a regular file. A path the caller gives is the caller's to choose. No
    // open waits for a FIFO's reader. A trace line is diagnostics: neither the file nor its
    // folder is flushed to the disk.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (logPath ? 0 : O_NOFOLLOW);
    const zelto::UniqueFd fd = zelto::open_without_waiting(AT_FDCWD, logPath ? logPath : DEBUG_WRITE_FILE_DEFAULT,
                                                           flags, 0666, !logPath);
    if (!fd.valid()) return;
    zelto::write_all(fd.get(), text, len);
}
