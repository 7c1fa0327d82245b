// File-status summary and node allocation shared by the node stores.
#include "vnodes.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

extern "C" {

// stat follows symbolic links, so the fields describe the target. On a null argument or a failed
// stat the result is -1 and st is not written.
int vStat64(const char* path, _vStat64* st) {
    struct stat s;
    if (!path || !st || stat(path, &s) != 0) return -1;
    st->mode = s.st_mode;
    st->nlink = s.st_nlink;
    st->size = static_cast<uint64_t>(s.st_size);
    st->ctime = static_cast<uint64_t>(s.st_ctim.tv_sec);
    st->ctimeNsec = static_cast<uint32_t>(s.st_ctim.tv_nsec);
    st->mtime = static_cast<uint64_t>(s.st_mtim.tv_sec);
    st->mtimeNsec = static_cast<uint32_t>(s.st_mtim.tv_nsec);
    st->atime = static_cast<uint64_t>(s.st_atim.tv_sec);
    st->atimeNsec = static_cast<uint32_t>(s.st_atim.tv_nsec);
    return 0;
}

// Zero-filled, so every pointer field starts null and vnode_free is valid on any node it returns.
// A null name leaves name null. A failed copy of name frees the node and returns nullptr.
VNode* vnode_new(const char* name) {
    auto* n = static_cast<VNode*>(std::calloc(1, sizeof(VNode)));
    if (!n) return nullptr;
    if (name) {
        n->name = strdup(name);
        if (!n->name) {
            std::free(n);
            return nullptr;
        }
    }
    return n;
}

// free ignores null, so fields that were never filled are fine.
void vnode_free(VNode* node) {
    if (!node) return;
    std::free(node->name);
    std::free(node->owner);
    std::free(node->group);
    std::free(node->reserved);
    std::free(node);
}

}  // extern "C"

// Frees the first count nodes and then the array. The reset means a second call does nothing.
void TVNodes::freeListing() {
    if (list) {
        for (int i = 0; i < count; ++i) vnode_free(list[i]);
        std::free(list);
    }
    list = nullptr;
    count = 0;
}
