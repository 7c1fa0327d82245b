// Scoped holds on an xrwlock_t, and a process-private lock that prefers writers. In the
// single-threaded builds there is no lock code and the guards do nothing.
#pragma once

#include "xrwlock.h"

namespace zelto {

#if ZELTO_THREAD_SAFE
// A process-private (kind 0) lock on which a waiting writer goes before readers that come
// after it, so writers are not starved by readers that follow each other without a gap. A
// reader must not take its read hold again while holding it: with a writer waiting in
// between, that would deadlock. Same results as xrwlock_init.
int xrwlock_init_writer_first(xrwlock_t* l);

// Holds the lock, for reading or for writing, from construction to the end of the scope.
template <int (*Take)(xrwlock_t*), int (*Release)(xrwlock_t*)>
class XrwHold {
public:
    explicit XrwHold(xrwlock_t* l) : l_(l) { Take(l_); }
    ~XrwHold() { Release(l_); }
    XrwHold(const XrwHold&) = delete;
    XrwHold& operator=(const XrwHold&) = delete;

private:
    xrwlock_t* l_;
};
using XrwReadLock = XrwHold<xrwlock_rdlock, xrwlock_urlock>;
using XrwWriteLock = XrwHold<xrwlock_wrlock, xrwlock_uwlock>;
#else
class XrwReadLock {
public:
    explicit XrwReadLock(xrwlock_t*) {}
};
using XrwWriteLock = XrwReadLock;
#endif

}  // namespace zelto
