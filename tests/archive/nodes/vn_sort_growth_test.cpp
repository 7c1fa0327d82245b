// The listing sort on listings another party arranges: the order of the Shell pass and the
// stable passes exactly, in time that grows as n log n.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fvnodes.h"
#include "support/env/in_child.h"

namespace zelto::test {
namespace {

struct Listing {
    std::vector<VNode*> nodes;
    ~Listing() {
        for (VNode* n : nodes) vnode_free(n);
    }
    std::vector<VNode*> order() const { return nodes; }
};

vn_cmp_fn comparison(char key) {
    switch (key) {
        case 'N': return vn_cmp1;
        case 'n': return vn_cmp1r;
        case 'T': return vn_cmp2;
        case 't': return vn_cmp2r;
        case 'S': return vn_cmp3;
        case 's': return vn_cmp3r;
        case 'P': return vn_cmp4;
        case 'p': return vn_cmp4r;
        default: return nullptr;
    }
}

// Random listings with many equal keys, sorted by random key strings: vn_sort_by_ex gives
// the very order of vn_qsort for the first letter and vn_bubble for each later one.
TEST(VnSortGrowth, SameOrderAsTheShellAndBubblePasses) {
    std::mt19937 rng(78);
    const std::string letters = "NnTtSsPpUX";
    for (int round = 0; round < 3000; ++round) {
        Listing l;
        const size_t n = rng() % 70;
        for (size_t i = 0; i < n; ++i) {
            VNode* v = vnode_new(std::string(1, static_cast<char>('a' + rng() % 4)).c_str());
            v->mtime = rng() % 3;
            v->mtimeNsec = rng() % 2;
            v->size = rng() % 4;
            v->priority = static_cast<long>(rng() % 3);
            l.nodes.push_back(v);
        }
        std::string keys(1 + rng() % 4, ' ');
        for (char& k : keys) k = letters[rng() % letters.size()];
        std::vector<VNode*> want = l.nodes;
        if (keys[0] != 'U' && n >= 2) {
            if (vn_cmp_fn first = comparison(keys[0])) vn_qsort(want.data(), n, sizeof(VNode*), first, nullptr);
            for (size_t k = 1; k < keys.size(); ++k)
                if (vn_cmp_fn next = comparison(keys[k])) vn_bubble(want.data(), n, sizeof(VNode*), next, nullptr);
        }
        ASSERT_EQ(vn_sort_by_ex(l.nodes.data(), static_cast<int>(n), keys.c_str(), nullptr), 0);
        ASSERT_EQ(l.nodes, want) << "keys " << keys << ", " << n << " nodes";
    }
}

// 131,072 nodes, the larger sizes at even places and the smaller ones at odd places (no gap
// of the Shell pass but the last mixes them: about n^2 / 8 comparisons), sorted by size and
// then by name (a stable pass over the whole list: n^2 / 2 with the bubble pass). Billions of
// comparisons before; a few million now. The bound is far above the sound figure.
TEST(VnSortGrowth, AnArrangedListingSortsQuickly) {
    const std::string got = in_child(
        [] {
            const size_t n = size_t(1) << 17;
            Listing l;
            for (size_t i = 0; i < n; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "m%07zu", (i * 7919) % n);
                VNode* v = vnode_new(name);
                v->size = (i % 2 ? 0 : n) + i / 2;
                l.nodes.push_back(v);
            }
            vn_sort_by_ex(l.nodes.data(), static_cast<int>(n), "S", nullptr);
            for (size_t i = 1; i < n; ++i)
                if (l.nodes[i - 1]->size > l.nodes[i]->size) return std::string("not by size");
            vn_sort_by_ex(l.nodes.data(), static_cast<int>(n), "SN", nullptr);
            for (size_t i = 1; i < n; ++i)
                if (std::string(l.nodes[i - 1]->name) >= l.nodes[i]->name) return std::string("not by name");
            return std::string("sorted");
        },
        30000);
    EXPECT_EQ(got, "sorted");
}

}  // namespace
}  // namespace zelto::test
