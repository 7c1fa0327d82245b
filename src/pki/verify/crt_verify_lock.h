// The verifier's reader-writer lock: process-private and writer-first in the thread-safe
// builds (with verifications running back to back on many threads, a CRL or CA change would
// otherwise wait for a moment without readers that may never come; no holder of the
// verifier's read lock takes it again, so the preference cannot deadlock), nothing in the
// single-threaded build.
#pragma once

#include <cstdlib>

#include "foundation/runtime/xrwlock_guard.h"

namespace zelto {

#if ZELTO_THREAD_SAFE
// A lock that cannot be set up (no memory for it) leaves l->lock null; the process then
// aborts on first use rather than run unguarded.
inline void verifier_lock_init(xrwlock_t* l) { xrwlock_init_writer_first(l); }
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
#else
inline void verifier_lock_init(xrwlock_t*) {}
inline void verifier_lock_destroy(xrwlock_t*) {}
inline xrwlock_t* verifier_lock_checked(xrwlock_t* l) { return l; }
#endif

class VerifierReadLock : public XrwReadLock {
public:
    explicit VerifierReadLock(xrwlock_t* l) : XrwReadLock(verifier_lock_checked(l)) {}
};

class VerifierWriteLock : public XrwWriteLock {
public:
    explicit VerifierWriteLock(xrwlock_t* l) : XrwWriteLock(verifier_lock_checked(l)) {}
};

}  // namespace zelto
