// The shared certificate cache in System V shared memory: creation, attachment, the
// semaphore lock and the copies in and out of the segment. Records are laid out and read in
// cert_cache_record.cpp, never under the lock.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "cert_cache.h"
#include "net/store/cert_cache_record.h"
#include "net/store/cert_cache_shift_hook.h"
#include "net/store/cert_cache_wait.h"

int csemid = -1;
int cshmid = -1;
char* csh_ptr = nullptr;
unsigned short csemb[2] = {0, 0};

namespace {

using namespace zelto::cert_cache;

// Whether csh_ptr was attached with write access; a read-only attachment refuses additions.
bool g_writable = false;

#if ZELTO_THREAD_SAFE
// Guards the attachment and the copies through csh_ptr for callers of the C functions that
// do not go through TKeysList. A thread waits for it no longer than its lock deadline.
pthread_mutex_t g_attach_mutex = PTHREAD_MUTEX_INITIALIZER;
class AttachGuard {
public:
    explicit AttachGuard(pthread_mutex_t& m) : mutex_(m), held_(lock_by_deadline(&m)) {}
    ~AttachGuard() {
        if (held_) pthread_mutex_unlock(&mutex_);
    }
    AttachGuard(const AttachGuard&) = delete;
    AttachGuard& operator=(const AttachGuard&) = delete;
    bool held() const { return held_; }

private:
    pthread_mutex_t& mutex_;
    bool held_;
};
#else
struct AttachGuard {
    explicit AttachGuard(int) {}
    bool held() const { return true; }
};
int g_attach_mutex = 0;
#endif

union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

std::atomic<ShiftHook> g_shift_hook{nullptr};

void at_shift(ShiftStep step) {
    if (const ShiftHook hook = g_shift_hook.load()) hook(step);
}

thread_local int t_lock_wait = kDefaultLockWaitSeconds;
// The lock deadline of the outermost cache call in force on this thread.
thread_local bool t_deadline_set = false;
thread_local std::chrono::steady_clock::time_point t_deadline;

// Performs the operations as one atomic step, waiting for them at most until the thread's
// lock deadline (signals do not extend it); false when the wait ran out or the set is gone.
bool semop_within(int semid, struct sembuf* ops, size_t n) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = LockDeadline::current();
    for (;;) {
        const long long left =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000000000);
        ts.tv_nsec = static_cast<long>(left % 1000000000);
        if (semtimedop(semid, ops, n, &ts) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Semaphore 0 taken (wait for 0, add 1) within the lock wait and released (subtract 1),
// both undone if this process dies holding it. The release never waits: a value reset
// under the holder by another process must not stop it.
class SegmentLock {
public:
    explicit SegmentLock(int semid) : semid_(semid) {
        struct sembuf take[2] = {{0, 0, SEM_UNDO}, {0, 1, SEM_UNDO}};
        held_ = semop_within(semid, take, 2);
    }
    ~SegmentLock() {
        if (held_) cmysemop1(semid_, 0, -1, SEM_UNDO | IPC_NOWAIT);
    }
    SegmentLock(const SegmentLock&) = delete;
    SegmentLock& operator=(const SegmentLock&) = delete;
    bool held() const { return held_; }

private:
    int semid_;
    bool held_;
};

void detach() {
    if (csh_ptr) shmdt(csh_ptr);
    csh_ptr = nullptr;
    g_writable = false;
}

// Attachment on first use. An addition needs write permission; a lookup by a process that
// may not write attaches read-only.
int attach(bool for_write) {
    if (csh_ptr) return for_write && !g_writable ? CERT_CACHE_READ_ONLY : CERT_CACHE_OK;
    const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
    if (semid < 0) return CERT_CACHE_NO_SEMAPHORE;
    const int shmid = shmget(CERT_CACHE_SHM_KEY, 0, 0);
    if (shmid < 0) return CERT_CACHE_NO_SEGMENT;
    // Segments of another size under the key are not ours to read.
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < CERT_CACHE_SHM_SIZE) return CERT_CACHE_ATTACH;
    const bool writable = cshm_right_write(shmid) == 0;
    if (for_write && !writable) return CERT_CACHE_READ_ONLY;
    void* p = shmat(shmid, nullptr, writable ? 0 : SHM_RDONLY);
    if (p == reinterpret_cast<void*>(-1) && writable && !for_write) p = shmat(shmid, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void*>(-1)) return CERT_CACHE_ATTACH;
    csemid = semid;
    cshmid = shmid;
    csh_ptr = static_cast<char*>(p);
    g_writable = writable;
    return CERT_CACHE_OK;
}

// Puts a record in front of those in the segment: the old contents move down by its length
// inside the segment, one copy under the lock, and their tail falls off the end.
//
// A writer may die at any instruction of this (killed), and the lock's undo then hands the
// segment on as the copies left it: part of the records moved, or the new record half
// written, where a walk would read the head of one record with the tail of another. So the
// first serial length is set to 0 before anything moves, which ends every walk at offset 0
// (every build reads the segment as empty), and the new record's serial length is written
// last, in one store, once the record and everything behind it is whole. What a dead writer
// left behind that 0 is never read: later additions keep it, moved down, as the end of their
// records, until it falls off the end of the segment.
void put_at_head(uint8_t* seg, const std::vector<uint8_t>& rec) {
    uint32_t* const first_len = reinterpret_cast<uint32_t*>(seg);
    const uint32_t old_first_len = __atomic_load_n(first_len, __ATOMIC_RELAXED);
    __atomic_store_n(first_len, 0, __ATOMIC_RELAXED);
    // The stores stay in this order, as the compiler and the processor could otherwise
    // reorder them.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memmove(seg + rec.size(), seg, CERT_CACHE_SHM_SIZE - rec.size());
    std::memcpy(seg + rec.size(), &old_first_len, sizeof old_first_len);
    std::memcpy(seg + sizeof(uint32_t), rec.data() + sizeof(uint32_t), rec.size() - sizeof(uint32_t));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint32_t new_first_len;
    std::memcpy(&new_first_len, rec.data(), sizeof new_first_len);
    __atomic_store_n(first_len, new_first_len, __ATOMIC_RELAXED);
}

int check_len(int n) { return n >= 0 ? CERT_CACHE_OK : CERT_CACHE_TOO_LARGE; }

// Runs the body of a C function: what it may throw ends as a result code.
template <typename Body>
int guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return CERT_CACHE_NO_MEMORY;
    } catch (const std::system_error&) {
        return CERT_CACHE_LOCK;  // the process's mutex refused
    }
}

// InitCertCache: the cache created afresh unless a live owner holds it.
int init_cache() {
    const LockDeadline call;
    AttachGuard guard(g_attach_mutex);
    if (!guard.held()) return CERT_CACHE_LOCK;
    const int old_sem = semget(CERT_CACHE_SEM_KEY, 0, 0);
    if (old_sem >= 0) {
        // A live owner keeps its marker on semaphore 1 until it exits.
        if (cmysemop1(old_sem, 1, 0, IPC_NOWAIT) != 0) return CERT_CACHE_NO_SEMAPHORE;
        const int old_shm = shmget(CERT_CACHE_SHM_KEY, 0, 0);
        if (old_shm >= 0) shmctl(old_shm, IPC_RMID, nullptr);
        semctl(old_sem, 0, IPC_RMID);
    }
    detach();
    const int semid = semget(CERT_CACHE_SEM_KEY, 2, IPC_CREAT | 0664);
    if (semid < 0) return CERT_CACHE_NO_SEGMENT;
    const int shmid = shmget(CERT_CACHE_SHM_KEY, CERT_CACHE_SHM_SIZE, IPC_CREAT | 0664);
    if (shmid < 0) {
        semctl(semid, 0, IPC_RMID);
        return CERT_CACHE_ATTACH;
    }
    void* p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        semctl(semid, 0, IPC_RMID);
        return CERT_CACHE_NEW_ATTACH;
    }
    csemid = semid;
    cshmid = shmid;
    csh_ptr = static_cast<char*>(p);
    g_writable = true;

    semun_arg arg;
    arg.array = csemb;
    semctl(semid, 0, SETALL, arg);
    {
        SegmentLock lock(semid);
        if (!lock.held()) return CERT_CACHE_LOCK;
        std::memset(csh_ptr, 0, CERT_CACHE_SHM_SIZE);
    }
    // The owner marker, undone when this process ends; taken by another process meanwhile,
    // the cache has another live owner.
    struct sembuf mark[2] = {{1, 0, 0}, {1, 1, SEM_UNDO}};
    return semop_within(semid, mark, 2) ? CERT_CACHE_OK : CERT_CACHE_NO_SEMAPHORE;
}

}  // namespace

namespace zelto::cert_cache {

void set_shift_hook(ShiftHook hook) { g_shift_hook.store(hook); }

LockWaitScope::LockWaitScope(int seconds) : previous_(t_lock_wait) {
    if (seconds > 0) t_lock_wait = seconds;
}

LockWaitScope::~LockWaitScope() { t_lock_wait = previous_; }

LockDeadline::LockDeadline() : outermost_(!t_deadline_set) {
    if (!outermost_) return;
    t_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(t_lock_wait);
    t_deadline_set = true;
}

LockDeadline::~LockDeadline() {
    if (outermost_) t_deadline_set = false;
}

std::chrono::steady_clock::time_point LockDeadline::current() {
    return t_deadline_set ? t_deadline : std::chrono::steady_clock::now() + std::chrono::seconds(t_lock_wait);
}

// The wait is given as a moment of the wall clock, the form every thread checker knows; it
// is taken from the steady deadline just before the wait.
bool lock_by_deadline(pthread_mutex_t* m) {
    const auto left = LockDeadline::current() - std::chrono::steady_clock::now();
    const long long ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    const long long sum = at.tv_nsec + ns % 1000000000;
    at.tv_sec += static_cast<time_t>(ns / 1000000000 + sum / 1000000000);
    at.tv_nsec = static_cast<long>(sum % 1000000000);
    int rc;
    // A signal does not end the wait early; the deadline stays the same.
    while ((rc = pthread_mutex_timedlock(m, &at)) == EINTR) {
    }
    return rc == 0;
}

}  // namespace zelto::cert_cache

extern "C" {

int cmysemop1(int semid, short num, short op, short flags) {
    struct sembuf b = {static_cast<unsigned short>(num), op, flags};
    int r;
    do r = semop(semid, &b, 1);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : 1;
}

int cmysemop2(int semid, short num, short op1, short flags1, short op2, short flags2) {
    struct sembuf b[2] = {{static_cast<unsigned short>(num), op1, flags1},
                          {static_cast<unsigned short>(num), op2, flags2}};
    int r;
    do r = semop(semid, b, 2);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : 1;
}

int cshm_right_write(int shmid) {
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0) return 1;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid == ds.shm_perm.uid || uid == ds.shm_perm.cuid) return (ds.shm_perm.mode & 0200) ? 0 : 2;
    if (gid == ds.shm_perm.gid || gid == ds.shm_perm.cgid) return (ds.shm_perm.mode & 0020) ? 0 : 3;
    return (ds.shm_perm.mode & 0002) ? 0 : 4;
}

int InitCertCache(void) { return guarded(init_cache); }

// Nothing to report: a mutex that refuses, or is not had by the lock deadline, leaves the
// cache as it is.
void DelCertCache(void) {
    try {
        const LockDeadline call;
        AttachGuard guard(g_attach_mutex);
        if (!guard.held() || !csh_ptr) return;
        detach();
        shmctl(cshmid, IPC_RMID, nullptr);
        semctl(csemid, 0, IPC_RMID);
    } catch (...) {
    }
}

int AddCertNode(unsigned char* serial, int serialLen, char* dn, char* keyOid, unsigned char* pubKey, int pubKeyLen,
                unsigned char* cert, int certLen, unsigned long certTime) {
    return guarded([&] {
        const LockDeadline call;
        AttachGuard guard(g_attach_mutex);
        if (!guard.held()) return CERT_CACHE_LOCK;
        int rc = attach(true);
        if (rc != CERT_CACHE_OK) return rc;
        if ((rc = check_len(serialLen)) || (rc = check_len(pubKeyLen)) || (rc = check_len(certLen))) return rc;

        RecordItems items;
        items.serial = serial;
        items.serial_len = static_cast<size_t>(serialLen);
        items.dn = dn;
        items.key_oid = keyOid;
        items.pub_key = pubKey;
        items.pub_key_len = static_cast<size_t>(pubKeyLen);
        items.cert = cert;
        items.cert_len = static_cast<size_t>(certLen);
        std::vector<uint8_t> rec;
        if (!build_record(items, static_cast<uint64_t>(now()), certTime, rec)) return CERT_CACHE_TOO_LARGE;

        SegmentLock lock(csemid);
        if (!lock.held()) return CERT_CACHE_LOCK;
        at_shift(ShiftStep::Before);
        put_at_head(reinterpret_cast<uint8_t*>(csh_ptr), rec);
        at_shift(ShiftStep::After);
        return CERT_CACHE_OK;
    });
}

int GetCertNodeBy(int by, int maxAge, unsigned char* key, int keyLen, char* dn, char* keyOid, KEYSLIST* out) {
    return guarded([&] {
        const LockDeadline call;
        std::unique_ptr<uint8_t[]> copy(new uint8_t[CERT_CACHE_SHM_SIZE]);
        {
            AttachGuard guard(g_attach_mutex);
            if (!guard.held()) return CERT_CACHE_LOCK;
            const int rc = attach(false);
            if (rc != CERT_CACHE_OK) return rc;
            SegmentLock lock(csemid);
            if (!lock.held()) return CERT_CACHE_LOCK;
            cmymemcpy(copy.get(), csh_ptr, CERT_CACHE_SHM_SIZE);
        }
        Query q;
        q.by = by;
        q.max_age = static_cast<uint32_t>(maxAge);
        q.key = keyLen >= 0 ? key : nullptr;  // a negative length matches nothing
        q.key_len = keyLen >= 0 ? static_cast<size_t>(keyLen) : 0;
        q.dn = dn;
        q.key_oid = keyOid;
        return find_record(copy.get(), CERT_CACHE_SHM_SIZE, q, static_cast<uint64_t>(now()), out);
    });
}

}  // extern "C"
