/* Registry of open handles: a singly linked list of untyped pointers in insertion order.
 * A handle is valid exactly while its pointer is registered. The list never owns the items.
 *
 * Every operation takes the list's own (recursive) lock, because an abort call may reach a
 * registry from another thread. Callers that must validate a handle and then use it without
 * a close slipping in between hold the lock themselves across both steps, e.g.
 *     std::lock_guard<THList> hold(registry);
 *     if (!registry.exist(h)) return ...;
 * (THList is BasicLockable for that purpose.) */
#ifndef ZELTO_HLIST_H
#define ZELTO_HLIST_H

#ifdef __cplusplus

#include <mutex>

struct THListCell {
    void* item;
    THListCell* next;
};

class THList {
public:
    THListCell* head = nullptr;
    int count = 0;

    THList() = default;
    ~THList();
    THList(const THList&) = delete;
    THList& operator=(const THList&) = delete;

    /* Appends item at the tail: 0 ok; 1 (list was empty) or 2 (list was not empty) when the
     * cell cannot be allocated, the list then being unchanged. */
    int add(void* item);
    /* Unlinks the first cell holding item: 0 ok, 1 when none holds it. */
    int del(void* item);
    /* 1 when some cell holds exactly this pointer (identity, never dereferenced), else 0. */
    int exist(void* item);

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

#endif /* __cplusplus */

#endif
