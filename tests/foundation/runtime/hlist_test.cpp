#include "hlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(THList, InsertionOrderDuplicatesAndDelete) {
    THList l;
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(l.exist(nullptr), 0);
    EXPECT_EQ(l.del(&a), 1);
    EXPECT_EQ(l.add(&a), 0);
    EXPECT_EQ(l.add(&b), 0);
    EXPECT_EQ(l.add(&a), 0);
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.exist(&c), 0);

    // The first A goes; the second stays, so A is still registered.
    EXPECT_EQ(l.del(&a), 0);
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(l.exist(&a), 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(l.head->item, &b);
    ASSERT_NE(l.head->next, nullptr);
    EXPECT_EQ(l.head->next->item, &a);
    EXPECT_EQ(l.head->next->next, nullptr);

    EXPECT_EQ(l.del(&c), 1);
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(l.del(&a), 0);
    EXPECT_EQ(l.del(&b), 0);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.count, 0);

    // NULL is an ordinary pointer value for the list.
    EXPECT_EQ(l.add(nullptr), 0);
    EXPECT_EQ(l.exist(nullptr), 1);
}

// Registrations from several threads while another thread keeps validating (as an abort
// does): nothing is lost and the count matches.
TEST(THList, ConcurrentUse) {
    THList l;
    constexpr int kThreads = 6, kPer = 2000;
    std::vector<std::vector<int>> items(kThreads, std::vector<int>(kPer));
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop) l.exist(&items[0][0]);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPer; ++i) ASSERT_EQ(l.add(&items[t][i]), 0);
            for (int i = 0; i < kPer; i += 2) ASSERT_EQ(l.del(&items[t][i]), 0);
        });
    for (auto& w : workers) w.join();
    stop = true;
    prober.join();
    EXPECT_EQ(l.count, kThreads * kPer / 2);
    int walked = 0;
    for (THListCell* c = l.head; c; c = c->next) ++walked;
    EXPECT_EQ(walked, l.count);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(l.exist(&items[t][0]), 0);
        EXPECT_EQ(l.exist(&items[t][1]), 1);
    }
}

// Validate-and-use under the caller's hold: a close from another thread waits for it.
TEST(THList, CallerHoldsLockAcrossValidation) {
    THList l;
    int h = 0;
    ASSERT_EQ(l.add(&h), 0);
    std::atomic<bool> closed{false};
    std::thread closer;
    {
        std::lock_guard<THList> hold(l);
        ASSERT_EQ(l.exist(&h), 1);  // recursive: the registry's own calls work under the hold
        closer = std::thread([&] {
            l.del(&h);
            closed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(closed);
        EXPECT_EQ(l.exist(&h), 1);
    }
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(l.exist(&h), 0);
}

}  // namespace
