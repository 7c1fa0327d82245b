#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fvnodes.h"

namespace {

struct NodeInit {
    const char* name;
    uint64_t mtime;
    uint64_t nsec;
    uint64_t size;
    long priority;
};

// Owns a node array built from initial values; order() reads the names back.
class Nodes {
public:
    explicit Nodes(const std::vector<NodeInit>& inits) {
        for (const NodeInit& s : inits) {
            VNode* n = vnode_new(s.name);
            n->mtime = s.mtime;
            n->mtimeNsec = s.nsec;
            n->size = s.size;
            n->priority = s.priority;
            v_.push_back(n);
        }
    }
    ~Nodes() {
        for (VNode* n : v_) vnode_free(n);
    }
    VNode** data() { return v_.data(); }
    int n() const { return static_cast<int>(v_.size()); }
    std::string order() const {
        std::string r;
        for (const VNode* n : v_) r += std::string(r.empty() ? "" : ",") + n->name;
        return r;
    }

private:
    std::vector<VNode*> v_;
};

// a: oldest, mid size, priority 1; b: newest, biggest, priority 3; c: middle time (same
// second as d, earlier nanoseconds), smallest, priority 3; d: priority 5.
const std::vector<NodeInit> kFour = {
    {"b", 300, 0, 900, 3},
    {"d", 200, 500, 400, 5},
    {"a", 100, 0, 500, 1},
    {"c", 200, 100, 100, 3},
};

TEST(VnSort, KeyLettersGiveThePartOrder) {
    struct Case {
        const char* keys;
        const char* expect;
    } cases[] = {
        {"N", "a,b,c,d"},  {"n", "d,c,b,a"},  {"T", "a,c,d,b"},  {"t", "b,d,c,a"},  {"S", "c,d,a,b"},
        {"s", "b,a,d,c"},  {nullptr, "a,c,d,b"}, {"", "a,c,d,b"},
        // The last letter is the main key; earlier letters break its ties in turn.
        {"Np", "d,b,c,a"}, {"np", "d,c,b,a"}, {"Tp", "d,c,b,a"}, {"tp", "d,b,c,a"}, {"SP", "a,c,b,d"},
        {"NUp", "d,b,c,a"},  // U after the first place does nothing
        {"X", "b,d,a,c"},    // unknown letter: nothing
        {"U", "b,d,a,c"},    {"UN", "b,d,a,c"},  // first letter U: not sorted at all
    };
    for (const Case& c : cases) {
        Nodes nodes(kFour);
        EXPECT_EQ(vn_sort_by(nodes.data(), nodes.n(), c.keys), 0);
        EXPECT_EQ(nodes.order(), c.expect) << (c.keys ? c.keys : "NULL");
    }
}

TEST(VnSort, PrioritiesOneThreeThreeWithNp) {
    Nodes nodes({{"z", 1, 0, 1, 3}, {"m", 2, 0, 1, 1}, {"k", 3, 0, 1, 3}});
    vn_sort_by(nodes.data(), nodes.n(), "Np");
    EXPECT_EQ(nodes.order(), "k,z,m");
}

TEST(VnSort, FirstPassIsTheShellSortWithItsTieOrder) {
    // The gap sequence 2, 1 moves c ahead of b; a stable sort would give b,c,d,a.
    Nodes nodes({{"a", 0, 0, 0, 2}, {"b", 0, 0, 0, 1}, {"c", 0, 0, 0, 1}, {"d", 0, 0, 0, 1}});
    vn_sort_by(nodes.data(), nodes.n(), "P");
    EXPECT_EQ(nodes.order(), "c,b,d,a");
    // A later pass is stable: it keeps that order among equal priorities.
    vn_sort_by(nodes.data(), nodes.n(), "UP");
    EXPECT_EQ(nodes.order(), "c,b,d,a");
    Nodes again({{"a", 0, 0, 0, 2}, {"b", 0, 0, 0, 1}, {"c", 0, 0, 0, 1}, {"d", 0, 0, 0, 1}});
    vn_sort_by(again.data(), again.n(), "SP");  // S: all equal, the Shell pass moves nothing
    EXPECT_EQ(again.order(), "b,c,d,a");
}

TEST(VnSort, ShortListsAndMissingListAreLeftAlone) {
    Nodes one({{"x", 5, 0, 5, 5}});
    EXPECT_EQ(vn_sort_by(one.data(), 1, "N"), 0);
    EXPECT_EQ(one.order(), "x");
    EXPECT_EQ(vn_sort_by(nullptr, 0, "N"), 0);
    EXPECT_EQ(vn_sort_by(nullptr, 5, "N"), 0);
}

TEST(VnSort, RaisedCancelStopsAndKeepsAPermutation) {
    std::vector<NodeInit> many;
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back(std::to_string(1000 - i));
    for (const auto& s : names) many.push_back({s.c_str(), 0, 0, 0, 3});
    Nodes nodes(many);
    const std::string before = nodes.order();
    long cancel = 1;
    EXPECT_EQ(vn_sort_by_ex(nodes.data(), nodes.n(), "Nn", &cancel), 0);
    EXPECT_EQ(nodes.order(), before);  // raised before the first comparison

    // Raised from inside a comparison: the sort stops, every node is still there once.
    static long* flag;
    static int calls;
    flag = &cancel;
    calls = 0;
    cancel = 0;
    vn_cmp_fn stopper = [](const void* a, const void* b) {
        if (++calls == 30) *flag = 1;
        return vn_cmp1(a, b);
    };
    vn_qsort(nodes.data(), 50, sizeof(VNode*), stopper, &cancel);
    EXPECT_EQ(calls, 30);
    std::vector<std::string> after;
    for (int i = 0; i < nodes.n(); ++i) after.push_back(nodes.data()[i]->name);
    std::sort(after.begin(), after.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(after, names);
}

TEST(VnSort, ComparisonsAndTheirReverses) {
    Nodes nodes({{"ab", 7, 5, 10, 2}, {"b", 7, 6, 20, 4}});
    VNode** v = nodes.data();
    EXPECT_LT(vn_cmp1(&v[0], &v[1]), 0);
    EXPECT_LT(vn_cmp2(&v[0], &v[1]), 0);  // same second: nanoseconds decide
    EXPECT_LT(vn_cmp3(&v[0], &v[1]), 0);
    EXPECT_LT(vn_cmp4(&v[0], &v[1]), 0);
    EXPECT_GT(vn_cmp1r(&v[0], &v[1]), 0);
    EXPECT_GT(vn_cmp2r(&v[0], &v[1]), 0);
    EXPECT_GT(vn_cmp3r(&v[0], &v[1]), 0);
    EXPECT_GT(vn_cmp4r(&v[0], &v[1]), 0);
    EXPECT_EQ(vn_cmp1(&v[0], &v[0]), 0);
    // Names compare as unsigned bytes.
    Nodes high({{"\xC0", 0, 0, 0, 0}, {"z", 0, 0, 0, 0}});
    EXPECT_GT(vn_cmp1(&high.data()[0], &high.data()[1]), 0);
}

}  // namespace
