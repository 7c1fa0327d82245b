// Reader-writer locks: private, mmap-shared, System V shared memory and System V semaphores
// (thread-safe builds).
#if ZELTO_THREAD_SAFE

#include "xrwlock.h"

#include "foundation/runtime/xrwlock_guard.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>

extern "C" {
// Each successful init of kind 2 or 3 overwrites these, so they hold the most recent id.
int xrw_shmid = -1;
int xrw_semid = -1;
}

namespace {

// Every semaphore change is undone by the kernel when its process dies, so a killed holder
// releases its hold.
int sem_apply(int semid, struct sembuf* ops, size_t n) {
    // Retries when a signal interrupts a wait. Any other failure gives 1, with errno left from
    // semop.
    int r;
    do r = semop(semid, ops, n);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : 1;
}

// Attribute for locks placed in memory that several processes share.
class SharedAttr {
public:
    SharedAttr() {
        pthread_rwlockattr_init(&attr_);
        pthread_rwlockattr_setpshared(&attr_, PTHREAD_PROCESS_SHARED);
    }
    ~SharedAttr() { pthread_rwlockattr_destroy(&attr_); }
    SharedAttr(const SharedAttr&) = delete;
    SharedAttr& operator=(const SharedAttr&) = delete;
    const pthread_rwlockattr_t* get() const { return &attr_; }

private:
    pthread_rwlockattr_t attr_;
};

// The lock is on the heap, so it lives as long as the caller's xrwlock_t needs it. On failure l is
// not written.
int init_private(xrwlock_t* l, const pthread_rwlockattr_t* attr = nullptr) {
    auto* lock = static_cast<pthread_rwlock_t*>(std::calloc(1, sizeof(pthread_rwlock_t)));
    if (!lock) return ENOMEM;
    const int r = pthread_rwlock_init(lock, attr);
    if (r != 0) {
        std::free(lock);
        return r;
    }
    l->lock = lock;
    return 0;
}

// An anonymous shared mapping is shared only with processes forked after this call. A failed mmap
// gives 100; otherwise the result is pthread's error.
int init_mapped(xrwlock_t* l) {
    const SharedAttr attr;
    void* p = mmap(nullptr, sizeof(pthread_rwlock_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 100;
    auto* lock = static_cast<pthread_rwlock_t*>(p);
    const int r = pthread_rwlock_init(lock, attr.get());
    if (r != 0) {
        munmap(p, sizeof(pthread_rwlock_t));
        return r;
    }
    l->lock = lock;
    return 0;
}

// Every process naming the same existing file gets the same key, with project id 123. Only the
// process that created the segment initialises the lock; all others attach to it as it is.
// Results: 100 for ftok, 101 for shmget, 102 for shmat, otherwise pthread's error.
int init_shm(xrwlock_t* l, const char* name) {
    const key_t key = ftok(name, 123);
    if (key == static_cast<key_t>(-1)) return 100;
    const size_t size = sizeof(pthread_rwlock_t);
    bool created = false;
    int id = shmget(key, size, 0);
    if (id < 0) {
        id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // Created by another process in between, or a segment of another size that
            // belongs to someone else: it is used when it fits and never removed.
            id = shmget(key, size, 0);
        }
    }
    if (id < 0) return 101;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) return 102;
    auto* lock = static_cast<pthread_rwlock_t*>(p);
    if (created) {
        const SharedAttr attr;
        const int r = pthread_rwlock_init(lock, attr.get());
        if (r != 0) {
            shmdt(p);
            return r;
        }
    }
    l->lock = lock;
    l->shmid = id;
    l->created = created ? 1 : 0;
    xrw_shmid = id;
    return 0;
}

// Two semaphores, one per set: 0 counts writers and 1 counts readers. Opening falls back to
// creating the set; it is not exclusive, so any process may create it. Results are 100 for ftok
// and 101 for semget.
int init_sem(xrwlock_t* l, const char* name) {
    const key_t key = ftok(name, 111);
    if (key == static_cast<key_t>(-1)) return 100;
    int id = semget(key, 2, 0);
    if (id < 0) id = semget(key, 2, IPC_CREAT | 0666);  // new semaphores start at 0
    if (id < 0) return 101;
    l->semid = id;
    xrw_semid = id;
    return 0;
}

// Valid only for kinds 0 to 2, where lock was set at init.
pthread_rwlock_t* rw(xrwlock_t* l) { return static_cast<pthread_rwlock_t*>(l->lock); }

}  // namespace

extern "C" {

// Any other kind leaves l unset except kind, and every later call on that lock returns 0 without
// locking.
int xrwlock_init(xrwlock_t* l, int kind, const char* name) {
    l->kind = kind;
    switch (kind) {
    case 0:
        return init_private(l);
    case 1:
        return init_mapped(l);
    case 2:
        l->shmid = -1;
        l->created = 0;
        return init_shm(l, name);
    case 3:
        l->semid = -1;
        return init_sem(l, name);
    default:
        return 0;
    }
}

int xrwlock_rdlock(xrwlock_t* l) {
    if (l->kind >= 0 && l->kind <= 2) return pthread_rwlock_rdlock(rw(l));
    if (l->kind != 3) return 0;
    // Wait until no writer holds or waits, then count one reader.
    struct sembuf ops[2] = {{0, 0, SEM_UNDO}, {1, 1, SEM_UNDO}};
    // semop applies both operations together or not at all. So a reader is counted only at a
    // moment when semaphore 0 is zero.
    return sem_apply(l->semid, ops, 2);
}

// While the writer waits, none of the three operations is applied, so a waiting writer is not
// counted in semaphore 0.
int xrwlock_wrlock(xrwlock_t* l) {
    if (l->kind >= 0 && l->kind <= 2) return pthread_rwlock_wrlock(rw(l));
    if (l->kind != 3) return 0;
    // One atomic step: no writer, count this writer, no reader.
    struct sembuf ops[3] = {{0, 0, SEM_UNDO}, {0, 1, SEM_UNDO}, {1, 0, SEM_UNDO}};
    return sem_apply(l->semid, ops, 3);
}

// For kind 3, which must match the hold actually taken: 0 releases a read and 1 releases a write.
// Any other value returns 0 and releases nothing.
int xrwlock_unlock(xrwlock_t* l, int which) {
    if (l->kind >= 0 && l->kind <= 2) return pthread_rwlock_unlock(rw(l));
    if (l->kind != 3) return 0;
    if (which != 0 && which != 1) return 0;
    // which 0 decrements semaphore 1, the reader count; which 1 decrements semaphore 0, the writer
    // count.
    struct sembuf op = {static_cast<unsigned short>(which == 0 ? 1 : 0), -1, SEM_UNDO};
    return sem_apply(l->semid, &op, 1);
}

int xrwlock_urlock(xrwlock_t* l) { return xrwlock_unlock(l, 0); }
int xrwlock_uwlock(xrwlock_t* l) { return xrwlock_unlock(l, 1); }

// For kinds 2 and 3 it returns 0 without touching the segment or the semaphore set, which stay in
// the system.
int xrwlock_destroy(xrwlock_t* l) {
    if (l->kind == 0 || l->kind == 1) return pthread_rwlock_destroy(rw(l));
    return 0;
}

}  // extern "C"

namespace zelto {

// kind is set before init_private so that rw() and the lock calls treat this as a private pthread
// lock.
int xrwlock_init_writer_first(xrwlock_t* l) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP is a glibc extension.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    l->kind = 0;
    const int r = init_private(l, &attr);
    // Destroying the attribute does not affect the lock already initialised with it.
    pthread_rwlockattr_destroy(&attr);
    return r;
}

}  // namespace zelto

#endif  // ZELTO_THREAD_SAFE
