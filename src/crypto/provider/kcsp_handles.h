// Scoped provider handles: a key or hash made for one operation is destroyed when the
// operation ends, on every path.
#pragma once

#include "kcsp_binding.h"

namespace zelto {

class ScopedKey {
public:
    explicit ScopedKey(KCSP_HANDLE hProv) : prov_(hProv) {}
    ~ScopedKey() { reset(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    KCSP_HANDLE* out() {
        reset();
        return &key_;
    }
    KCSP_HANDLE get() const { return key_; }
    // Hands the handle over to a longer-lived owner.
    KCSP_HANDLE release() {
        KCSP_HANDLE k = key_;
        key_ = 0;
        return k;
    }
    void reset() {
        if (key_) CPDestroyKey(prov_, key_);
        key_ = 0;
    }

private:
    KCSP_HANDLE prov_;
    KCSP_HANDLE key_ = 0;
};

class ScopedHash {
public:
    explicit ScopedHash(KCSP_HANDLE hProv) : prov_(hProv) {}
    ~ScopedHash() {
        if (hash_) CPDestroyHash(prov_, hash_);
    }
    ScopedHash(const ScopedHash&) = delete;
    ScopedHash& operator=(const ScopedHash&) = delete;

    KCSP_HANDLE* out() { return &hash_; }
    KCSP_HANDLE get() const { return hash_; }

private:
    KCSP_HANDLE prov_;
    KCSP_HANDLE hash_ = 0;
};

}  // namespace zelto
