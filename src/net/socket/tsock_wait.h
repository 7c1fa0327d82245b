// Waiting on one descriptor for the socket's loops.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace zelto::net {

// The pause before an interrupted or would-block call is tried again.
constexpr int kRetryPauseMs = 100;

// poll on fd for events with a wait of ms milliseconds (0 does not wait).
inline int wait_fd(int fd, short events, int ms) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    return ::poll(&p, 1, ms < 0 ? 0 : ms);
}

// An interrupted call or one that would block: never a failure, tried again after a pause.
inline bool retryable(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// Seconds as the milliseconds of a poll wait, without overflow.
inline int seconds_ms(int seconds) {
    if (seconds <= 0) return 0;
    return seconds > 2000000 ? 2000000000 : seconds * 1000;
}

// The end of a whole call's time: every wait inside the call takes only what is left, so a
// peer that drips its bytes cannot stretch the call beyond it.
class Deadline {
public:
    explicit Deadline(long ms)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}
    // Milliseconds left, rounded up; 0 once the deadline has passed.
    int left_ms() const {
        const auto left = end_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    bool passed() const { return left_ms() == 0; }

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace zelto::net
