// How long a call waits for the lock of the shared certificate cache. Any process of the
// cache owner's group can take the lock and never give it back (or set it to a high value);
// past the wait the cache counts as unavailable for that call: a lookup misses, an addition
// is skipped, and the caller goes on without the cache.
#pragma once

#include <pthread.h>

#include <chrono>

namespace zelto::cert_cache {

// The wait of calls made outside a LockWaitScope, in seconds.
constexpr int kDefaultLockWaitSeconds = 3;

// The wait of a caller that can go on without the cache (the store client asks the directory
// instead): its own time-out when shorter, never more than the default, whatever that
// time-out is.
inline int bypass_wait(int seconds) {
    return seconds > 0 && seconds < kDefaultLockWaitSeconds ? seconds : kDefaultLockWaitSeconds;
}

// While it lives, the cache calls of this thread wait at most `seconds` for the lock (the
// time-out of the caller's own work); 0 or below keeps the wait in force.
class LockWaitScope {
public:
    explicit LockWaitScope(int seconds);
    ~LockWaitScope();
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;

private:
    int previous_;
};

// The moment the cache calls of this thread give up waiting for a lock: their wait counted
// from the start of the outermost call in force, so that the time a thread spends queued on
// the process's own mutexes (behind another thread that waits for the shared lock) comes out
// of its own bound, never on top of it. Inner calls keep the outer moment.
class LockDeadline {
public:
    LockDeadline();
    ~LockDeadline();
    LockDeadline(const LockDeadline&) = delete;
    LockDeadline& operator=(const LockDeadline&) = delete;

    // The moment in force on this thread (that of a fresh call when none is).
    static std::chrono::steady_clock::time_point current();

private:
    bool outermost_;
};

// A process mutex taken by the deadline in force: false when it could not be had in time.
bool lock_by_deadline(pthread_mutex_t* m);

}  // namespace zelto::cert_cache
