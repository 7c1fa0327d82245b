// The verifier's reader-writer lock: a process-private lock in the thread-safe builds,
// nothing in the single-threaded build. The guards hold it for one scope.
#pragma once

#include <pthread.h>

#include <cstdlib>

#include "xrwlock.h"

namespace zelto {

#if ZELTO_THREAD_SAFE
// A lock that cannot be set up (no memory for it) leaves l->lock null; the process then
// aborts on first use rather than run unguarded.
// The lock prefers writers: with verifications running back to back on many threads, a CRL
// or CA change would otherwise wait for a moment without readers that may never come. No
// holder of the verifier's read lock takes it again, so the preference cannot deadlock.
inline void verifier_lock_init(xrwlock_t* l) {
    if (xrwlock_init(l, 0, "crt_verify.h") != 0 || !l->lock) return;
    auto* rw = static_cast<pthread_rwlock_t*>(l->lock);
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_destroy(rw);
    pthread_rwlock_init(rw, &attr);
    pthread_rwlockattr_destroy(&attr);
}
inline void verifier_lock_destroy(xrwlock_t* l) {
    if (!l->lock) return;
    xrwlock_destroy(l);
    std::free(l->lock);  // the private kind keeps its storage for the owner to free
    l->lock = nullptr;
}
inline xrwlock_t* verifier_lock_checked(xrwlock_t* l) {
    if (!l->lock) std::abort();
    return l;
}

class VerifierReadLock {
public:
    explicit VerifierReadLock(xrwlock_t* l) : l_(verifier_lock_checked(l)) { xrwlock_rdlock(l_); }
    ~VerifierReadLock() { xrwlock_urlock(l_); }
    VerifierReadLock(const VerifierReadLock&) = delete;
    VerifierReadLock& operator=(const VerifierReadLock&) = delete;

private:
    xrwlock_t* l_;
};

class VerifierWriteLock {
public:
    explicit VerifierWriteLock(xrwlock_t* l) : l_(verifier_lock_checked(l)) { xrwlock_wrlock(l_); }
    ~VerifierWriteLock() { xrwlock_uwlock(l_); }
    VerifierWriteLock(const VerifierWriteLock&) = delete;
    VerifierWriteLock& operator=(const VerifierWriteLock&) = delete;

private:
    xrwlock_t* l_;
};
#else
inline void verifier_lock_init(xrwlock_t*) {}
inline void verifier_lock_destroy(xrwlock_t*) {}

class VerifierReadLock {
public:
    explicit VerifierReadLock(xrwlock_t*) {}
};
using VerifierWriteLock = VerifierReadLock;
#endif

}  // namespace zelto
