#include "foundation/files/bounded_lock.h"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zelto {

namespace {

// The pauses between tries grow from the first to the longest: a lock let go soon is taken
// soon, and a long wait costs few tries.
constexpr long kFirstPauseUs = 500;
constexpr long kLongestPauseUs = 50000;

bool busy(int err) { return err == EWOULDBLOCK || err == EAGAIN || err == EACCES; }

}  // namespace

int take_within(const std::function<int()>& tryOnce, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    long pauseUs = kFirstPauseUs;
    for (;;) {
        const int err = tryOnce();
        if (err == 0) return 0;
        if (err == EINTR) continue;
        if (!busy(err)) return err;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return EWOULDBLOCK;
        const long us = static_cast<long>(std::min<long long>(pauseUs, left));
        const struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);  // a signal only ends a pause early
        pauseUs = std::min(pauseUs * 2, kLongestPauseUs);
    }
}

int flock_within(int fd, int waitMs) {
    return take_within([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }, waitMs);
}

}  // namespace zelto
