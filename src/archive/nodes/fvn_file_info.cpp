// What the local store learns about single files: message priority, the message ending and
// the size.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/nodes/message_priority.h"
#include "archive_format.h"
#include "fvnodes.h"

int zelto::nodes::priority_of(int fd) {
    const int none = 3;
    unsigned char head[ARCH_MAIN_HEADER_SIZE];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t r = ::read(fd, head + got, sizeof head - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got < sizeof head || std::memcmp(head, ARCH_MAGIC, 4) != 0) return none;
    MAINHEADER h;
    arch_main_decode(head, &h);
    return arch_priority_for_listing(h.priority);
}

extern "C" {

int fvn_get_priority(const char* path) {
    if (!path) return 3;
    // Non-blocking, so that a FIFO named like a message cannot hang a listing.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 3;
    const int priority = zelto::nodes::priority_of(fd);
    ::close(fd);
    return priority;
}

int fvn_check_ext(const char* name) {
    if (!name) return 1;
    const size_t n = std::strlen(name);
    if (n < 5) return 1;
    return strcasecmp(name + n - 4, ".cms") == 0 ? 0 : 1;
}

bool GetLength64(const char* path, unsigned long* size) {
    struct stat st;
    if (!path || !size || ::stat(path, &st) != 0) return true;
    *size = static_cast<unsigned long>(st.st_size);
    return false;
}

}  // extern "C"
