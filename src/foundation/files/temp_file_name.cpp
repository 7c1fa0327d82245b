// Temporary names of files being written and their publication.
#include "foundation/files/temp_file_name.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelto {
namespace {

constexpr const char* kSuffix = ".zpart";
constexpr size_t kNameMax = NAME_MAX;

// FNV-1a: only tells long names with one start apart.
uint32_t name_digest(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

}  // namespace

std::string temp_file_name(const char* leaf) {
    const size_t len = std::strlen(leaf);
    const size_t fixed = 1 + std::strlen(kSuffix);
    if (len + fixed <= kNameMax) return std::string(".") + leaf + kSuffix;
    char digest[10];
    std::snprintf(digest, sizeof digest, "-%08x", name_digest(leaf));
    return "." + std::string(leaf, kNameMax - fixed - 9) + digest + kSuffix;
}

int publish_new(int dir, const char* temp, const char* leaf) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, dir, temp, dir, leaf, 1 /* RENAME_NOREPLACE */) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A file system without an exclusive rename: a second link, which refuses an existing
    // name as well, then the temporary one goes.
    if (::linkat(dir, temp, dir, leaf, 0) != 0) return errno;
    ::unlinkat(dir, temp, 0);
    return 0;
}

}  // namespace zelto
