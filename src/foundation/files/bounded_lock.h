// Locks that other processes may hold, taken with a bounded wait: a holder that is stopped,
// or never lets go, keeps no caller waiting longer than the wait.
#pragma once

#include <functional>

namespace zelto {

// Tries tryOnce (an attempt that never waits: 0 when it took the lock, EWOULDBLOCK, EAGAIN or
// EACCES when another holds it, another errno when the lock cannot be had at all) until it
// takes the lock or waitMs milliseconds have passed, pausing between tries: 0, EWOULDBLOCK
// when the wait ran out, or the errno that ended it.
int take_within(const std::function<int()>& tryOnce, int waitMs);

// An exclusive flock on the open file fd, within waitMs (as take_within).
int flock_within(int fd, int waitMs);

}  // namespace zelto
