/*
 * Watches memory freed on one thread for a secret's bytes. The first FreedCopies installs the
 * sanitizer's free hook, and each constructor points the thread-local watch at its secret and
 * resets the count. on_free then scans every block this thread frees, counting a block once when
 * it holds the secret. found() ends the watch and returns the count.
 */
#include "support/env/freed_copies.h"

#ifdef ZELTO_FREE_HOOKS

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

namespace zelto::test {
namespace {

// The secret watched on this thread, and how many freed blocks still held it.
thread_local const std::string* tl_secret = nullptr;
thread_local int tl_found = 0;

void on_malloc(const volatile void*, size_t) {}

void on_free(const volatile void* p) {
    const std::string* secret = tl_secret;
    if (!p || !secret) return;
    const size_t n = __sanitizer_get_allocated_size(p);
    const auto* bytes = static_cast<const volatile unsigned char*>(p);
    // The bound i + size <= n means a block shorter than the secret is never scanned.
    for (size_t i = 0; i + secret->size() <= n; ++i) {
        size_t k = 0;
        while (k < secret->size() && bytes[i + k] == static_cast<unsigned char>((*secret)[k])) ++k;
        if (k == secret->size()) {
            ++tl_found;
            return;
        }
    }
}

}  // namespace

FreedCopies::FreedCopies(const std::string& secret) {
    // The static is set on the first construction only, so the hook is installed once per process.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    ok_ = installed;
    tl_found = 0;
    tl_secret = &secret;
}

FreedCopies::~FreedCopies() { tl_secret = nullptr; }

int FreedCopies::found() {
    // The watch is cleared before the count is read, so later frees on this thread are not
    // counted.
    tl_secret = nullptr;
    return tl_found;
}

}  // namespace zelto::test

#endif
