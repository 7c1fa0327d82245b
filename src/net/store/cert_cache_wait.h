// How long a call waits for the lock of the shared certificate cache. Any process of the
// cache owner's group can take the lock and never give it back (or set it to a high value);
// past the wait the cache counts as unavailable for that call: a lookup misses, an addition
// is skipped, and the caller goes on without the cache.
#pragma once

namespace zelto::cert_cache {

// The wait of calls made outside a LockWaitScope, in seconds.
constexpr int kDefaultLockWaitSeconds = 3;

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

}  // namespace zelto::cert_cache
