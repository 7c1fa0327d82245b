// AVL tree with the classic recursive insert and delete: a growth flag travels up after an
// insert and a shrink flag after a delete, and each node on the way rebalances itself.
#include "avltree.h"

#include <new>

static_assert(sizeof(tree_s) == 32, "tree nodes are 32 bytes");

namespace {

tree_s* rotate_left(tree_s* n) {
    tree_s* r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

tree_s* rotate_right(tree_s* n) {
    tree_s* l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}

// Balances after a single rotation lifted n's child `top` over n, n having leaned to side
// `lean` (-1 left, 1 right). A balanced child (possible only after a delete) keeps the
// subtree's height.
tree_s* single_rotation(tree_s* n, tree_s* top, int lean, bool& heightChanged) {
    const bool childBalanced = top->balance == 0;
    n->balance = static_cast<short>(childBalanced ? lean : 0);
    top->balance = static_cast<short>(childBalanced ? -lean : 0);
    heightChanged = !childBalanced;
    return top;
}

// Fixes a node two higher on its left; answers the new subtree root. Used after an insert
// (child never balanced) and after a delete (child may be balanced: then the height stays).
tree_s* fix_left_heavy(tree_s* n, bool& heightChanged) {
    tree_s* l = n->left;
    if (l->balance <= 0) return single_rotation(n, rotate_right(n), -1, heightChanged);
    tree_s* lr = l->right;  // double rotation
    n->left = rotate_left(l);
    tree_s* top = rotate_right(n);
    n->balance = lr->balance == -1 ? 1 : 0;
    l->balance = lr->balance == 1 ? -1 : 0;
    top->balance = 0;
    heightChanged = true;
    return top;
}

tree_s* fix_right_heavy(tree_s* n, bool& heightChanged) {
    tree_s* r = n->right;
    if (r->balance >= 0) return single_rotation(n, rotate_left(n), 1, heightChanged);
    tree_s* rl = r->left;
    n->right = rotate_right(r);
    tree_s* top = rotate_left(n);
    n->balance = rl->balance == 1 ? -1 : 0;
    r->balance = rl->balance == -1 ? 1 : 0;
    top->balance = 0;
    heightChanged = true;
    return top;
}

// Recursive insert. grew: the subtree got taller. result: the record stored or found.
bool sprout(tree_s** pp, tree_cmp_fn cmp, void* data, tree_dup_fn dup, void*& result, bool& grew) {
    tree_s* n = *pp;
    if (!n) {
        n = new (std::nothrow) tree_s{data, nullptr, nullptr, 0};
        if (!n) return false;
        *pp = n;
        result = data;
        grew = true;
        return true;
    }
    const int c = cmp(data, n->data);
    if (c == 0) {
        if (dup) dup(n->data, data);
        result = n->data;
        grew = false;
        return true;
    }
    if (!sprout(c < 0 ? &n->left : &n->right, cmp, data, dup, result, grew)) return false;
    if (!grew) return true;
    if (c < 0) {
        if (n->balance == 1) {
            n->balance = 0;
            grew = false;
        } else if (n->balance == 0) {
            n->balance = -1;
        } else {
            bool changed;
            *pp = fix_left_heavy(n, changed);
            grew = false;
        }
    } else {
        if (n->balance == -1) {
            n->balance = 0;
            grew = false;
        } else if (n->balance == 0) {
            n->balance = 1;
        } else {
            bool changed;
            *pp = fix_right_heavy(n, changed);
            grew = false;
        }
    }
    return true;
}

// Rebalance after the left subtree of *pp shrank.
void bal_L(tree_s** pp, bool& shrank) {
    tree_s* n = *pp;
    if (n->balance == -1) {
        n->balance = 0;
    } else if (n->balance == 0) {
        n->balance = 1;
        shrank = false;
    } else {
        *pp = fix_right_heavy(n, shrank);
    }
}

// Rebalance after the right subtree of *pp shrank.
void bal_R(tree_s** pp, bool& shrank) {
    tree_s* n = *pp;
    if (n->balance == 1) {
        n->balance = 0;
    } else if (n->balance == 0) {
        n->balance = -1;
        shrank = false;
    } else {
        *pp = fix_left_heavy(n, shrank);
    }
}

// Unlinks the rightmost node of the subtree *pp (the in-order predecessor of the node being
// deleted), moving its record into target.
void del(tree_s** pp, tree_s* target, bool& shrank) {
    tree_s* n = *pp;
    if (n->right) {
        del(&n->right, target, shrank);
        if (shrank) bal_R(pp, shrank);
        return;
    }
    target->data = n->data;
    *pp = n->left;
    delete n;
    shrank = true;
}

bool tdelete(tree_s** pp, tree_cmp_fn cmp, void* key, tree_release_fn release, bool& shrank) {
    tree_s* n = *pp;
    if (!n) return false;
    const int c = cmp(n->data, key);
    if (c > 0) {
        if (!tdelete(&n->left, cmp, key, release, shrank)) return false;
        if (shrank) bal_L(pp, shrank);
        return true;
    }
    if (c < 0) {
        if (!tdelete(&n->right, cmp, key, release, shrank)) return false;
        if (shrank) bal_R(pp, shrank);
        return true;
    }
    if (release) release(n->data);
    if (!n->left || !n->right) {
        *pp = n->left ? n->left : n->right;
        delete n;
        shrank = true;
        return true;
    }
    del(&n->left, n, shrank);
    if (shrank) bal_L(pp, shrank);
    return true;
}

int in_order(tree_s* n, tree_visit_fn fn, void* arg) {
    if (!n) return 1;
    return in_order(n->left, fn, arg) && fn(n->data, arg) && in_order(n->right, fn, arg);
}

int seek_order(tree_s* n, tree_cmp_fn cmp, void* key, tree_visit_fn fn, void* arg) {
    if (!n) return 1;
    if (cmp(key, n->data) <= 0)
        return seek_order(n->left, cmp, key, fn, arg) && fn(n->data, arg) && seek_order(n->right, cmp, key, fn, arg);
    return seek_order(n->right, cmp, key, fn, arg);
}

int pre_order(tree_s* n, tree_visit_fn fn, void* arg) {
    if (!n) return 1;
    return fn(n->data, arg) && pre_order(n->left, fn, arg) && pre_order(n->right, fn, arg);
}

int post_order(tree_s* n, tree_visit_fn fn, void* arg) {
    if (!n) return 1;
    return post_order(n->left, fn, arg) && post_order(n->right, fn, arg) && fn(n->data, arg);
}

void mung(tree_s* n, tree_release_fn release) {
    if (!n) return;
    mung(n->left, release);
    mung(n->right, release);
    if (release) release(n->data);
    delete n;
}

void* tree_pred_recurse(tree_s* n, tree_cmp_fn cmp, void* key, void* best) {
    if (!n) return best;
    if (cmp(key, n->data) > 0) return tree_pred_recurse(n->right, cmp, key, n->data);
    return tree_pred_recurse(n->left, cmp, key, best);
}

}  // namespace

extern "C" {

void tree_init(tree_s** root) { *root = nullptr; }

void* tree_srch(tree_s** root, tree_cmp_fn cmp, void* key) {
    for (tree_s* n = *root; n;) {
        const int c = cmp(key, n->data);
        if (c == 0) return n->data;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

void* tree_add(tree_s** root, tree_cmp_fn cmp, void* data, tree_dup_fn dup) {
    void* result = nullptr;
    bool grew = false;
    return sprout(root, cmp, data, dup, result, grew) ? result : nullptr;
}

int tree_delete(tree_s** root, tree_cmp_fn cmp, void* key, tree_release_fn release) {
    bool shrank = false;
    return tdelete(root, cmp, key, release, shrank) ? 1 : 0;
}

int tree_trav(tree_s** root, tree_visit_fn fn, void* arg) { return in_order(*root, fn, arg); }

int tree_seek_trav(tree_s** root, tree_cmp_fn cmp, void* key, tree_visit_fn fn, void* arg) {
    return seek_order(*root, cmp, key, fn, arg);
}

int tree_pre_trav(tree_s** root, tree_visit_fn fn, void* arg) { return pre_order(*root, fn, arg); }

int tree_post_trav(tree_s** root, tree_visit_fn fn, void* arg) { return post_order(*root, fn, arg); }

void tree_mung(tree_s** root, tree_release_fn release) {
    mung(*root, release);
    *root = nullptr;
}

void* tree_pred(tree_s** root, tree_cmp_fn cmp, void* key) { return tree_pred_recurse(*root, cmp, key, nullptr); }

void* tree_first(tree_s** root) {
    tree_s* n = *root;
    if (!n) return nullptr;
    while (n->left) n = n->left;
    return n->data;
}

void* tree_last(tree_s** root) {
    tree_s* n = *root;
    if (!n) return nullptr;
    while (n->right) n = n->right;
    return n->data;
}

}  // extern "C"
