// Writers of the shared certificate cache that die in the middle of an addition. A writer
// child adds records with unique serials in a loop; the parent stops it at random moments
// until it finds it holding the cache lock, and kills it there. The parent then looks every
// serial up: each answer is absent or exactly the record that serial was added with, never
// parts of two records. A writer killed just before its move, or just after it, leaves every
// record before served, and the new one too once its move is done. Writers that exit normally
// leave every record they added served.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "net/store/cert_cache_shift_hook.h"
#include "net/store/cert_cache_wait.h"
#include "support/env/ipc_isolation.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Everything a record holds follows from its number, so a lookup can tell a whole record
// from a mixed one. All records have one length (3128 bytes), so the bytes an interrupted
// move leaves in a record's place are the same parts of its neighbour, times included, and a
// walk that trusts them serves one record's head with another's tail. The segment holds at
// most 86 such records: only the newest kWindow serials can still be in it.
constexpr uint32_t kWindow = 0x42000 / 3128 + 1;

struct Record {
    explicit Record(uint32_t id)
        : serial{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16), 0x5A},
          dn("C=KZ;O=Org;CN=Writer" + std::to_string(1000000 + id)),
          key(8),
          cert(3000) {
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(id * 13 + i);
        for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(id * 31 + i * 7);
    }
    Bytes serial;
    std::string dn;
    std::string oid = "1.2.398.3.10.1.4";
    Bytes key;
    Bytes cert;
};

int add(const Record& r) {
    return AddCertNode(const_cast<uint8_t*>(r.serial.data()), static_cast<int>(r.serial.size()),
                       const_cast<char*>(r.dn.c_str()), const_cast<char*>(r.oid.c_str()),
                       const_cast<uint8_t*>(r.key.data()), static_cast<int>(r.key.size()),
                       const_cast<uint8_t*>(r.cert.data()), static_cast<int>(r.cert.size()), 1);
}

// How the lookups of serials from .. to-1 came out.
struct Tally {
    int whole = 0;
    int absent = 0;
    int mixed = 0;
};

Tally look_up(uint32_t from, uint32_t to) {
    Tally t;
    std::unique_ptr<KEYSLIST> out(new KEYSLIST());
    for (uint32_t id = from; id < to; ++id) {
        const Record r(id);
        const int rc = GetCertNodeBy(CERT_CACHE_BY_SERIAL, 3600, const_cast<uint8_t*>(r.serial.data()),
                                     static_cast<int>(r.serial.size()), nullptr, nullptr, out.get());
        if (rc == CERT_CACHE_NOT_FOUND) {
            ++t.absent;
            continue;
        }
        EXPECT_EQ(rc, CERT_CACHE_OK) << id;
        const bool whole = Bytes(out->serial, out->serial + out->serialLen) == r.serial && r.dn == out->dn &&
                           r.oid == out->keyOid && Bytes(out->pubKey, out->pubKey + out->pubKeyLen) == r.key &&
                           Bytes(out->cert, out->cert + out->certLen) == r.cert;
        ++(whole ? t.whole : t.mixed);
    }
    return t;
}

// A counter the writer child shares with the parent: the number of additions it began.
class SharedCounter {
public:
    SharedCounter()
        : mem_(mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1,
                    0)) {
        if (mem_ == MAP_FAILED) throw std::bad_alloc();
        value_ = new (mem_) std::atomic<uint32_t>(0);
    }
    ~SharedCounter() { munmap(mem_, sizeof(std::atomic<uint32_t>)); }
    SharedCounter(const SharedCounter&) = delete;
    SharedCounter& operator=(const SharedCounter&) = delete;
    std::atomic<uint32_t>& operator*() { return *value_; }

private:
    void* mem_;
    std::atomic<uint32_t>* value_;
};

// Forks a writer that adds the records first, first + 1, ... (at most `limit` of them, then
// exits 0), counting each addition before it begins.
pid_t start_writer(uint32_t first, uint32_t limit, std::atomic<uint32_t>& begun) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (uint32_t i = 0; i < limit; ++i) {
            const Record r(first + i);
            begun.store(i + 1);
            if (add(r) != CERT_CACHE_OK) _exit(3);
        }
        _exit(0);
    }
    return pid;
}

// Stops the writer at random moments until one finds it holding the cache lock, in the middle
// of an addition's copies, and kills it there. The lock's undo frees the segment as the
// copies left it. With `probe`, a lookup made while the writer is stopped there first ends
// after its wait, as with any holder that does not let go.
void kill_inside_addition(pid_t writer, std::mt19937& rng, bool probe) {
    const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
    ASSERT_GE(semid, 0);
    std::uniform_int_distribution<int> pause_us(0, 200);
    for (int tries = 0; tries < 100000; ++tries) {
        const Clock::time_point at = Clock::now() + std::chrono::microseconds(pause_us(rng));
        while (Clock::now() < at) {
        }
        ASSERT_EQ(kill(writer, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended with status " << status;
        if (semctl(semid, 0, GETVAL) == 1) {
            if (probe) {
                const zelto::cert_cache::LockWaitScope wait(1);
                const Record r(0);
                std::unique_ptr<KEYSLIST> out(new KEYSLIST());
                EXPECT_EQ(GetCertNodeBy(CERT_CACHE_BY_SERIAL, 3600, const_cast<uint8_t*>(r.serial.data()),
                                        static_cast<int>(r.serial.size()), nullptr, nullptr, out.get()),
                          CERT_CACHE_LOCK);
            }
            ASSERT_EQ(kill(writer, SIGKILL), 0);
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            return;
        }
        ASSERT_EQ(kill(writer, SIGCONT), 0);
    }
    FAIL() << "the writer was never stopped holding the lock";
}

TEST(CertCacheKilledWriter, InterruptedAdditionsLeaveNoMixedRecord) {
    ZELTO_ISOLATED_IPC([] {
        ASSERT_EQ(InitCertCache(), 0);
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        SharedCounter begun;
        uint32_t next = 0;  // serials 0 .. next-1 were (or may have been) added
        for (int round = 0; round < 30; ++round) {
            *begun = 0;
            const pid_t writer = start_writer(next, UINT32_MAX, *begun);
            ASSERT_GT(writer, 0);
            // Enough records first that an addition has whole records to move down.
            const uint32_t before = std::uniform_int_distribution<uint32_t>(30, 60)(rng);
            while ((*begun).load() <= before) {
                int status = 0;
                ASSERT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer ended with status " << status;
                sched_yield();
            }
            kill_inside_addition(writer, rng, round == 0);
            next += (*begun).load();

            // Serials older than the window were pushed off the end of the segment. A kill
            // inside the move may leave nothing readable (the design allows it); what is read
            // is whole.
            const Tally t = look_up(next > kWindow ? next - kWindow : 0, next);
            EXPECT_EQ(t.mixed, 0) << "round " << round;
        }
    });
}

// The writer child's hold at its last addition: at `g_hold_step` of it, the child tells the
// parent by a pipe byte and waits there, holding the cache lock, until it is killed.
uint32_t g_hold_at = 0;
zelto::cert_cache::ShiftStep g_hold_step = zelto::cert_cache::ShiftStep::Before;
int g_hold_pipe = -1;
uint32_t g_shifts_begun = 0;

void hold_at_step(zelto::cert_cache::ShiftStep step) {
    if (step == zelto::cert_cache::ShiftStep::Before) ++g_shifts_begun;
    if (g_shifts_begun != g_hold_at || step != g_hold_step) return;
    const char byte = 1;
    (void)!write(g_hold_pipe, &byte, 1);
    for (;;) pause();
}

TEST(CertCacheKilledWriter, AWriterKilledOutsideItsMoveLeavesEveryWholeRecord) {
    // The writer is killed at its 41st addition, just before its move or just after.
    constexpr uint32_t kAdded = 40;
    struct Row {
        const char* what;
        zelto::cert_cache::ShiftStep step;
        int whole;
        int absent;
    } const rows[] = {
        {"before the move", zelto::cert_cache::ShiftStep::Before, kAdded, 1},
        {"after the move", zelto::cert_cache::ShiftStep::After, kAdded + 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            int link[2];
            ASSERT_EQ(pipe(link), 0);
            g_hold_at = kAdded + 1;
            g_hold_step = row.step;
            g_hold_pipe = link[1];
            zelto::cert_cache::set_shift_hook(hold_at_step);
            SharedCounter begun;
            const pid_t writer = start_writer(0, kAdded + 1, *begun);
            zelto::cert_cache::set_shift_hook(nullptr);
            ASSERT_GT(writer, 0);
            close(link[1]);
            char byte = 0;
            ASSERT_EQ(read(link[0], &byte, 1), 1) << "the writer ended before its hold";
            close(link[0]);
            const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
            ASSERT_GE(semid, 0);
            EXPECT_EQ(semctl(semid, 0, GETVAL), 1);  // held by the writer
            ASSERT_EQ(kill(writer, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

            const Tally t = look_up(0, kAdded + 1);
            EXPECT_EQ(t.whole, row.whole);
            EXPECT_EQ(t.absent, row.absent);
            EXPECT_EQ(t.mixed, 0);
        });
    }
}

TEST(CertCacheKilledWriter, WritersThatExitLeaveEveryRecordServed) {
    ZELTO_ISOLATED_IPC([] {
        ASSERT_EQ(InitCertCache(), 0);
        SharedCounter begun;
        // Four writers of 15 records each: all 60 records stay in the readable part of the
        // segment.
        constexpr uint32_t kWriters = 4, kEach = 15;
        for (uint32_t w = 0; w < kWriters; ++w) {
            const pid_t writer = start_writer(w * kEach, kEach, *begun);
            ASSERT_GT(writer, 0);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const Tally t = look_up(0, (w + 1) * kEach);
            EXPECT_EQ(t.whole, static_cast<int>((w + 1) * kEach));
            EXPECT_EQ(t.absent, 0);
            EXPECT_EQ(t.mixed, 0);
        }
    });
}

}  // namespace
