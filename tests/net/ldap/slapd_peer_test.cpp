// The readiness check of the private slapd: a server that accepts connections and never
// answers is found not ready within seconds, so that the start's deadline holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "support/peers/slapd_peer.h"

namespace {

using namespace zelto::test;

TEST(SlapdPeer, ASilentServerIsNotReadyWithinSeconds) {
    if (find_program("ldapsearch").empty()) GTEST_SKIP() << "ldapsearch is not installed";
    ScriptedPeer silent({pause(12000)});
    // The check runs on a thread of its own, so that a check without a limit fails the test
    // instead of hanging it (the peer's end lets such a check return at last).
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<bool> ready{false};
    };
    auto outcome = std::make_shared<Outcome>();
    const auto start = std::chrono::steady_clock::now();
    std::thread([outcome, port = silent.port()] {
        outcome->ready = directory_answers_search(port);
        outcome->done = true;
    }).detach();
    // The check's own limit is three seconds; the peer is silent for twelve. Ten seconds tell
    // the two apart however busy the machine.
    constexpr auto kBound = std::chrono::seconds(10);
    while (!outcome->done && std::chrono::steady_clock::now() - start < kBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(outcome->done) << "the readiness check did not end";
    EXPECT_FALSE(outcome->ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
}

}  // namespace
