// Wiping secrets (passwords, secret records) before their memory is freed; the compiler may
// not drop the stores as dead.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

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

// Blocks wiped before they go back to the heap (the allocator of SecretString).
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

// A text that holds a secret (a password, a message built around one): every buffer it lets
// go while it grows is wiped, and so is its own when it is destroyed, the short text kept
// inside the object included.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    using Base::Base;
    SecretString(const SecretString&) = default;
    SecretString& operator=(const SecretString&) = default;
    ~SecretString() { secure_wipe(data(), capacity()); }
};

}  // namespace zelto
