/*
 * Tests the xrwlock reader-writer lock in the kinds chosen at xrwlock_init. Kind 0 works between
 * threads, kind 1 lives in memory a forked child shares, and kinds 2 and 3 use a System V
 * shared-memory segment and semaphore set keyed by ftok of a file path. Kinds above 3 do nothing.
 * A shared helper has a child process hold the write lock while a thread here tries to read. The
 * critical-section wrappers are also covered, and the whole file is built only when
 * ZELTO_THREAD_SAFE is non-zero.
 */
#if ZELTO_THREAD_SAFE

#include "xrwlock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "critical_section.h"
#include "support/env/scratch_dir.h"

using zelto::test::ScratchDir;

namespace {

// A lock whose System V objects (made from a private ftok path) are removed at the end.
class IpcLock {
public:
    // The result of xrwlock_init is kept in rc so each test can assert on it, including the error
    // codes 100 and 101.
    IpcLock(int kind, const std::string& name) {
        rc = xrwlock_init(&l, kind, name.c_str());
    }
    ~IpcLock() {
        // The segment is always detached but removed only if this lock created it, so a second
        // attachment to an existing segment, such as again below, leaves it for its owner.
        if (l.kind == 2 && l.shmid >= 0) {
            shmdt(l.lock);
            if (l.created) shmctl(l.shmid, IPC_RMID, nullptr);
        }
        if (l.kind == 3 && l.semid >= 0) semctl(l.semid, 0, IPC_RMID);
    }
    IpcLock(const IpcLock&) = delete;
    IpcLock& operator=(const IpcLock&) = delete;
    xrwlock_t l{};
    int rc = -1;
};

// ftok needs an existing file, so an empty one is created in the scratch folder.
std::string ftok_path(const ScratchDir& d, const char* name) {
    const std::string p = d / name;
    FILE* f = fopen(p.c_str(), "w");
    if (f) fclose(f);
    return p;
}

// Polls every 5 ms for about ms milliseconds, then checks once more; 200 gives 40 polls.
bool wait_for(const std::atomic<bool>& flag, int ms) {
    for (int i = 0; i < ms / 5; ++i) {
        if (flag) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return flag;
}

// A child process takes the write lock; a reader of this process stays out until the child
// releases it (by message, or by dying when kill is set).
void reader_waits_for_writer_process(xrwlock_t* l, bool kill_holder) {
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c = 0;
        if (xrwlock_wrlock(l) != 0) _exit(1);
        if (write(toParent[1], "w", 1) != 1) _exit(2);
        if (read(toChild[0], &c, 1) != 1) _exit(3);
        xrwlock_uwlock(l);
        _exit(0);
    }
    char c = 0;
    // Waiting for the child's byte ensures the write lock is held before the reader thread starts.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    std::atomic<bool> got{false};
    std::thread reader([&] {
        if (xrwlock_rdlock(l) == 0) got = true;
    });
    // If the reader stays out for 200 ms, it is taken to be blocked.
    EXPECT_FALSE(wait_for(got, 200)) << "reader entered while a writer held the lock";
    if (kill_holder)
        kill(pid, SIGKILL);
    else
        EXPECT_EQ(write(toChild[1], "u", 1), 1);
    // Either release path, a message or the child's death, must let the reader in.
    EXPECT_TRUE(wait_for(got, 60000));
    reader.join();
    // The read hold taken by the reader thread is released here by the main thread.
    EXPECT_EQ(xrwlock_urlock(l), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(Xrwlock, PrivateKindBetweenThreads) {
    xrwlock_t l;
    ASSERT_EQ(xrwlock_init(&l, 0, nullptr), 0);
    ASSERT_EQ(xrwlock_rdlock(&l), 0);
    ASSERT_EQ(xrwlock_rdlock(&l), 0);  // readers share
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        xrwlock_wrlock(&l);
        wrote = true;
        xrwlock_uwlock(&l);
    });
    EXPECT_FALSE(wait_for(wrote, 100));
    EXPECT_EQ(xrwlock_urlock(&l), 0);
    EXPECT_EQ(xrwlock_urlock(&l), 0);
    EXPECT_TRUE(wait_for(wrote, 60000));
    writer.join();
    EXPECT_EQ(xrwlock_destroy(&l), 0);
    // The test frees the lock memory itself after destroy.
    free(l.lock);
}

TEST(Xrwlock, MappedKindSharedWithChild) {
    xrwlock_t l;
    ASSERT_EQ(xrwlock_init(&l, 1, nullptr), 0);
    reader_waits_for_writer_process(&l, false);
    EXPECT_EQ(xrwlock_destroy(&l), 0);
}

TEST(Xrwlock, SharedMemoryKindKeepsItsOwnSegment) {
    ScratchDir d;
    IpcLock a(2, ftok_path(d, "a"));
    IpcLock b(2, ftok_path(d, "b"));
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    // Each name makes its own segment, and the global xrw_shmid follows the most recent lock.
    ASSERT_TRUE(a.l.created && b.l.created);
    EXPECT_NE(a.l.shmid, b.l.shmid);  // the second lock does not redirect the first
    EXPECT_EQ(xrw_shmid, b.l.shmid);
    reader_waits_for_writer_process(&a.l, false);

    // A second attachment of the same name finds the same segment and does not re-create it.
    IpcLock again(2, d / "a");
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(again.l.shmid, a.l.shmid);
    EXPECT_EQ(again.l.created, 0);
}

TEST(Xrwlock, SharedMemoryKindLeavesForeignSegmentAlone) {
    ScratchDir d;
    const std::string name = ftok_path(d, "foreign");
    // A segment made first under ftok(name, 123) makes init fail with 101 and leave that segment
    // in place; a path that does not exist fails with 100.
    const key_t key = ftok(name.c_str(), 123);
    ASSERT_NE(key, -1);
    const int foreign = shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    IpcLock l(2, name);
    EXPECT_EQ(l.rc, 101);
    struct shmid_ds ds;
    EXPECT_EQ(shmctl(foreign, IPC_STAT, &ds), 0);  // still there
    shmctl(foreign, IPC_RMID, nullptr);
    EXPECT_EQ(IpcLock(2, d / "no-such-file").rc, 100);
}

TEST(Xrwlock, SemaphoreKindAcrossProcesses) {
    ScratchDir d;
    IpcLock l(3, ftok_path(d, "sem"));
    ASSERT_EQ(l.rc, 0);
    ASSERT_GE(l.l.semid, 0);
    EXPECT_EQ(xrw_semid, l.l.semid);
    reader_waits_for_writer_process(&l.l, false);
    // A holder that is killed releases its hold.
    reader_waits_for_writer_process(&l.l, true);
    // After both release paths, including a killed holder, both semaphores read 0.
    EXPECT_EQ(semctl(l.l.semid, 0, GETVAL), 0);
    EXPECT_EQ(semctl(l.l.semid, 1, GETVAL), 0);

    // An unlock with another "which" changes nothing.
    ASSERT_EQ(xrwlock_rdlock(&l.l), 0);
    // An unlock with which 2 returns 0 yet leaves semaphore 1 at 1, the read hold just taken.
    EXPECT_EQ(xrwlock_unlock(&l.l, 2), 0);
    EXPECT_EQ(semctl(l.l.semid, 1, GETVAL), 1);
    EXPECT_EQ(xrwlock_urlock(&l.l), 0);
    EXPECT_EQ(xrwlock_destroy(&l.l), 0);
    EXPECT_EQ(IpcLock(3, d / "no-such-file").rc, 100);
}

TEST(Xrwlock, KindAboveThreeDoesNothing) {
    xrwlock_t l;
    l.lock = &l;
    // For kind 5, init returns 0, records the kind and leaves the lock pointer untouched; the lock
    // call and destroy also return 0.
    EXPECT_EQ(xrwlock_init(&l, 5, nullptr), 0);
    EXPECT_EQ(l.kind, 5);
    EXPECT_EQ(l.lock, &l);
    EXPECT_EQ(xrwlock_rdlock(&l), 0);
    EXPECT_EQ(xrwlock_destroy(&l), 0);
}

TEST(CriticalSection, MutualExclusion) {
    pthread_mutex_t cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    std::thread ts[4];
    for (auto& t : ts)
        t = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // Reading and writing the counter in two steps would lose increments without
                // exclusion; 4 threads times 20000 gives 80000.
                const long v = counter;
                counter = v + 1;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

}  // namespace

#endif  // ZELTO_THREAD_SAFE
