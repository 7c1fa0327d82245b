/*
 * Runs the shared TVNodes conformance suite against the in-memory MemVNodes store, and checks
 * vStat64 and the base interface directly. vStat64 copies stat results into a _vStat64 and, on
 * failure, leaves it byte for byte unchanged.
 */
#include "vnodes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <fstream>

#include "support/archive/mem_vnodes.h"
#include "support/env/scratch_dir.h"
#include "support/archive/vnodes_conformance.h"

namespace zelto::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Memory, VNodesConformance,
                         ::testing::Values(VNodesStoreUnderTest{"memory",
                                                                [] {
                                                                    // The factory connects the store before returning
                                                                    // it, so each conformance case starts from a
                                                                    // connected store.
                                                                    auto s = std::make_shared<MemVNodes>();
                                                                    char where[] = "memory";
                                                                    s->Connect(where);
                                                                    return std::shared_ptr<TVNodes>(s);
                                                                }}),
                         VNodesStoreName);

TEST(VStat64, FillsFromStatOrLeavesUnchanged) {
    ScratchDir d;
    const std::string path = d / "f";
    {
        std::ofstream(path) << "12345";
    }
    // Fixed access and modification times with nanoseconds let the exact fields be checked; ctime
    // cannot be set this way, so only its presence is tested.
    struct timespec times[2] = {{1600000000, 123456789}, {1600000100, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    _vStat64 st;
    ASSERT_EQ(vStat64(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.mode));
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.nlink, 1u);
    EXPECT_EQ(st.atime, 1600000000u);
    EXPECT_EQ(st.atimeNsec, 123456789u);
    EXPECT_EQ(st.mtime, 1600000100u);
    EXPECT_EQ(st.mtimeNsec, 987654321u);
    EXPECT_GT(st.ctime, 0u);

    _vStat64 untouched;
    // The 0x5A fill makes any write into the struct show up in the memcmp against the copy.
    std::memset(&untouched, 0x5A, sizeof untouched);
    _vStat64 copy = untouched;
    EXPECT_EQ(vStat64((d / "missing").c_str(), &untouched), -1);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
}

// The store's slots are reached through the interface alone.
TEST(TVNodes, ThroughTheInterface) {
    std::unique_ptr<TVNodes> s(new MemVNodes);
    EXPECT_FALSE(s->isConnect());
    // Before Connect, List(1) returns 122, the code the table describes as a failed connection.
    EXPECT_EQ(s->List(1), 122);
    char where[] = "m";
    ASSERT_EQ(s->Connect(where), 0);
    EXPECT_TRUE(s->isConnect());
    EXPECT_EQ(s->list, nullptr);
    EXPECT_EQ(s->count, 0);
}

}  // namespace
}  // namespace zelto::test
