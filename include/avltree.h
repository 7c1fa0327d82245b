/* Height-balanced (AVL) binary search tree of caller records, ordered by a caller-supplied
 * comparison. A tree is a tree_s* root variable owned by the caller; NULL is the empty tree.
 * Nodes do not own their records. */
#ifndef ZELTO_AVLTREE_H
#define ZELTO_AVLTREE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tree_s {
    void* data;            /* the caller's record */
    struct tree_s* left;
    struct tree_s* right;
    short balance;         /* right height minus left height: -1, 0 or 1 */
} tree_s;

typedef int (*tree_cmp_fn)(void* a, void* b);
typedef int (*tree_visit_fn)(void* data, void* arg); /* 0 stops a walk */
typedef void (*tree_release_fn)(void* data);
typedef void (*tree_dup_fn)(void* existing, void* offered);

void tree_init(tree_s** root);
/* The record equal to key (cmp(key, record)), or NULL. */
void* tree_srch(tree_s** root, tree_cmp_fn cmp, void* key);
/* Inserts data; with an equal record present nothing is inserted, dup(existing, data) is
 * called when given and the existing record is returned. NULL when out of memory. */
void* tree_add(tree_s** root, tree_cmp_fn cmp, void* data, tree_dup_fn dup);
/* Removes the record equal to key (cmp(record, key)), releasing it when release is given:
 * 1 removed, 0 not found. */
int tree_delete(tree_s** root, tree_cmp_fn cmp, void* key, tree_release_fn release);
/* Walks in ascending order, in pre-order or in post-order; 1 when the walk completed, 0 when
 * fn stopped it. tree_seek_trav walks only the records not below key. */
int tree_trav(tree_s** root, tree_visit_fn fn, void* arg);
int tree_seek_trav(tree_s** root, tree_cmp_fn cmp, void* key, tree_visit_fn fn, void* arg);
int tree_pre_trav(tree_s** root, tree_visit_fn fn, void* arg);
int tree_post_trav(tree_s** root, tree_visit_fn fn, void* arg);
/* Frees every node (releasing each record first when release is given); root := NULL. */
void tree_mung(tree_s** root, tree_release_fn release);
/* The greatest record strictly below key, or NULL. */
void* tree_pred(tree_s** root, tree_cmp_fn cmp, void* key);
/* The smallest and the greatest record, or NULL for an empty tree. */
void* tree_first(tree_s** root);
void* tree_last(tree_s** root);

#ifdef __cplusplus
}
#endif

#endif
