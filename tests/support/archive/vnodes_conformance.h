// Conformance suite of the node-store interface: every TVNodes implementation runs it.
//
// Use: include this header in exactly one test source of a test program and instantiate
// the suite with the stores to check, e.g.
//     INSTANTIATE_TEST_SUITE_P(Memory, VNodesConformance,
//         ::testing::Values(VNodesStoreUnderTest{"memory", [] { ... }}), VNodesStoreName);
// make() returns a store bound to a new, empty location (its deleter also removes that
// location); the flags tell which optional behaviours the store offers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "vnode_codes.h"
#include "vnodes.h"

namespace zelto::test {

struct VNodesStoreUnderTest {
    std::string name;
    std::function<std::shared_ptr<TVNodes>()> make;
    bool local_connect = true;   // Connect(location) binds it; the remote form answers -1
    bool read_write = true;      // OpenNode with VN_OPEN_RDWR; without it the open is refused
    bool truncate_append = true;  // OpenNode with VN_OPEN_WRITE plus VN_OPEN_TRUNC or VN_OPEN_APPEND
    bool write_open_sizes = true; // a write open reports the node's current size (local stores)
    bool read_past_end_fails = true;  // a read beyond the end fails at once (a server would wait)
    bool name_only_list = true;  // List(0)
    bool set_attr = true;        // SetAttr changes the mode bits and the times
    bool wildcards = true;       // DelNode with '*' and '?'
    bool no_provider = true;     // GetLastCPError is 0: the store works without a provider
};

inline std::string VNodesStoreName(const ::testing::TestParamInfo<VNodesStoreUnderTest>& info) {
    return info.param.name;
}

// Test listings and failures show the store's name, not the parameter's bytes.
inline void PrintTo(const VNodesStoreUnderTest& store, std::ostream* os) { *os << store.name; }

class VNodesConformance : public ::testing::TestWithParam<VNodesStoreUnderTest> {
protected:
    void SetUp() override {
        store_ = GetParam().make();
        ASSERT_NE(store_, nullptr);
        ASSERT_TRUE(store_->isConnect());
    }
    TVNodes& s() { return *store_; }

    static char* c(const std::string& text) {
        texts().push_back(std::vector<char>(text.begin(), text.end()));
        texts().back().push_back('\0');
        return texts().back().data();
    }
    static std::vector<std::vector<char>>& texts() {
        static std::vector<std::vector<char>> t;
        return t;
    }

    static std::vector<unsigned char> pattern(size_t n, unsigned seed) {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed * 17) ^ (i >> 8));
        return v;
    }

    // Writes a new node (flags 257) in blocks of at most 700 bytes.
    void put(const std::string& name, const std::vector<unsigned char>& data) {
        unsigned long size = data.size();
        ASSERT_EQ(s().OpenNode(c(name), &size, VN_OPEN_WRITE | VN_OPEN_NEW), 0) << name;
        if (GetParam().write_open_sizes) {
        EXPECT_EQ(size, 0u);
    }
        for (size_t off = 0; off < data.size(); off += 700) {
            std::vector<unsigned char> block(data.begin() + static_cast<long>(off),
                                             data.begin() + static_cast<long>(std::min(data.size(), off + 700)));
            ASSERT_EQ(s().WriteBlock(block.data(), block.size()), 0);
        }
        ASSERT_EQ(s().CloseNode(), 0);
    }

    std::vector<unsigned char> get(const std::string& name) {
        unsigned long size = 0;
        if (s().OpenNode(c(name), &size, VN_OPEN_READ) != 0) return {};
        std::vector<unsigned char> out(size);
        EXPECT_EQ(s().ReadBlock(out.data(), size), 0);
        EXPECT_EQ(s().CloseNode(), 0);
        return out;
    }

    const VNode* find(const std::string& name) {
        for (int i = 0; i < s().count; ++i)
            if (name == s().list[i]->name) return s().list[i];
        return nullptr;
    }

    std::shared_ptr<TVNodes> store_;
};

TEST_P(VNodesConformance, WrittenNodeReadsBackExactly) {
    const auto data = pattern(2500, 1);
    put("a.bin", data);
    unsigned long size = 0;
    ASSERT_EQ(s().OpenNode(c("a.bin"), &size, VN_OPEN_READ), 0);
    ASSERT_EQ(size, data.size());
    std::vector<unsigned char> buf(size);
    ASSERT_EQ(s().ReadBlock(buf.data(), 1000), 0);
    ASSERT_EQ(s().ReadBlock(buf.data() + 1000, size - 1000), 0);
    EXPECT_EQ(buf, data);
    if (GetParam().read_past_end_fails) {
        unsigned char extra = 0;
        EXPECT_NE(s().ReadBlock(&extra, 1), 0);  // nothing left: a short read is a failure
    }
    EXPECT_EQ(s().CloseNode(), 0);

    // Seeking moves to an absolute offset.
    size = 0;
    ASSERT_EQ(s().OpenNode(c("a.bin"), &size, VN_OPEN_READ), 0);
    ASSERT_EQ(s().LseekNode(2000), 0);
    std::vector<unsigned char> tail(500);
    ASSERT_EQ(s().ReadBlock(tail.data(), tail.size()), 0);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.begin() + 2000));
    EXPECT_EQ(s().CloseNode(), 0);
}

TEST_P(VNodesConformance, NewFlagRefusesAnExistingNode) {
    const auto data = pattern(100, 2);
    put("n.bin", data);
    unsigned long size = 10;
    EXPECT_NE(s().OpenNode(c("n.bin"), &size, VN_OPEN_WRITE | VN_OPEN_NEW), 0);
    EXPECT_EQ(s().CloseNode(), 126);  // the refused open left no node open
    EXPECT_EQ(get("n.bin"), data);
}

TEST_P(VNodesConformance, NodeOperationsNeedAnOpenNode) {
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(s().CloseNode(), 126);
    EXPECT_EQ(s().ReadBlock(b, 4), 126);
    EXPECT_EQ(s().WriteBlock(b, 4), 126);
    EXPECT_EQ(s().LseekNode(0), 126);
    unsigned long size = 0;
    EXPECT_NE(s().OpenNode(c("missing.bin"), &size, VN_OPEN_READ), 0);
    EXPECT_EQ(s().CloseNode(), 126);

    put("one.bin", pattern(10, 3));
    size = 0;
    ASSERT_EQ(s().OpenNode(c("one.bin"), &size, VN_OPEN_READ), 0);
    EXPECT_NE(s().OpenNode(c("one.bin"), &size, VN_OPEN_READ), 0);  // one node at a time
    EXPECT_NE(s().WriteBlock(b, 4), 0);                              // opened for reading
    EXPECT_EQ(s().CloseNode(), 0);
    EXPECT_EQ(get("one.bin"), pattern(10, 3));
}

TEST_P(VNodesConformance, ListingWithAttributes) {
    EXPECT_EQ(s().List(1), 0);
    EXPECT_EQ(s().count, 0);
    put("b.bin", pattern(3, 4));
    put("a.bin", pattern(5, 5));
    ASSERT_EQ(s().List(1), 0);
    ASSERT_EQ(s().count, 2);
    ASSERT_NE(s().list, nullptr);
    const VNode* a = find("a.bin");
    const VNode* b = find("b.bin");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(b->size, 3u);
    EXPECT_NE(a->owner, nullptr);
    EXPECT_NE(a->group, nullptr);
    EXPECT_EQ(a->reserved, nullptr);
    EXPECT_EQ(a->priority, 3);
    EXPECT_NE(a->mtime, 0u);

    // A new listing replaces the old one; freeing twice is harmless.
    ASSERT_EQ(s().List(1), 0);
    EXPECT_EQ(s().count, 2);
    EXPECT_EQ(s().ListFree(), 0);
    EXPECT_EQ(s().list, nullptr);
    EXPECT_EQ(s().count, 0);
    EXPECT_EQ(s().ListFree(), 0);
    EXPECT_EQ(s().list, nullptr);
}

TEST_P(VNodesConformance, NameOnlyListing) {
    if (!GetParam().name_only_list) GTEST_SKIP() << "store lists with attributes only";
    put("x.bin", pattern(7, 6));
    ASSERT_EQ(s().List(0), 0);
    ASSERT_EQ(s().count, 1);
    const VNode* x = s().list[0];
    EXPECT_STREQ(x->name, "x.bin");
    EXPECT_EQ(x->owner, nullptr);
    EXPECT_EQ(x->group, nullptr);
    EXPECT_EQ(x->priority, 0);
    EXPECT_EQ(x->size, 0u);
}

TEST_P(VNodesConformance, SortByKeys) {
    put("m.bin", pattern(20, 7));
    put("z.bin", pattern(10, 8));
    put("c.bin", pattern(30, 9));
    ASSERT_EQ(s().List(1), 0);
    ASSERT_EQ(s().count, 3);
    auto names = [&] {
        std::string r;
        for (int i = 0; i < s().count; ++i) r += s().list[i]->name[0];
        return r;
    };
    EXPECT_EQ(s().Sort(c("S")), 0);
    EXPECT_EQ(names(), "zmc");
    EXPECT_EQ(s().Sort(c("s")), 0);
    EXPECT_EQ(names(), "cmz");
    EXPECT_EQ(s().Sort(c("N")), 0);
    EXPECT_EQ(names(), "cmz");
    EXPECT_EQ(s().Sort(c("n")), 0);
    EXPECT_EQ(names(), "zmc");
    EXPECT_EQ(s().Sort(c("U")), 0);  // unsorted: the order stays
    EXPECT_EQ(names(), "zmc");
}

TEST_P(VNodesConformance, RenameAndDelete) {
    const auto data = pattern(64, 10);
    put("old.bin", data);
    EXPECT_EQ(s().RenameNode(c("old.bin"), c("new.bin")), 0);
    EXPECT_TRUE(get("old.bin").empty());
    EXPECT_EQ(get("new.bin"), data);
    EXPECT_EQ(s().DelNode(c("new.bin")), 0);
    EXPECT_TRUE(get("new.bin").empty());
    EXPECT_NE(s().DelNode(c("new.bin")), 0);
    EXPECT_NE(s().RenameNode(c("gone.bin"), c("other.bin")), 0);
}

TEST_P(VNodesConformance, WildcardDelete) {
    if (!GetParam().wildcards) GTEST_SKIP() << "store deletes single names only";
    put("x1.bin", pattern(1, 11));
    put("x2.bin", pattern(1, 12));
    put("y.bin", pattern(1, 13));
    EXPECT_EQ(s().DelNode(c("x?.bin")), 0);
    ASSERT_EQ(s().List(1), 0);
    ASSERT_EQ(s().count, 1);
    EXPECT_STREQ(s().list[0]->name, "y.bin");
    EXPECT_NE(s().DelNode(c("z*")), 0);
}

TEST_P(VNodesConformance, TruncateAndAppend) {
    if (!GetParam().truncate_append) GTEST_SKIP() << "store writes new nodes only";
    put("t.bin", pattern(100, 14));
    unsigned long size = 0;
    ASSERT_EQ(s().OpenNode(c("t.bin"), &size, VN_OPEN_WRITE | VN_OPEN_APPEND), 0);
    if (GetParam().write_open_sizes) {
        EXPECT_EQ(size, 100u);
    }
    auto more = pattern(20, 15);
    ASSERT_EQ(s().WriteBlock(more.data(), more.size()), 0);
    ASSERT_EQ(s().CloseNode(), 0);
    auto expect = pattern(100, 14);
    expect.insert(expect.end(), more.begin(), more.end());
    EXPECT_EQ(get("t.bin"), expect);

    ASSERT_EQ(s().OpenNode(c("t.bin"), &size, VN_OPEN_WRITE | VN_OPEN_TRUNC), 0);
    if (GetParam().write_open_sizes) {
        EXPECT_EQ(size, 0u);
    }
    ASSERT_EQ(s().WriteBlock(more.data(), 5), 0);
    ASSERT_EQ(s().CloseNode(), 0);
    EXPECT_EQ(get("t.bin"), std::vector<unsigned char>(more.begin(), more.begin() + 5));
}

// A store without the mode refuses it, and the refusal leaves no node open and the node whole.
TEST_P(VNodesConformance, ReadWriteMode) {
    auto data = pattern(50, 16);
    put("rw.bin", data);
    unsigned long size = 0;
    if (!GetParam().read_write) {
        EXPECT_EQ(s().OpenNode(c("rw.bin"), &size, VN_OPEN_RDWR), VN_ERR_ACCESS);
        EXPECT_EQ(s().CloseNode(), VN_ERR_DESCRIPTOR);
        EXPECT_TRUE(s().isConnect());
        EXPECT_EQ(get("rw.bin"), data);
        return;
    }
    ASSERT_EQ(s().OpenNode(c("rw.bin"), &size, VN_OPEN_RDWR), 0);
    EXPECT_EQ(size, 50u);
    unsigned char patch[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_EQ(s().LseekNode(10), 0);
    ASSERT_EQ(s().WriteBlock(patch, 3), 0);
    ASSERT_EQ(s().LseekNode(9), 0);
    unsigned char back[5];
    ASSERT_EQ(s().ReadBlock(back, 5), 0);
    EXPECT_EQ(back[0], data[9]);
    EXPECT_EQ(std::memcmp(back + 1, patch, 3), 0);
    EXPECT_EQ(back[4], data[13]);
    ASSERT_EQ(s().CloseNode(), 0);
}

TEST_P(VNodesConformance, SetAttributes) {
    if (!GetParam().set_attr) GTEST_SKIP() << "store keeps no attributes";
    put("attr.bin", pattern(4, 17));
    EXPECT_EQ(s().SetAttr(c("attr.bin"), 0640, 1600000000ul), 0);
    ASSERT_EQ(s().List(1), 0);
    const VNode* n = find("attr.bin");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mode & 07777, 0640u);
    EXPECT_EQ(n->mtime, 1600000000u);
    EXPECT_EQ(n->atime, 1600000000u);
}

TEST_P(VNodesConformance, UnsupportedConnectFormChangesNothing) {
    put("keep.bin", pattern(8, 18));
    if (GetParam().local_connect) {
        char out[256] = "";
        EXPECT_EQ(s().Connect(c("h"), c("1"), c("p"), c("C=KZ;O=o;CN=n"), 10, 10, out, 0, c(""), 0, c(""), c(""),
                              c("")),
                  -1);
        EXPECT_STREQ(out, "");
    } else {
        EXPECT_EQ(s().Connect(c("/tmp")), -1);
    }
    EXPECT_TRUE(s().isConnect());
    EXPECT_EQ(get("keep.bin"), pattern(8, 18));
    if (GetParam().no_provider) {
        EXPECT_EQ(s().GetLastCPError(), 0);
    }
}

}  // namespace zelto::test
