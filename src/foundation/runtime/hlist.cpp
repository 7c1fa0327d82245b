// Handle registry: pointer list guarded by its own recursive lock.
#include "hlist.h"

#include <cstdlib>

// Frees only the cells, not the items they point to. No lock is taken here, so no other thread may
// use the list while it is being destroyed.
THList::~THList() {
    THListCell* c = head;
    while (c) {
        THListCell* next = c->next;
        std::free(c);
        c = next;
    }
    head = nullptr;
    count = 0;
}

int THList::add(void* item) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Cells are plain zero-filled records; calloc keeps allocation failure a result code.
    auto* cell = static_cast<THListCell*>(std::calloc(1, sizeof(THListCell)));
    // On failure the list is unchanged. The result is 2 when the list already had cells and 1 when
    // it was empty.
    if (!cell) return head ? 2 : 1;
    cell->item = item;
    // Appends at the tail so items stay in the order they were added. Each add walks the whole
    // list, and the same item may be added twice.
    THListCell** tail = &head;
    while (*tail) tail = &(*tail)->next;
    *tail = cell;
    ++count;
    return 0;
}

// Removes only the first cell holding item. The result is 1 when no cell matches.
int THList::del(void* item) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (THListCell** link = &head; *link; link = &(*link)->next) {
        if ((*link)->item == item) {
            THListCell* gone = *link;
            *link = gone->next;
            std::free(gone);
            --count;
            return 0;
        }
    }
    return 1;
}

int THList::exist(void* item) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (THListCell* c = head; c; c = c->next)
        if (c->item == item) return 1;
    return 0;
}
