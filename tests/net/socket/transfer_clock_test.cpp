// The clock of the socket's waits on its own: the floor rate that cuts off a dripping peer
// while its bytes still arrive within each wait, the pauses taken out of it, the fixed form,
// waits too long for the clock's nanoseconds, and one clock shared by nested scopes.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "net/socket/transfer_scope.h"
#include "net/socket/tsock_wait.h"
#include "tsock.h"

namespace {

using zelto::net::kFloorBytesPerSecond;
using zelto::net::TransferClock;
using Clock = std::chrono::steady_clock;

long ms_between(Clock::time_point a, Clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A byte every 20 ms renews no wait past the floor: what is left after each byte is what
// the floor leaves (start plus one wait plus a few ms the bytes bought), not a new wait.
// Bytes at the floor rate and above keep the whole wait after each arrival.
TEST(TransferClock, FloorCutsOffADripWithinOneWait) {
    const auto created = Clock::now();  // no later than the clock's own start
    TransferClock drip = TransferClock::by_progress(1000);
    const auto start = Clock::now();  // no earlier than the clock's own start
    long bytes = 0;
    while (!drip.passed() && ms_between(start, Clock::now()) < 5000) {
        const long before = ms_between(start, Clock::now());
        drip.progress(1);
        ++bytes;
        const long floorMs = bytes * 1000 / kFloorBytesPerSecond + 1;
        ASSERT_LE(drip.left_ms(), 1000 - before + floorMs) << "after " << before << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drip.passed()) << "the drip was cut off";
    EXPECT_GE(ms_between(created, Clock::now()), 1000) << "never before one wait";

    TransferClock honest = TransferClock::by_progress(1000);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = Clock::now();
        honest.progress(kFloorBytesPerSecond);
        const int left = honest.left_ms();
        ASSERT_GE(left, 1000 - ms_between(t0, Clock::now()) - 1) << "round " << i;
        ASSERT_LE(left, 1000);
    }
}

// A pause taken out moves both the last arrival and the start the floor counts from; a
// fixed clock ignores progress.
TEST(TransferClock, ExcludedPausesAndTheFixedForm) {
    const auto created = Clock::now();
    TransferClock c = TransferClock::by_progress(1000);
    TransferClock f = TransferClock::fixed(300);
    c.exclude(std::chrono::milliseconds(2000));
    const int left = c.left_ms();
    EXPECT_GE(left, 3000 - ms_between(created, Clock::now()) - 1) << "the floor's start moved too";
    EXPECT_LE(left, 3000);

    f.progress(1 << 30);
    EXPECT_LE(f.left_ms(), 300);
    f.exclude(std::chrono::milliseconds(1000));
    EXPECT_GE(f.left_ms(), 1300 - ms_between(created, Clock::now()) - 1);
}

// Waits and byte counts far beyond any real one leave a wait open instead of wrapping the
// clock's nanoseconds into a deadline already past.
TEST(TransferClock, HugeWaitsAndCountsStayOpen) {
    EXPECT_EQ(TransferClock::by_progress(LONG_MAX).left_ms(), INT_MAX);
    EXPECT_EQ(TransferClock::fixed(LONG_MAX).left_ms(), INT_MAX);
    TransferClock c = TransferClock::by_progress(LONG_MAX);
    c.progress(LONG_MAX);
    c.progress(LONG_MAX);
    EXPECT_EQ(c.left_ms(), INT_MAX);
    c.exclude(std::chrono::milliseconds(1000LL * 3600 * 24 * 365));
    EXPECT_EQ(c.left_ms(), INT_MAX);
}

// Nested scopes on one socket share the outer clock, a scope on another socket has its own,
// and a pause the caller orders is taken out of the clock in force.
TEST(TransferScope, NestedScopesShareOneClockAndPausesAreTakenOut) {
    TSOCK a, b;
    EXPECT_EQ(zelto::net::TransferScope::active(a), nullptr);
    const auto created = Clock::now();
    zelto::net::TransferScope outer(a, 1000);
    {
        zelto::net::TransferScope inner(a, 50);
        zelto::net::TransferScope other(b, 50);
        EXPECT_EQ(&inner.clock(), &outer.clock());
        EXPECT_EQ(zelto::net::TransferScope::active(a), &outer.clock());
        EXPECT_EQ(zelto::net::TransferScope::active(b), &other.clock());
    }
    EXPECT_EQ(zelto::net::TransferScope::active(b), nullptr);
    // At least the 400 ms slept are taken out: what is left is the wait less only the time
    // spent outside the pause.
    zelto::net::tsock_pause(a, 400);
    const int left = outer.clock().left_ms();
    EXPECT_GE(left, 1400 - ms_between(created, Clock::now()) - 1) << "the pause was not the peer's time";
    EXPECT_LE(left, 1000);
}

}  // namespace
