// Sorting of node listings by key letters; the local and the remote stores share it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fvnodes.h"

namespace {

// The flag is raised by another thread: read it atomically.
bool cancelled(long* cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0; }

const VNode* node_of(const void* element) { return *static_cast<VNode* const*>(element); }

template <typename T>
int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

vn_cmp_fn comparison_of(char key) {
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

// Sorts the n nodes at v stably (equal nodes keep their order) by merging runs of doubling
// width through buf: n log n comparisons. A node moves ahead of an earlier one only when cmp
// puts the earlier one after it, as a bubble pass swaps, so the order is the one vn_bubble
// gives (a stable order by cmp is unique). A raised cancel stops the comparisons; what is
// left of each merge is copied as it stands, so v stays a permutation.
void merge_sort(VNode** v, size_t n, vn_cmp_fn cmp, long* cancel, std::vector<VNode*>& buf) {
    buf.resize(n);
    VNode** from = v;
    VNode** to = buf.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi && !cancelled(cancel))
                to[k++] = cmp(&from[i], &from[j]) > 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
        if (cancelled(cancel)) break;
    }
    if (from != v) std::copy(from, from + n, v);
}

// The order vn_qsort gives, in n log^2 n comparisons at most: each of its passes with gap g
// is an insertion sort of every g-th node that never moves a node past an equal one, that
// is, a stable sort of each such class, which merge_sort gives as well. (The insertion sorts
// themselves take n^2 / 8 comparisons on a listing a peer can arrange.) cls and buf hold n
// nodes already, so nothing is allocated here.
void shell_order(VNode** base, size_t n, vn_cmp_fn cmp, long* cancel, std::vector<VNode*>& cls,
                 std::vector<VNode*>& buf) {
    for (size_t gap = n / 2; gap > 0 && !cancelled(cancel); gap /= 2) {
        for (size_t r = 0; r < gap && !cancelled(cancel); ++r) {
            cls.clear();
            for (size_t i = r; i < n; i += gap) cls.push_back(base[i]);
            merge_sort(cls.data(), cls.size(), cmp, cancel, buf);
            size_t k = 0;
            for (size_t i = r; i < n; i += gap) base[i] = cls[k++];
        }
    }
}

}  // namespace

extern "C" {

int vn_cmp1(const void* a, const void* b) {
    const char* x = node_of(a)->name;
    const char* y = node_of(b)->name;
    const int r = std::strcmp(x ? x : "", y ? y : "");  // strcmp compares bytes as unsigned
    return order(r, 0);
}

int vn_cmp2(const void* a, const void* b) {
    const VNode* x = node_of(a);
    const VNode* y = node_of(b);
    if (x->mtime != y->mtime) return order(x->mtime, y->mtime);
    return order(static_cast<int32_t>(x->mtimeNsec), static_cast<int32_t>(y->mtimeNsec));
}

int vn_cmp3(const void* a, const void* b) { return order(node_of(a)->size, node_of(b)->size); }

int vn_cmp4(const void* a, const void* b) {
    return order(static_cast<unsigned long>(node_of(a)->priority), static_cast<unsigned long>(node_of(b)->priority));
}

int vn_cmp1r(const void* a, const void* b) { return -vn_cmp1(a, b); }
int vn_cmp2r(const void* a, const void* b) { return -vn_cmp2(a, b); }
int vn_cmp3r(const void* a, const void* b) { return -vn_cmp3(a, b); }
int vn_cmp4r(const void* a, const void* b) { return -vn_cmp4(a, b); }

void vn_qsort(VNode** base, unsigned long n, unsigned long, vn_cmp_fn cmp, long* cancel) {
    if (!base || !cmp) return;
    for (unsigned long gap = n / 2; gap > 0; gap /= 2) {
        for (unsigned long i = gap; i < n; ++i) {
            for (long j = static_cast<long>(i - gap); j >= 0; j -= static_cast<long>(gap)) {
                if (cancelled(cancel)) return;
                VNode** lo = &base[j];
                VNode** hi = &base[static_cast<unsigned long>(j) + gap];
                if (cmp(lo, hi) <= 0) break;
                VNode* t = *lo;
                *lo = *hi;
                *hi = t;
            }
        }
    }
}

void vn_bubble(VNode** base, unsigned long n, unsigned long, vn_cmp_fn cmp, long* cancel) {
    if (!base || !cmp || n < 2) return;
    for (unsigned long k = n - 1; k >= 1; --k) {
        for (unsigned long j = 0; j < k; ++j) {
            if (cancelled(cancel)) return;
            if (cmp(&base[j], &base[j + 1]) > 0) {
                VNode* t = base[j];
                base[j] = base[j + 1];
                base[j + 1] = t;
            }
        }
    }
}

int vn_sort_by_ex(VNode** list, int n, const char* keys, long* cancel) {
    if (!keys || !*keys) keys = "T";
    if (keys[0] == 'U' || n < 2 || !list) return 0;
    const unsigned long count = static_cast<unsigned long>(n);
    // The orders of vn_qsort and vn_bubble, in time that grows as n log n (a server or another
    // user chooses how many nodes a listing holds and how they come); without the memory for
    // that, the passes themselves.
    // All the memory is taken before the list is touched.
    const vn_cmp_fn first = comparison_of(keys[0]);
    std::vector<VNode*> cls, buf;
    try {
        cls.reserve(count);
        buf.reserve(count);
    } catch (const std::bad_alloc&) {
        if (first) vn_qsort(list, count, sizeof(VNode*), first, cancel);
        for (const char* k = keys + 1; *k; ++k)
            if (vn_cmp_fn next = comparison_of(*k)) vn_bubble(list, count, sizeof(VNode*), next, cancel);
        return 0;
    }
    if (first) shell_order(list, count, first, cancel, cls, buf);
    for (const char* k = keys + 1; *k; ++k)
        if (vn_cmp_fn next = comparison_of(*k)) merge_sort(list, count, next, cancel, buf);
    return 0;
}

int vn_sort_by(VNode** list, int n, const char* keys) { return vn_sort_by_ex(list, n, keys, nullptr); }

}  // extern "C"
