// Temporary file names and exclusive creation of temporary files.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "textutil.h"

extern "C" {

int tmpfilereferens = 0;

char* gettmpfilename(char* buf) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Several threads may ask at once: each call takes its own counter value.
    const int serial = __atomic_fetch_add(&tmpfilereferens, 1, __ATOMIC_RELAXED);
    std::sprintf(buf, "~%ld-%d-%d-%d.tmp", static_cast<long>(tv.tv_sec), static_cast<int>(tv.tv_usec / 1000),
                 static_cast<int>(getpid()), serial);
    return buf;
}

int opentmpfile(const char* dir, char* path, size_t size) {
    if (!path || size == 0) return -1;
    // The names are predictable, so the file is only ever created new: a name someone else
    // planted (a file or a symbolic link) is skipped, never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        gettmpfilename(name);
        const int n = dir && *dir ? std::snprintf(path, size, "%s/%s", dir, name) : std::snprintf(path, size, "%s", name);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            path[0] = '\0';
            return -1;
        }
        const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    path[0] = '\0';
    return -1;
}

}  // extern "C"
