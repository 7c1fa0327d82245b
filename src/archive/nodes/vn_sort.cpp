// Sorting of node listings by key letters; the local and the remote stores share it.
#include <cstdint>
#include <cstring>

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
    if (vn_cmp_fn first = comparison_of(keys[0])) vn_qsort(list, count, sizeof(VNode*), first, cancel);
    for (const char* k = keys + 1; *k; ++k)
        if (vn_cmp_fn next = comparison_of(*k)) vn_bubble(list, count, sizeof(VNode*), next, cancel);
    return 0;
}

int vn_sort_by(VNode** list, int n, const char* keys) { return vn_sort_by_ex(list, n, keys, nullptr); }

}  // extern "C"
