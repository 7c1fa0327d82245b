// Watches the heap blocks that the test thread frees for copies of secrets, through the
// address sanitizer's allocation hooks (installed once per program). ZELTO_FREE_HOOKS is
// defined in the builds that have them; tests skip elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_FREE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_FREE_HOOKS 1
#endif
#endif

#ifdef ZELTO_FREE_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);

namespace zelto::test {

namespace freed_copies_detail {

// The secrets watched on this thread, and how many freed blocks still held one of them.
inline thread_local const std::vector<std::string>* tl_secrets = nullptr;
inline thread_local int tl_found = 0;

inline bool holds(const volatile unsigned char* bytes, size_t n, const std::string& secret) {
    for (size_t i = 0; i + secret.size() <= n; ++i) {
        size_t k = 0;
        while (k < secret.size() && bytes[i + k] == static_cast<unsigned char>(secret[k])) ++k;
        if (k == secret.size()) return true;
    }
    return false;
}

inline void on_malloc(const volatile void*, size_t) {}

inline void on_free(const volatile void* p) {
    const std::vector<std::string>* secrets = tl_secrets;
    if (!p || !secrets) return;
    const size_t n = __sanitizer_get_allocated_size(p);
    const auto* bytes = static_cast<const volatile unsigned char*>(p);
    for (const std::string& s : *secrets) {
        if (!s.empty() && holds(bytes, n, s)) {
            ++tl_found;
            return;
        }
    }
}

}  // namespace freed_copies_detail

// Counts the blocks freed on this thread, from construction to found(), that hold any of
// the secrets. Pass texts that live on: temporaries freed after the construction would
// count themselves.
class FreedCopies {
public:
    explicit FreedCopies(const std::vector<std::string>& secrets) : secrets_(secrets) { start(); }
    explicit FreedCopies(const std::string& secret) : secrets_{secret} { start(); }
    ~FreedCopies() { freed_copies_detail::tl_secrets = nullptr; }
    FreedCopies(const FreedCopies&) = delete;
    FreedCopies& operator=(const FreedCopies&) = delete;

    bool ok() const { return ok_; }
    int found() {
        freed_copies_detail::tl_secrets = nullptr;
        return freed_copies_detail::tl_found;
    }

private:
    void start() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(freed_copies_detail::on_malloc,
                                                                                 freed_copies_detail::on_free) != 0;
        ok_ = installed;
        freed_copies_detail::tl_found = 0;
        freed_copies_detail::tl_secrets = &secrets_;
    }

    std::vector<std::string> secrets_;
    bool ok_ = false;
};

}  // namespace zelto::test

#endif
