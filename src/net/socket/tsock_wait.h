// Waiting on one descriptor for the socket's loops, and the clock that bounds those waits.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

namespace zelto::net {

// The pause before an interrupted or would-block call is tried again.
constexpr int kRetryPauseMs = 100;

// The least a peer must deliver once one time-out has passed since a call began. An honest
// peer on any usable link sends far more; one that drips a byte per wait falls behind it
// within about one time-out, and so cannot hold a call however it paces its bytes.
constexpr long kFloorBytesPerSecond = 4096;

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

// The clock of one call on a connection. By progress (the usual form): the time-out is the
// longest wait for the next bytes, and the call is also over once the bytes it moved fall
// behind kFloorBytesPerSecond, counted from its start (or from the client's latest step, see
// renew_grace) plus one time-out. Fixed: the call
// ends one time-out after its start whatever comes (exchanges of a few bytes, and waits
// the caller bounds in full, such as a peek with its own time-out).
class TransferClock {
public:
    static TransferClock by_progress(long waitMs) { return TransferClock(waitMs, false); }
    static TransferClock fixed(long waitMs) { return TransferClock(waitMs, true); }

    // Milliseconds the next wait may take, rounded up; 0 once the call is over.
    int left_ms() const {
        const auto now = Clock::now();
        auto end = start_ + wait_;
        if (!fixed_) {
            const auto floor = end + std::chrono::milliseconds(floor_ms());
            end = last_ + wait_ < floor ? last_ + wait_ : floor;
        }
        if (end <= now) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    bool passed() const { return left_ms() == 0; }

    // n bytes arrived (or left): the next wait starts now, and the floor moves on by their
    // share of it.
    void progress(long n) {
        if (n <= 0) return;
        bytes_ += static_cast<uint64_t>(n);
        last_ = Clock::now();
    }

    // Time the caller spent on pauses of its own is not the peer's: both reference points
    // move on by it.
    void exclude(std::chrono::milliseconds pause) {
        start_ += pause;
        last_ += pause;
    }

    // The client sent a request, or begins to wait for the next answer its protocol expects:
    // that exchange may take up to one wait before its first byte, and the floor counts
    // afresh from here. Only the client's own steps call this, so a peer cannot renew the
    // grace by anything it sends, and the renewals are bounded by the protocol's steps.
    void renew_grace() {
        if (fixed_) return;
        start_ = last_ = Clock::now();
        bytes_ = 0;
    }

    // Where the clock stands, to be given back when what was read since then answers nothing
    // (a message the caller drops): such bytes neither restart the wait nor feed the floor.
    struct Mark {
        std::chrono::steady_clock::time_point last;
        uint64_t bytes;
    };
    Mark mark() const { return {last_, bytes_}; }
    void rewind(const Mark& m) {
        last_ = m.last;
        bytes_ = m.bytes;
    }

private:
    using Clock = std::chrono::steady_clock;
    // Waits and floor times stay below this (about 31 years), so that adding them to a
    // time point of the clock, kept in nanoseconds, cannot overflow.
    static constexpr long long kLongestMs = 1000LL * 1000 * 1000 * 1000;

    TransferClock(long waitMs, bool fixed)
        : start_(Clock::now()), last_(start_), wait_(waitMs < 0 ? 0 : std::min<long long>(waitMs, kLongestMs)),
          fixed_(fixed) {}
    // The time the bytes so far buy at the floor rate, without overflow.
    long long floor_ms() const {
        const uint64_t ms = bytes_ / kFloorBytesPerSecond * 1000 + bytes_ % kFloorBytesPerSecond * 1000 / kFloorBytesPerSecond;
        return ms > static_cast<uint64_t>(kLongestMs) ? kLongestMs : static_cast<long long>(ms);
    }

    Clock::time_point start_;
    Clock::time_point last_;
    std::chrono::milliseconds wait_;
    uint64_t bytes_ = 0;
    bool fixed_;
};

}  // namespace zelto::net
