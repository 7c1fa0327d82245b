/*
 * Exercises a C AVL tree that holds untyped pointers, ordered by a comparator the caller supplies.
 * Each test builds a tree with tree_init, fills it with tree_add and frees it with tree_mung.
 * check_node walks the tree recursively to confirm search order, every stored balance field and
 * the height limit. collect gathers visited values, so traversal order can be compared with a
 * plain vector or a std::set model. Inserts pass addresses of long-lived vector elements, so a
 * returned pointer can be compared with the object offered.
 */
#include "avltree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

// Three-way comparison without subtraction, so it cannot overflow: it answers -1, 0 or 1, since x
// > y converts to 1 or 0.
int cmp_int(void* a, void* b) {
    const int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
    return x < y ? -1 : x > y;
}

// Visitor for the traversals: it appends the visited int to the vector passed as arg and answers 1
// so the walk goes on.
int collect(void* data, void* arg) {
    static_cast<std::vector<int>*>(arg)->push_back(*static_cast<int*>(data));
    return 1;
}

// Checks ordering and every balance field; answers the height.
int check_node(const tree_s* n, const int* lo, const int* hi) {
    // An empty subtree has height 0, so a leaf gets 1.
    if (!n) return 0;
    const int v = *static_cast<int*>(n->data);
    if (lo) { EXPECT_GT(v, *lo); }
    if (hi) { EXPECT_LT(v, *hi); }
    // Left values must lie below v and right values above it; the bounds are exclusive, so an
    // equal value anywhere in the tree fails.
    const int hl = check_node(n->left, lo, &v), hr = check_node(n->right, &v, hi);
    // The stored balance is right height minus left height; a node with only a right leaf must
    // hold 1.
    EXPECT_EQ(n->balance, hr - hl) << "at " << v;
    EXPECT_LE(std::abs(hr - hl), 1) << "at " << v;
    return 1 + std::max(hl, hr);
}

// Worst-case AVL height for n nodes, about 1.44 times log2(n+2); for n = 100000 it gives roughly
// 23.6.
double avl_bound(size_t n) { return 1.4405 * std::log2(double(n) + 2) - 0.3277; }

TEST(AvlTree, AscendingInsertStaysBalanced) {
    const int n = 100000;
    std::vector<int> values(n);
    tree_s* root;
    tree_init(&root);
    for (int i = 0; i < n; ++i) {
        values[i] = i;
        // Ascending keys turn an unbalanced tree into a list; tree_add answers the pointer now
        // stored, which here is the one just offered.
        ASSERT_EQ(tree_add(&root, cmp_int, &values[i], nullptr), &values[i]);
    }
    const int height = check_node(root, nullptr, nullptr);
    EXPECT_LE(height, avl_bound(n));
    std::vector<int> walked;
    EXPECT_EQ(tree_trav(&root, collect, &walked), 1);
    EXPECT_EQ(walked, values);
    // With a null release callback only the nodes are freed, and root ends null.
    tree_mung(&root, nullptr);
    EXPECT_EQ(root, nullptr);
}

// Random inserts and deletes against std::set.
TEST(AvlTree, RandomInsertDeleteMatchesSet) {
    std::mt19937 rng(42);
    std::vector<int> pool(100000);
    for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<int>(i);
    std::set<int> model;
    tree_s* root;
    tree_init(&root);
    for (int step = 0; step < 300000; ++step) {
        // A reference into the pool, so a value drawn twice is the same object at the same
        // address.
        int& v = pool[rng() % pool.size()];
        // rng() % 3 is nonzero two times in three, so inserts outnumber deletes and the tree
        // grows.
        if (rng() % 3) {
            void* got = tree_add(&root, cmp_int, &v, nullptr);
            ASSERT_EQ(got, &v);  // pool values are unique objects: an equal one is this one
            model.insert(v);
        } else {
            // tree_delete answers 1 when it removed an item and 0 when none matched, the same as
            // the count from std::set::erase.
            ASSERT_EQ(tree_delete(&root, cmp_int, &v, nullptr), model.erase(v) ? 1 : 0);
        }
    }
    const int height = check_node(root, nullptr, nullptr);
    EXPECT_LE(height, avl_bound(model.size()));
    std::vector<int> walked;
    tree_trav(&root, collect, &walked);
    EXPECT_EQ(walked, std::vector<int>(model.begin(), model.end()));
    tree_mung(&root, nullptr);
}

TEST(AvlTree, DuplicateCallsDupAndKeepsExisting) {
    int a = 5, b = 5;
    tree_s* root;
    tree_init(&root);
    tree_add(&root, cmp_int, &a, nullptr);
    // Static because a lambda converts to the plain function pointer tree_add takes only when it
    // captures nothing.
    static void* seen[2];
    void* got = tree_add(&root, cmp_int, &b, [](void* existing, void* offered) {
        seen[0] = existing;
        seen[1] = offered;
    });
    EXPECT_EQ(got, &a);
    EXPECT_EQ(seen[0], &a);
    EXPECT_EQ(seen[1], &b);
    tree_mung(&root, nullptr);
}

TEST(AvlTree, WalksSearchesAndNeighbours) {
    std::vector<int> v{50, 20, 70, 10, 30, 60, 80};
    tree_s* root;
    tree_init(&root);
    EXPECT_EQ(tree_first(&root), nullptr);
    EXPECT_EQ(tree_last(&root), nullptr);
    for (int& x : v) tree_add(&root, cmp_int, &x, nullptr);
    // Kept to show that tree_first and tree_last only read the tree and never reshape it.
    tree_s* const before = root;
    EXPECT_EQ(*static_cast<int*>(tree_first(&root)), 10);
    EXPECT_EQ(*static_cast<int*>(tree_last(&root)), 80);
    EXPECT_EQ(root, before);

    int key = 30;
    EXPECT_EQ(*static_cast<int*>(tree_srch(&root, cmp_int, &key)), 30);
    key = 31;
    EXPECT_EQ(tree_srch(&root, cmp_int, &key), nullptr);
    // tree_pred finds the greatest item strictly below the key even when the key itself is absent:
    // 31 gives 30.
    EXPECT_EQ(*static_cast<int*>(tree_pred(&root, cmp_int, &key)), 30);
    key = 30;  // strictly below
    EXPECT_EQ(*static_cast<int*>(tree_pred(&root, cmp_int, &key)), 20);
    key = 10;
    EXPECT_EQ(tree_pred(&root, cmp_int, &key), nullptr);

    std::vector<int> out;
    key = 55;
    // tree_seek_trav starts at the first item not below 55 and visits in order; it answers 1 when
    // no visitor stopped it.
    EXPECT_EQ(tree_seek_trav(&root, cmp_int, &key, collect, &out), 1);
    EXPECT_EQ(out, (std::vector<int>{60, 70, 80}));

    out.clear();
    tree_pre_trav(&root, collect, &out);
    // This insertion order builds a perfect tree with root 50 and no rotations, so the pre-order
    // and post-order sequences are fixed.
    EXPECT_EQ(out, (std::vector<int>{50, 20, 10, 30, 70, 60, 80}));
    out.clear();
    tree_post_trav(&root, collect, &out);
    EXPECT_EQ(out, (std::vector<int>{10, 30, 20, 60, 80, 70, 50}));

    // A visitor answering 0 stops the walk.
    int visits = 0;
    // The counter reaches 1 and 2 with the answer 1, then 3 with the answer 0, so exactly three
    // items are visited.
    EXPECT_EQ(tree_trav(&root, [](void*, void* arg) { return ++*static_cast<int*>(arg) < 3 ? 1 : 0; }, &visits), 0);
    EXPECT_EQ(visits, 3);

    static int released = 0;
    key = 50;  // a node with two children
    EXPECT_EQ(tree_delete(&root, cmp_int, &key, [](void*) { ++released; }), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(tree_delete(&root, cmp_int, &key, nullptr), 0);
    check_node(root, nullptr, nullptr);
    out.clear();
    tree_trav(&root, collect, &out);
    EXPECT_EQ(out, (std::vector<int>{10, 20, 30, 60, 70, 80}));
    // tree_mung calls release once for each of the six items left, which brings the count to
    // seven.
    tree_mung(&root, [](void*) { ++released; });
    EXPECT_EQ(released, 7);
}

}  // namespace
