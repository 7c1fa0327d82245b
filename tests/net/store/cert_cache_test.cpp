// The shared certificate cache. Everything that touches System V objects runs in a forked
// child with an IPC namespace of its own, so the host's cache (fixed keys) is never touched.
#include "cert_cache.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/store/cert_cache_record.h"
#include "net/store/cert_cache_wait.h"
#include "support/properties/cert_cache_fuzz_properties.h"
#include "support/pki/hex.h"
#include "support/env/ipc_isolation.h"
#include "support/pki/pki_fixtures.h"

namespace cc = zelto::cert_cache;

namespace {

constexpr uid_t kNobody = 65534;

using zelto::test::run_child;

// body runs with an IPC namespace of its own (needs root).
void isolated(const std::function<void()>& body) { ZELTO_ISOLATED_IPC(body); }

// In a child: drops to nobody's real and effective ids, keeping group 0 as a supplementary
// group (so the 0664 semaphores stay usable while the segment's other bits apply).
void as_nobody(gid_t gid, const std::function<void()>& body) {
    EXPECT_EQ(
        run_child([&] {
            const gid_t groups[] = {0};
            if (setgroups(1, groups) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(2);
            body();
        }),
        0);
}

time_t g_now = 1700000000;
time_t fake_clock() { return g_now; }

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Cert {
    Bytes serial;
    std::string dn;
    std::string oid;
    Bytes key;
    Bytes der;
    unsigned long time = 1;
};

int add(const Cert& c) {
    return AddCertNode(const_cast<uint8_t*>(c.serial.data()), static_cast<int>(c.serial.size()),
                       const_cast<char*>(c.dn.c_str()), const_cast<char*>(c.oid.c_str()),
                       const_cast<uint8_t*>(c.key.data()), static_cast<int>(c.key.size()),
                       const_cast<uint8_t*>(c.der.data()), static_cast<int>(c.der.size()), c.time);
}

// GetCertNodeBy by serial with the usual hour.
int by_serial(const Bytes& serial, KEYSLIST* out) {
    return GetCertNodeBy(CERT_CACHE_BY_SERIAL, 3600, const_cast<uint8_t*>(serial.data()),
                         static_cast<int>(serial.size()), nullptr, nullptr, out);
}

Bytes cert_of(const KEYSLIST& k) { return Bytes(k.cert, k.cert + k.certLen); }

const Cert kIvan{{0x01, 0x02, 0x03},
                 "C=KZ;O=Org;CN=Ivanov",
                 "1.2.398.3.10.1.4",
                 {0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
                 {0x30, 0x03, 0x02, 0x01, 0x07},
                 1650000000};
const Cert kPetr{{0x55}, "C=KZ;O=Org;CN=Petrov", "1.3.6.1.4.1.6801.1.8", {0xB1}, {0x30, 0x00}, 1650000001};

std::unique_ptr<KEYSLIST> fresh() { return std::unique_ptr<KEYSLIST>(new KEYSLIST()); }

TEST(CertCache, SegmentHoldsRecordsInTheSharedLayout) {
    isolated([] {
        cc::set_clock(fake_clock);
        ASSERT_EQ(InitCertCache(), 0);
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(shmget(CERT_CACHE_SHM_KEY, 0, 0), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, 0x42000u);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0664u);
        const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
        EXPECT_EQ(semctl(semid, 0, GETVAL), 0);  // lock free
        EXPECT_EQ(semctl(semid, 1, GETVAL), 1);  // owner marker held by this process

        // serial of 3 bytes: 8 + 8; DN of 20 characters: 8 + 24.
        Cert c = kIvan;
        c.dn = "C=KZ;O=Org;CN=Iv1234";
        ASSERT_EQ(c.dn.size(), 20u);
        ASSERT_EQ(add(c), 0);
        const Bytes expected = zelto::test::from_hex(
            "03000000 00000000 0102030000000000"
            "15000000 00000000 433d4b5a3b4f3d4f72673b434e3d497631323334 00000000"
            "11000000 00000000 312e322e3339382e332e31302e312e3400 00000000000000"
            "05000000 00000000 a1a2a3a4a5000000"
            "05000000 00000000 3003020107000000"
            "00f1536500000000"    // added: 1700000000
            "8000596200000000");  // certificate time: 1650000000
        ASSERT_EQ(expected.size(), 16u + 32u + 32u + 16u + 16u + 16u);
        EXPECT_EQ(Bytes(csh_ptr, csh_ptr + expected.size()), expected);
        EXPECT_EQ(Bytes(csh_ptr + expected.size(), csh_ptr + expected.size() + 64), Bytes(64, 0));

        // The next record goes in front; the older one moves down whole; the tail falls off.
        const Bytes first(csh_ptr, csh_ptr + CERT_CACHE_SHM_SIZE);
        ASSERT_EQ(add(kPetr), 0);
        const size_t len = 16 + 32 + 32 + 16 + 16 + 16;  // "...Petrov" is 21 bytes with NUL, the OID 21
        EXPECT_EQ(Bytes(csh_ptr + len, csh_ptr + CERT_CACHE_SHM_SIZE),
                  Bytes(first.begin(), first.end() - static_cast<long>(len)));
        auto out = fresh();
        ASSERT_EQ(by_serial(kPetr.serial, out.get()), 0);
        EXPECT_EQ(cert_of(*out), kPetr.der);
    });
}

TEST(CertCache, LookupsByEachKey) {
    isolated([] {
        cc::set_clock(fake_clock);
        ASSERT_EQ(InitCertCache(), 0);
        ASSERT_EQ(add(kIvan), 0);
        ASSERT_EQ(add(kPetr), 0);
        Cert unusable = kIvan;  // newer, same keys, certificate time 0: never returned
        unusable.der = {0x05, 0x00};
        unusable.time = 0;
        ASSERT_EQ(add(unusable), 0);

        struct Row {
            const char* what;
            int by;
            Bytes key;
            const char* dn;
            const char* oid;
            int rc;
            const Cert* hit;
        };
        const std::string ivan = "Ivanov";
        const Bytes ivan_cn(ivan.c_str(), ivan.c_str() + ivan.size() + 1);
        const Row rows[] = {
            {"serial", 0, kIvan.serial, nullptr, nullptr, 0, &kIvan},
            {"serial of another length", 0, {0x01, 0x02}, nullptr, nullptr, 100, nullptr},
            {"public key", 1, kPetr.key, nullptr, nullptr, 0, &kPetr},
            {"DN with blanks, other case and ';'", 2, {}, " c=KZ; o=Org; cn=Ivanov;", "1.2.398.3.10.1.4", 0, &kIvan},
            {"DN with another key OID", 2, {}, "C=KZ;O=Org;CN=Ivanov", "1.2.398.3.10.1", 100, nullptr},
            {"CN", 4, ivan_cn, nullptr, nullptr, 0, &kIvan},
            {"kind 3 matches nothing", 3, kIvan.serial, nullptr, nullptr, 100, nullptr},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            auto out = fresh();
            ASSERT_EQ(GetCertNodeBy(r.by, 3600, const_cast<uint8_t*>(r.key.data()), static_cast<int>(r.key.size()),
                                    const_cast<char*>(r.dn), const_cast<char*>(r.oid), out.get()),
                      r.rc);
            if (!r.hit) continue;
            EXPECT_EQ(Bytes(out->serial, out->serial + out->serialLen), r.hit->serial);
            EXPECT_STREQ(out->dn, r.hit->dn.c_str());
            EXPECT_STREQ(out->keyOid, r.hit->oid.c_str());
            EXPECT_EQ(Bytes(out->pubKey, out->pubKey + out->pubKeyLen), r.hit->key);
            EXPECT_EQ(cert_of(*out), r.hit->der);
            EXPECT_EQ(out->added, static_cast<uint64_t>(g_now));
            EXPECT_EQ(out->certTime, r.hit->time);
            EXPECT_EQ(out->reserved, 0u);
        }

        // Of two usable matches the newer one is returned.
        Cert newer = kIvan;
        newer.der = {0x30, 0x01, 0x00};
        ASSERT_EQ(add(newer), 0);
        auto out = fresh();
        TKeysList list(3600);
        ASSERT_EQ(list.getNodeBySN(const_cast<uint8_t*>(kIvan.serial.data()), 3, out.get()), 0);
        EXPECT_EQ(cert_of(*out), newer.der);
        ASSERT_EQ(list.getNodeByOID(const_cast<char*>("C=KZ;O=Org;CN=Petrov"),
                                    const_cast<char*>("1.3.6.1.4.1.6801.1.8"), out.get()),
                  0);
        ASSERT_EQ(list.getNodeByKey(const_cast<uint8_t*>(kIvan.key.data()), 5, out.get()), 0);
        EXPECT_EQ(cert_of(*out), newer.der);
        ASSERT_EQ(list.getNodeByCN("Petrov", out.get()), 0);
        EXPECT_EQ(cert_of(*out), kPetr.der);
    });
}

TEST(CertCache, AgeLimits) {
    isolated([] {
        cc::set_clock(fake_clock);
        ASSERT_EQ(InitCertCache(), 0);
        ASSERT_EQ(add(kIvan), 0);
        Cert ca = kPetr;
        ca.serial = {0x00};
        ca.dn = "CA";
        ASSERT_EQ(add(ca), 0);
        const time_t added = g_now;
        auto out = fresh();
        TKeysList list(3600);
        auto aged = [&](const Bytes& s, time_t age) {
            g_now = added + age;
            return list.getNodeBySN(const_cast<uint8_t*>(s.data()), static_cast<int>(s.size()), out.get());
        };
        EXPECT_EQ(aged(kIvan.serial, 3599), 0);
        EXPECT_EQ(aged(kIvan.serial, 3601), 100);
        EXPECT_EQ(aged(kIvan.serial, -1), 100);  // added "in the future": too old as unsigned
        // The CA record (serial 0x00) keeps its own day-long limit.
        EXPECT_EQ(aged(ca.serial, 86399), 0);
        EXPECT_EQ(aged(ca.serial, 86401), 100);
        // The global list follows SetCertValidTime; a limit beyond 32 bits admits any age.
        SetCertValidTime(10);
        g_now = added + 11;
        EXPECT_EQ(keyslist->getNodeBySN(const_cast<uint8_t*>(kIvan.serial.data()), 3, out.get()), 100);
        SetCertValidTime(0x100000000ul);
        g_now = added + 5000000;
        EXPECT_EQ(keyslist->getNodeBySN(const_cast<uint8_t*>(kIvan.serial.data()), 3, out.get()), 0);
        SetCertValidTime(3600);
    });
}

TEST(CertCache, MissingCacheAndShortCn) {
    isolated([] {
        auto out = fresh();
        // A CN key under 5 characters is refused before the (missing) cache is looked at.
        EXPECT_EQ(keyslist->getNodeByCN(nullptr, out.get()), static_cast<int>(0xBAD0003));
        EXPECT_EQ(keyslist->getNodeByCN("Ivan", out.get()), static_cast<int>(0xBAD0003));
        EXPECT_EQ(keyslist->getNodeByCN("Ivanov", out.get()), 1);
        EXPECT_EQ(by_serial(kIvan.serial, out.get()), 1);
        EXPECT_EQ(add(kIvan), 1);
        // Semaphores without the segment.
        const int semid = semget(CERT_CACHE_SEM_KEY, 2, IPC_CREAT | 0664);
        ASSERT_GE(semid, 0);
        EXPECT_EQ(add(kIvan), 2);
        // A segment under the key that is too small to be the cache is not attached.
        ASSERT_GE(shmget(CERT_CACHE_SHM_KEY, 4096, IPC_CREAT | 0664), 0);
        EXPECT_EQ(by_serial(kIvan.serial, out.get()), 3);
    });
}

TEST(CertCache, SecondInitWhileOwnerLives) {
    isolated([] {
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t owner = fork();
        if (owner == 0) {
            char c = InitCertCache() == 0 && add(kIvan) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        auto out = fresh();
        EXPECT_EQ(InitCertCache(), 1);  // the owner lives: nothing changes
        EXPECT_EQ(by_serial(kIvan.serial, out.get()), 0);
        ASSERT_EQ(write(release[1], "x", 1), 1);
        int status = 0;
        waitpid(owner, &status, 0);
        EXPECT_EQ(InitCertCache(), 0);  // the owner's marker went with it
        EXPECT_EQ(by_serial(kIvan.serial, out.get()), 100);
        DelCertCache();
        EXPECT_EQ(csh_ptr, nullptr);
        EXPECT_LT(semget(CERT_CACHE_SEM_KEY, 0, 0), 0);
        EXPECT_LT(shmget(CERT_CACHE_SHM_KEY, 0, 0), 0);
    });
}

// Another process takes the lock and never gives it back: a child that takes it without
// undo and exits, or one that sets it to 32767. Every lookup and addition gives up after its
// wait with 6 and leaves the segment as it was; once the lock is free the cache serves again.
TEST(CertCache, AHeldLockEndsEachCallAfterItsWait) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::function<bool(int semid)> hold;  // runs in a child that exits afterwards
    } const cases[] = {
        {"taken without undo",
         [](int semid) {
             struct sembuf take = {0, 1, 0};
             return semop(semid, &take, 1) == 0;
         }},
        {"set to 32767", [](int semid) { return semctl(semid, 0, SETVAL, 32767) == 0; }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        isolated([&] {
            ASSERT_EQ(InitCertCache(), 0);
            ASSERT_EQ(add(kIvan), 0);
            const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
            ASSERT_EQ(run_child([&] { ASSERT_TRUE(cs.hold(semid)); }), 0);
            ASSERT_NE(semctl(semid, 0, GETVAL), 0);
            const Bytes before(csh_ptr, csh_ptr + CERT_CACHE_SHM_SIZE);

            // Ends by its wait: the lock stays held, so only the wait can give 6.
            const auto ends_after = [](int seconds, const std::function<int()>& call) {
                const Clock::time_point start = Clock::now();
                EXPECT_EQ(call(), CERT_CACHE_LOCK);
                const Clock::duration took = Clock::now() - start;
                EXPECT_GE(took, std::chrono::seconds(seconds));
                EXPECT_LT(took, std::chrono::seconds(seconds + 30));
            };
            auto out = fresh();
            ends_after(cc::kDefaultLockWaitSeconds, [&] { return by_serial(kIvan.serial, out.get()); });
            {
                const cc::LockWaitScope wait(1);
                ends_after(1, [&] { return add(kPetr); });
                ends_after(1, [&] {
                    return GetCertNodeBy(CERT_CACHE_BY_PUBKEY, 3600, const_cast<uint8_t*>(kIvan.key.data()),
                                         static_cast<int>(kIvan.key.size()), nullptr, nullptr, out.get());
                });
                ends_after(1, [&] {
                    return keyslist->getNodeByOID(const_cast<char*>(kIvan.dn.c_str()),
                                                  const_cast<char*>(kIvan.oid.c_str()), out.get());
                });
                ends_after(1, [&] { return keyslist->getNodeByCN("Ivanov", out.get()); });
            }
            EXPECT_EQ(Bytes(csh_ptr, csh_ptr + CERT_CACHE_SHM_SIZE), before);

            ASSERT_EQ(semctl(semid, 0, SETVAL, 0), 0);
            ASSERT_EQ(by_serial(kIvan.serial, out.get()), 0);
            EXPECT_EQ(cert_of(*out), kIvan.der);
            EXPECT_EQ(add(kPetr), 0);
            EXPECT_EQ(semctl(semid, 0, GETVAL), 0);  // each call gave the lock back
        });
    }
}

// InitCertCache by a process that may not remove another user's cache resets and reuses its
// semaphores, while another process keeps setting the lock to 32767: it ends after its
// wait with 6 (or with 0 when it took the lock between two settings), never hangs.
TEST(CertCache, InitGivesUpOnALockSetUnderIt) {
    using Clock = std::chrono::steady_clock;
    isolated([] {
        ASSERT_EQ(run_child([] { ASSERT_EQ(InitCertCache(), 0); }), 0);
        const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
        const pid_t setter = fork();
        if (setter == 0) {
            for (;;) semctl(semid, 0, SETVAL, 32767);
        }
        as_nobody(0, [&] {
            const cc::LockWaitScope wait(1);
            const Clock::time_point start = Clock::now();
            const int rc = InitCertCache();
            EXPECT_TRUE(rc == CERT_CACHE_LOCK || rc == CERT_CACHE_OK) << rc;
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
            EXPECT_EQ(semget(CERT_CACHE_SEM_KEY, 0, 0), semid);  // not removed: another user's
        });
        kill(setter, SIGKILL);
        waitpid(setter, nullptr, 0);
    });
}

TEST(CertCache, ProcessWithoutWriteRightReadsOnly) {
    isolated([] {
        // Created and filled by another process, so this one is not attached yet.
        ASSERT_EQ(run_child([] {
                      ASSERT_EQ(InitCertCache(), 0);
                      ASSERT_EQ(add(kIvan), 0);
                  }),
                  0);
        as_nobody(kNobody, [] {
            EXPECT_EQ(cshm_right_write(shmget(CERT_CACHE_SHM_KEY, 0, 0)), 4);
            EXPECT_EQ(add(kPetr), 7);
            auto out = fresh();
            ASSERT_EQ(by_serial(kIvan.serial, out.get()), 0);
            EXPECT_EQ(cert_of(*out), kIvan.der);
            EXPECT_EQ(add(kPetr), 7);  // attached read-only now
        });
        ASSERT_EQ(run_child([] {
                      auto out = fresh();
                      EXPECT_EQ(by_serial(kPetr.serial, out.get()), 100);
                  }),
                  0);
    });
}

TEST(CertCache, WriteRightChoosesOwnerGroupOrOther) {
    isolated([] {
        struct Row {
            int mode;
            gid_t gid;  // of the checking process (nobody's user id unless root)
            bool root;
            int rc;
        } const rows[] = {
            {0444, 0, true, 2},  {0644, 0, true, 0},        {0644, 0, false, 3},
            {0664, 0, false, 0}, {0664, kNobody, false, 4}, {0666, kNobody, false, 0},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.mode);
            const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | r.mode);
            ASSERT_GE(id, 0);
            if (r.root) {
                EXPECT_EQ(cshm_right_write(id), r.rc);
            } else {
                as_nobody(r.gid, [&] { EXPECT_EQ(cshm_right_write(id), r.rc); });
            }
            shmctl(id, IPC_RMID, nullptr);
            EXPECT_EQ(cshm_right_write(id), 1);
        }
    });
}

TEST(CertCache, OversizedRecordsAreRefusedOrSkipped) {
    isolated([] {
        ASSERT_EQ(InitCertCache(), 0);
        ASSERT_EQ(add(kIvan), 0);
        const Bytes before(csh_ptr, csh_ptr + 4096);
        // serial 1, DN "", OID "", no key: 80 bytes around the certificate.
        Cert big{{0x01}, "", "", {}, Bytes(8113, 0x30), 1};
        EXPECT_EQ(add(big), CERT_CACHE_TOO_LARGE);
        EXPECT_EQ(Bytes(csh_ptr, csh_ptr + 4096), before);
        big.der.resize(8112);
        EXPECT_EQ(add(big), 0);
        // Negative lengths are refused too.
        EXPECT_EQ(
            AddCertNode(const_cast<uint8_t*>(kIvan.serial.data()), -1, nullptr, nullptr, nullptr, 0, nullptr, 0, 1),
            CERT_CACHE_TOO_LARGE);

        // A newer record whose certificate exceeds KEYSLIST's 4096 bytes is passed over.
        Cert wide = kIvan;
        wide.der.assign(5000, 0x30);
        ASSERT_EQ(add(wide), 0);
        auto out = fresh();
        ASSERT_EQ(by_serial(kIvan.serial, out.get()), 0);
        EXPECT_EQ(cert_of(*out), kIvan.der);
    });
}

TEST(CertCacheParallel, ThreadsAddAndLookUpThroughTheList) {
    isolated([] {
        ASSERT_EQ(InitCertCache(), 0);
        DelCertCache();  // detached again: the threads race for the first attachment
        ASSERT_EQ(run_child([] { ASSERT_EQ(InitCertCache(), 0); }), 0);
        std::vector<std::thread> threads;
        std::atomic<int> bad{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &bad] {
                Cert c = kIvan;
                c.dn = "C=KZ;O=Org;CN=Thread" + std::to_string(t);
                c.serial = {0x40, static_cast<uint8_t>(t)};
                auto out = fresh();
                for (int i = 0; i < 50; ++i) {
                    c.der = {0x30, 0x02, static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
                    if (keyslist->addNode(c.serial.data(), 2, &c.dn[0], &c.oid[0], c.key.data(), 5, c.der.data(), 4,
                                          1) != 0 ||
                        keyslist->getNodeByCN(("Thread" + std::to_string(t)).c_str(), out.get()) != 0 ||
                        cert_of(*out) != c.der)  // this thread's newest record
                        ++bad;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(bad.load(), 0);
    });
}

// Four threads each look a record up with a wait of two seconds, through the list (the class
// mutex, then the attachment mutex) and through the C function (the attachment mutex). With
// the lock held by another process, each gives up two seconds after its own start, its time
// queued behind the others included; in turn they would end after two, four, six and eight
// seconds. With the lock free, each finds the record (within a wait no busy machine exceeds).
TEST(CertCacheParallel, EachThreadWaitsForTheLockOnlyItsOwnBound) {
    using Clock = std::chrono::steady_clock;
    constexpr int kThreads = 4;
    constexpr auto kWait = std::chrono::seconds(2);
    // Below what the last thread would take if the threads waited in turn, and far enough
    // above a thread's own bound that a loaded machine's late wake-up stays below it.
    constexpr auto kBound = kThreads * kWait - kWait / 2;
    constexpr auto kFreeWait = std::chrono::seconds(60);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the lock held by another process" : "the lock free");
        isolated([&] {
            ASSERT_EQ(InitCertCache(), 0);
            ASSERT_EQ(add(kIvan), 0);
            const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
            if (held) {
                ASSERT_EQ(run_child([&] {
                              struct sembuf take = {0, 1, 0};
                              ASSERT_EQ(semop(semid, &take, 1), 0);
                          }),
                          0);
            }
            std::vector<std::thread> threads;
            std::vector<int> codes(kThreads, -1);
            std::vector<Clock::duration> took(kThreads);
            std::vector<Bytes> found(kThreads);
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    const cc::LockWaitScope wait(static_cast<int>((held ? kWait : kFreeWait).count()));
                    auto out = fresh();
                    Bytes serial = kIvan.serial;
                    const Clock::time_point start = Clock::now();
                    codes[t] = t % 2 ? keyslist->getNodeBySN(serial.data(), static_cast<int>(serial.size()), out.get())
                                     : GetCertNodeBy(CERT_CACHE_BY_SERIAL, 3600, serial.data(),
                                                     static_cast<int>(serial.size()), nullptr, nullptr, out.get());
                    took[t] = Clock::now() - start;
                    if (codes[t] == 0) found[t] = cert_of(*out);
                });
            }
            for (auto& th : threads) th.join();
            for (int t = 0; t < kThreads; ++t) {
                SCOPED_TRACE(t);
                if (held) {
                    EXPECT_EQ(codes[t], CERT_CACHE_LOCK);
                    EXPECT_GE(took[t], kWait);
                    EXPECT_LT(took[t], kBound);
                } else {
                    EXPECT_EQ(codes[t], 0);
                    EXPECT_EQ(found[t], kIvan.der);
                }
            }
        });
    }
}

// The walk itself over hand-made segment copies.
Bytes record(const Cert& c, uint64_t added) {
    cc::RecordItems it;
    it.serial = c.serial.data();
    it.serial_len = c.serial.size();
    it.dn = c.dn.c_str();
    it.key_oid = c.oid.c_str();
    it.pub_key = c.key.data();
    it.pub_key_len = c.key.size();
    it.cert = c.der.data();
    it.cert_len = c.der.size();
    Bytes out;
    EXPECT_TRUE(cc::build_record(it, added, c.time, out));
    return out;
}

int find_serial(const Bytes& seg, const Bytes& serial, KEYSLIST* out) {
    cc::Query q;
    q.by = CERT_CACHE_BY_SERIAL;
    q.max_age = 3600;
    q.key = serial.data();
    q.key_len = serial.size();
    return cc::find_record(seg.data(), seg.size(), q, 1000, out);
}

void put_u32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST(CertCacheWalk, HostileSegments) {
    const Bytes ivan = record(kIvan, 1000);
    const Bytes petr = record(kPetr, 1000);
    auto out = fresh();
    struct Row {
        const char* what;
        std::function<Bytes()> make;
        int rc;  // for Petrov's serial
    };
    const Row rows[] = {
        {"plain", [&] { return ivan + petr; }, 0},
        {"ends at a zero serial length", [&] { return ivan + Bytes(8, 0) + petr; }, 100},
        {"truncated inside the second record", [&] { return ivan + Bytes(petr.begin(), petr.end() - 1); }, 100},
        {"first record claims a huge serial",
         [&] {
             Bytes b = ivan + petr;
             put_u32(b, 0, 0xFFFFFFFFu);
             return b;
         },
         100},
        {"first record claims a certificate past 8192 bytes",
         [&] {
             Bytes b = ivan + petr + Bytes(9000, 0);
             put_u32(b, 16 + 32 + 32 + 16, 8200);
             return b;
         },
         100},
        {"DN without its NUL is skipped",
         [&] {
             Bytes b = record(kPetr, 1000);
             b[16 + 8 + 20] = 'x';  // the NUL of "C=KZ;O=Org;CN=Petrov"
             return ivan + b + petr;
         },
         0},
        {"key OID over 128 bytes is skipped",
         [&] {
             Cert c = kPetr;
             c.oid.assign(200, '1');
             return record(c, 1000) + petr;
         },
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Bytes seg = r.make();
        EXPECT_EQ(find_serial(seg, kPetr.serial, out.get()), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(cert_of(*out), kPetr.der);
        }
    }
}

TEST(CertCacheWalk, NoRecordStartsAbove0x40000) {
    // 32 fillers of exactly 8192 bytes (their certificates do not fit KEYSLIST: skipped).
    Bytes filler = record(Cert{{0x09}, "", "", {}, Bytes(8112, 0), 1}, 1000);
    ASSERT_EQ(filler.size(), 8192u);
    Bytes seg;
    for (int i = 0; i < 32; ++i) seg.insert(seg.end(), filler.begin(), filler.end());
    const Bytes petr = record(kPetr, 1000);
    auto out = fresh();
    EXPECT_EQ(find_serial(seg + petr, kPetr.serial, out.get()), 0);  // starts at 0x40000

    Bytes small = record(Cert{{0x09}, "", "", {}, Bytes(8, 0), 1}, 1000);
    EXPECT_EQ(find_serial(seg + small + petr, kPetr.serial, out.get()), 100);  // starts above it
}

TEST(CertCacheWalk, CommittedCorpus) {
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz/corpus/cert_cache";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const Bytes data = zelto::test::read_file(entry.path().string());
        EXPECT_TRUE(zelto::test::cert_cache_walk_properties(data.data(), data.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(CertCacheText, CompareDn) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    } const rows[] = {
        {"CN=Ivan; O=Org; C=KZ;", "cn=Ivan;o=Org;c=KZ", true}, {"Cn=Ivan;O=Org;C=KZ", "cN=Ivan;O=Org;C=KZ", true},
        {"CN=Ivan;O=Org;C=KZ;;", "CN=Ivan;O=Org;C=KZ", false},  // one ';' only is dropped
        {"CN=Ivan;O=Org;C=KZ", "CN=Ivan;O=Org;C=KG", false},   {"CN=Ivan", "CN=ivan", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " | " + r.b);
        EXPECT_EQ(ccompare_dn(const_cast<char*>(r.a), const_cast<char*>(r.b)) == 0, r.equal);
    }
}

TEST(CertCacheText, CopyHelpers) {
    struct Row {
        const char* src;
        int size;
        const char* want;
    } const rows[] = {
        {"abcdefgh", 9, "abcdefgh"},
        {"abcdefgh", 8, "abcd..."},
        {"abcdefgh", 4, "..."},
        {"abcdefgh", 3, "ab"},
    };
    for (const Row& r : rows) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        cmystrcpy(buf, const_cast<char*>(r.src), r.size);
        EXPECT_STREQ(buf, r.want) << r.size;
        EXPECT_EQ(buf[r.size], '#') << r.size;  // nothing written past size bytes
    }
    uint8_t src[16], dst[16] = {};
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
    cmymemcpy(dst, src, 15);  // whole 8-byte words only
    EXPECT_EQ(Bytes(dst, dst + 16), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
