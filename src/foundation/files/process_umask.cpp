#include "foundation/files/process_umask.h"

#include <cstdio>

namespace zelto {

mode_t process_umask() {
    // Unknown (no /proc, as in some containers): the strictest mask, never a wider mode than
    // the caller allows.
    mode_t mask = 077;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

}  // namespace zelto
