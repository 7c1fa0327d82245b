// Wiping secrets (passwords, secret records) before their memory is freed; the compiler may
// not drop the stores as dead.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdlib>

namespace zelto {

inline void secure_wipe(void* p, std::size_t n) {
    if (p && n) explicit_bzero(p, n);
}

// Wipes a NUL-terminated text and frees it; nullptr is ignored.
inline void wipe_free(char* text) {
    if (!text) return;
    secure_wipe(text, strlen(text));
    std::free(text);
}

}  // namespace zelto
