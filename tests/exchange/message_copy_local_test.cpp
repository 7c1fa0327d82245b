// The copy between local folders: resuming by size with its progress reports, overwriting a
// longer node, empty nodes, names kept below the folder, failed flushes of the file and of its
// folder reported, the abort rule, one writer per destination among processes, copies where
// the file system has no locks, and the repeat folder's check on its own.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_format.h"
#include "exchange/exchange_fixture.h"
#include "exchange/stepped_copy.h"
#include "support/env/in_child.h"
#include "support/env/syscall_faults.h"
#include "fvnodes.h"

namespace zelto::test {
namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

struct Progress {
    std::vector<long> dst, src;
    long total = -1;
};

void record(void* ctx, int to, long done, long total, const char*) {
    auto* p = static_cast<Progress*>(ctx);
    (to ? p->dst : p->src).push_back(done);
    p->total = total;
}

class LocalCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((dir_ / "from").c_str(), 0700);
        mkdir((dir_ / "to").c_str(), 0700);
        ASSERT_EQ(src_.openLocal(dir_ / "from"), 0);
        ASSERT_EQ(dst_.openLocal(dir_ / "to"), 0);
    }
    int copy(const std::string& name) {
        std::string n = name;
        unsigned char* conf = reinterpret_cast<unsigned char*>(1);
        long len = -1;
        char text[VC_PATH_SIZE] = "x";
        const int rc = vcCopyMessage(dst_.get(), c(n), src_.get(), &conf, &len, text);
        EXPECT_EQ(conf, nullptr);
        EXPECT_EQ(len, 0);
        EXPECT_STREQ(text, "");
        return rc;
    }

    ScratchDir dir_;
    Handle src_, dst_;
};

TEST_F(LocalCopyTest, ResumesBySizeAndReportsProgress) {
    const std::vector<uint8_t> data = pattern(20000);
    put_file(dir_ / "from/m.cms", data);
    struct Case {
        const char* what;
        long have;       // bytes at the destination before; -1 none
        bool garbage;    // the destination's bytes differ from the source's
        std::vector<long> done;
    } cases[] = {
        {"fresh", -1, false, {4096, 8192, 12288, 16384, 20000}},
        {"half there", 10000, false, {14096, 18192, 20000}},
        {"complete", 20000, false, {}},
        {"longer", 30000, true, {4096, 8192, 12288, 16384, 20000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string to = dir_ / "to/m.cms";
        std::remove(to.c_str());
        if (k.have >= 0) {
            std::vector<uint8_t> head = k.garbage ? std::vector<uint8_t>(k.have, 0xEE) : data;
            head.resize(static_cast<size_t>(k.have), 0xEE);
            put_file(to, head);
        }
        Progress p;
        ASSERT_EQ(vcRegCallback(dst_.get(), &p, record), 0);
        ASSERT_EQ(vcRegCallback(src_.get(), &p, record), 0);
        ASSERT_EQ(copy("m.cms"), 0);
        EXPECT_EQ(file_text(to), std::string(data.begin(), data.end()));
        EXPECT_EQ(p.dst, k.done);
        EXPECT_EQ(p.src, k.done);
        if (!k.done.empty()) {
            EXPECT_EQ(p.total, 20000);
        }
    }
    // An empty message is copied as an empty file.
    put_file(dir_ / "from/empty", {});
    ASSERT_EQ(copy("empty"), 0);
    EXPECT_EQ(file_text(dir_ / "to/empty"), "");
}

TEST_F(LocalCopyTest, RefusalsAndFailures) {
    put_file(dir_ / "from/m", pattern(100));
    EXPECT_EQ(copy("missing"), VC_ERR_COPY);
    EXPECT_EQ(vcGetLastError(dst_.get()), VN_ERR_OPEN);
    // Names stay below the destination folder.
    put_file(dir_ / "outside", pattern(5));
    for (const char* bad : {"../outside", "/etc/hostname"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(copy(bad), VC_ERR_PARAM);
    }
    EXPECT_EQ(copy(std::string(246, 'n')), VC_ERR_PARAM);
    EXPECT_EQ(vcCopyMessage(nullptr, nullptr, src_.get(), nullptr, nullptr, nullptr), VC_ERR_HANDLE);

    // A destination whose data cannot be flushed to the disk is a failed copy.
    class NoFlush : public TFVNodes {
    protected:
        int FlushToDisk(int) override {
            errno = EIO;
            return -1;
        }
    };
    auto* store = new NoFlush;
    std::string to = dir_ / "to";
    ASSERT_EQ(store->Connect(c(to)), 0);
    delete dst_.pipe()->store;
    dst_.pipe()->store = store;
    EXPECT_EQ(copy("m"), VC_ERR_COPY);
    EXPECT_EQ(vcGetLastError(dst_.get()), VN_ERR_WRITE);

    // After an abort of either handle every copy is 2002 with the details cleared.
    ASSERT_EQ(vcAbort(src_.get()), 0);
    EXPECT_EQ(copy("m"), VC_ERR_ABORTED);
    EXPECT_EQ(vcGetLastError(dst_.get()), 0);
    EXPECT_EQ(vcGetLastError(src_.get()), 0);
}

// A message folder is shared with other writers: a FIFO named like a message, which nobody
// writes, is refused at once by the copy that reads it and by the message information, never
// waited on; a message beside it is served. Each call runs in a child with a deadline.
TEST_F(LocalCopyTest, AFifoInTheFolderIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((dir_ / "from/pipe.cms").c_str(), 0600), 0);
    // A message of its main header alone: no comment, no CMS blocks.
    MAINHEADER h;
    arch_main_init(&h, 0, 1700000000u);
    arch_main_seal(&h);
    std::vector<uint8_t> head(ARCH_MAIN_HEADER_SIZE);
    arch_main_encode(&h, head.data());
    put_file(dir_ / "from/m.cms", head);
    const auto info = [&](const char* name) {
        std::string n = name;
        unsigned char *env = nullptr, *sign = nullptr;
        long envLen = 0, signLen = 0;
        const int rc = vcGetInfoMessage(src_.get(), c(n), &env, &envLen, &sign, &signLen);
        return std::to_string(rc) + "/" + std::to_string(vcGetLastError(src_.get()));
    };
    const auto copied = [&](const char* name) {
        std::string n = name;
        const int rc = vcCopyMessage(dst_.get(), c(n), src_.get(), nullptr, nullptr, nullptr);
        return std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst_.get()));
    };
    struct Case {
        const char* what;
        std::function<std::string()> call;
        std::string want;
    } cases[] = {
        {"information of the FIFO", [&] { return info("pipe.cms"); },
         std::to_string(VC_ERR_OPEN) + "/" + std::to_string(VN_ERR_OPEN)},
        {"copy of the FIFO", [&] { return copied("pipe.cms"); },
         std::to_string(VC_ERR_COPY) + "/" + std::to_string(VN_ERR_OPEN)},
        {"information of the message", [&] { return info("m.cms"); }, "0/0"},
        {"copy of the message", [&] { return copied("m.cms"); }, "0/0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(in_child(k.call, 20000), k.want);
    }
    struct stat st;
    EXPECT_NE(::lstat((dir_ / "to/pipe.cms").c_str(), &st), 0);  // nothing was made for it
}

// Two processes copy one message into one folder: the destination has one writer at a time,
// and a copy that answers 0 leaves the whole message under the name.
TEST_F(LocalCopyTest, OneWriterPerDestination) {
    const std::vector<uint8_t> data = pattern(200000);
    put_file(dir_ / "from/msg.cms", data);
    const std::string to = dir_ / "to/msg.cms";
    const std::string whole(data.begin(), data.end());
    const auto result = [](Handle& dst, Handle& src) {
        std::string n = "msg.cms";
        const int rc = vcCopyMessage(dst.get(), c(n), src.get(), nullptr, nullptr, nullptr);
        return std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst.get()));
    };
    // A copy that stops after each block it wrote.
    const auto stepped = [&](StepGate& gate) {
        if (vcRegCallback(dst_.get(), &gate, stop_at_each_block) != 0) return std::string("callback");
        return result(dst_, src_);
    };
    // A copy whose store stops before its first write and at its flush.
    const auto interfering = [&](StepGate& gate) {
        store_gate() = &gate;
        Handle dst;
        if (dst.openLocalWith<StopAtWriteAndFlush>(dir_ / "to") != 0) return std::string("open");
        return result(dst, src_);
    };

    {
        SCOPED_TRACE("a second copy starts once the first has written its first block");
        const auto [first, second] = interleave(stepped, interfering, false);
        // The other writer holds the destination: the second copy touches nothing.
        EXPECT_EQ(second, std::to_string(VC_ERR_COPY) + "/" + std::to_string(VN_ERR_ACCESS));
        EXPECT_EQ(first, "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
        // Once the first is done the destination is free again, and already whole.
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
    {
        SCOPED_TRACE("a copy killed after its first block, then resumed");
        std::remove(to.c_str());
        SteppedChild first(stepped);
        ASSERT_TRUE(first.reached());
        first.kill();
        EXPECT_EQ(file_text(to).size(), static_cast<size_t>(VC_BLOCK_SIZE));
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
    {
        SCOPED_TRACE("the same copy twice in turn");
        std::remove(to.c_str());
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_EQ(result(dst_, src_), "0/0");
        EXPECT_TRUE(holds_bytes(to, whole));
    }
}

// The folders below dir_ that the child's store flushed, in order, by name ("?" for another).
std::string flushed_below(const ScratchDir& dir, std::initializer_list<const char*> known) {
    std::string out;
    for (ino_t ino : FolderFlushNotes::flushed()) {
        std::string name = "?";
        for (const char* k : known) {
            struct stat st;
            if (::stat((dir / k).c_str(), &st) == 0 && st.st_ino == ino) name = k;
        }
        out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

// A copy answers 0 only once the name it gave is on the disk: the destination folder, and a
// folder it made on the way, are flushed, each once; a flush of either that fails fails the
// copy as a failed flush of the file does (2004/123). The same for a destination handle bound
// to one file.
TEST_F(LocalCopyTest, TheNewNameIsOnTheDiskBeforeTheCopyAnswers) {
    const std::vector<uint8_t> data = pattern(9000);
    const std::string whole(data.begin(), data.end());
    ASSERT_EQ(mkdir((dir_ / "from/sub").c_str(), 0700), 0);
    put_file(dir_ / "from/m.cms", data);
    put_file(dir_ / "from/sub/m.cms", data);
    struct Row {
        const char* name;
        const char* failing;  // the folder whose flush answers EIO; none: the honest twin
        std::string expected;
        const char* dest = "to";  // the destination handle's location
    } rows[] = {
        {"m.cms", nullptr, "0/0 to"},
        {"m.cms", "to", "2004/123"},
        {"sub/m.cms", nullptr, "0/0 to/sub to"},
        {"sub/m.cms", "to", "2004/123"},  // the folder that received "sub"
        {"sub/m.cms", "to/sub", "2004/123"},
        {"m.cms", nullptr, "0/0 to", "to/m.cms"},
        {"m.cms", "to", "2004/123", "to/m.cms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " into " + r.dest + (r.failing ? std::string(" failing ") + r.failing : ""));
        std::remove((dir_ / "to/m.cms").c_str());
        std::remove((dir_ / "to/sub/m.cms").c_str());
        rmdir((dir_ / "to/sub").c_str());
        if (std::string(r.dest) != "to") put_file(dir_ / r.dest, {});  // the file a handle is bound to
        const std::string got = in_child([&] {
            if (r.failing) faults::fail_folder_flush_at((dir_ / r.failing).c_str(), EIO);
            Handle dst;
            if (dst.openLocalWith<FolderFlushNotes>(dir_ / r.dest) != 0) return std::string("open");
            std::string n = r.name;
            const int rc = vcCopyMessage(dst.get(), c(n), src_.get(), nullptr, nullptr, nullptr);
            const std::string result = std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst.get()));
            return rc ? result : result + " " + flushed_below(dir_, {"to", "to/sub"});
        });
        EXPECT_EQ(got, r.expected);
        if (!r.failing) {
            EXPECT_TRUE(holds_bytes(dir_ / "to/" + r.name, whole));
        }
    }
}

// A drop box: a folder its user may write and search but not read (mode 0300 of the user's
// own, or 0730 of another owner in the user's group). That user cannot flush it, so a copy into
// it goes on without that one flush and stores the whole message; a folder made on the way is
// the user's and is flushed. The same for a destination handle bound to one file in the drop
// box. The twins, in the user's own readable folder: the copy flushes it, and a flush there
// that fails (EIO) fails the copy.
TEST_F(LocalCopyTest, ADropBoxItsUserCannotReadStillReceivesCopies) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kUser = 65534;
    const std::vector<uint8_t> data = pattern(9000);
    const std::string whole(data.begin(), data.end());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod((dir_ / "from").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "from/sub").c_str(), 0755), 0);
    put_file(dir_ / "from/m.cms", data);
    put_file(dir_ / "from/sub/m.cms", data);
    for (const char* f : {"from/m.cms", "from/sub/m.cms"}) ASSERT_EQ(chmod((dir_ / f).c_str(), 0644), 0);
    const struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
    } folders[] = {{"box300", 0300, kUser}, {"box730", 0730, 0}, {"own", 0700, kUser}};
    for (const Folder& f : folders) {
        ASSERT_EQ(mkdir((dir_ / f.name).c_str(), 0700), 0);
        ASSERT_EQ(chown((dir_ / f.name).c_str(), f.owner, kUser), 0);
        ASSERT_EQ(chmod((dir_ / f.name).c_str(), f.mode), 0);
    }
    const struct Row {
        const char* dest;
        const char* name;
        const char* failing;  // the folder whose flush answers EIO
        std::string expected;
        const char* bound = nullptr;  // the file of dest the destination handle is bound to
    } rows[] = {
        {"box300", "m.cms", nullptr, "0/0 flushed []"},
        {"box730", "m.cms", nullptr, "0/0 flushed []"},
        {"box300", "sub/m.cms", nullptr, "0/0 flushed [box300/sub]"},
        {"box730", "m.cms", nullptr, "0/0 flushed []", "m.cms"},
        {"own", "m.cms", nullptr, "0/0 flushed [own]"},
        {"own", "m.cms", "own", "2004/123"},
        {"own", "m.cms", nullptr, "0/0 flushed [own]", "m.cms"},
        {"own", "m.cms", "own", "2004/123", "m.cms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " into " + r.dest + (r.bound ? " bound" : "") + (r.failing ? " failing" : ""));
        const std::string location = r.bound ? std::string(r.dest) + "/" + r.bound : std::string(r.dest);
        if (r.bound) {  // the file the handle is bound to, the user's own
            put_file(dir_ / location, {});
            ASSERT_EQ(chown((dir_ / location).c_str(), kUser, kUser), 0);
        }
        const std::string got = in_child([&] {
            if (!become_user(kUser, kUser)) return std::string("no user");
            if (r.failing) faults::fail_folder_flush_at((dir_ / r.failing).c_str(), EIO);
            Handle src, dst;
            if (src.openLocal(dir_ / "from") != 0 || dst.openLocalWith<FolderFlushNotes>(dir_ / location) != 0)
                return std::string("open");
            std::string n = r.name;
            const int rc = vcCopyMessage(dst.get(), c(n), src.get(), nullptr, nullptr, nullptr);
            const std::string result = std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst.get()));
            return rc ? result : result + " flushed [" + flushed_below(dir_, {"own", "box300/sub"}) + "]";
        });
        EXPECT_EQ(got, r.expected);
        const std::string to = dir_ / (std::string(r.dest) + "/" + r.name);
        if (!r.failing) {
            EXPECT_TRUE(holds_bytes(to, whole));
        }
        std::remove(to.c_str());
    }
}

// A sticky, world-writable outbox holds whatever its users put there, links included. Root
// copies a message out of it only through a link that root made or that the owner of the
// file made: the user's links to root's file (0600, or 0644 inside a 0700 folder) are
// refused (2004, detail 146) and nothing is written for them. The twins: root's own
// message, root's own link, and the user's link to the user's own message are copied whole.
TEST_F(LocalCopyTest, ALinkAnotherUserPlantedInASharedOutboxIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kUser = 65534;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    const std::string outbox = dir_ / "outbox", secret = dir_ / "secret", own = dir_ / "own";
    for (const std::string& f : {outbox, secret, own}) ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
    ASSERT_EQ(chmod(outbox.c_str(), 01777), 0);
    const std::vector<uint8_t> rootOnly = pattern(300), users = pattern(500);
    put_file(secret + "/key.cms", rootOnly);
    put_file(secret + "/open.cms", rootOnly);
    ASSERT_EQ(chmod((secret + "/open.cms").c_str(), 0644), 0);
    put_file(own + "/m.cms", users);
    for (const std::string& f : {own, own + "/m.cms"}) ASSERT_EQ(chown(f.c_str(), kUser, kUser), 0);
    put_file(outbox + "/root.cms", rootOnly);
    ASSERT_EQ(symlink((secret + "/key.cms").c_str(), (outbox + "/rootlink.cms").c_str()), 0);
    const std::string planted = in_child([&] {
        if (!become_user(kUser, kUser)) return std::string("no user");
        const bool made = symlink((secret + "/key.cms").c_str(), (outbox + "/stolen.cms").c_str()) == 0 &&
                          symlink((secret + "/open.cms").c_str(), (outbox + "/peek.cms").c_str()) == 0 &&
                          symlink((own + "/m.cms").c_str(), (outbox + "/mine.cms").c_str()) == 0;
        return std::string(made ? "made" : "failed");
    });
    ASSERT_EQ(planted, "made");
    Handle box;
    ASSERT_EQ(box.openLocal(outbox), 0);
    const std::string refused = std::to_string(VC_ERR_COPY) + "/" + std::to_string(VN_ERR_LINK);
    const struct Row {
        const char* name;
        std::string expected;
        const std::vector<uint8_t>* bytes;  // at the destination; none when null
    } rows[] = {
        {"stolen.cms", refused, nullptr},     {"peek.cms", refused, nullptr}, {"root.cms", "0/0", &rootOnly},
        {"rootlink.cms", "0/0", &rootOnly}, {"mine.cms", "0/0", &users},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string n = r.name;
        const int rc = vcCopyMessage(dst_.get(), c(n), box.get(), nullptr, nullptr, nullptr);
        EXPECT_EQ(std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst_.get())), r.expected);
        const std::string to = dir_ / ("to/" + n);
        if (r.bytes) {
            EXPECT_TRUE(holds_bytes(to, std::string(r.bytes->begin(), r.bytes->end())));
        } else {
            struct stat st;
            EXPECT_NE(::lstat(to.c_str(), &st), 0);
        }
    }
}

// Where the file system offers no locks (flock answers ENOLCK, as NFS without its lock
// service) a copy goes on without one and stores the whole message, fresh or resumed; a lock
// that fails for another reason refuses the copy as before (2004/142) and leaves no empty file
// under the name. The twin: the same copy where locks work.
TEST_F(LocalCopyTest, WithoutFileLocksACopyStillStoresTheWholeMessage) {
    const std::vector<uint8_t> data = pattern(20000);
    const std::string whole(data.begin(), data.end());
    put_file(dir_ / "from/m.cms", data);
    const std::string to = dir_ / "to/m.cms";
    struct Row {
        const char* what;
        int lockErr;  // what flock answers; 0: it locks
        long have;    // bytes at the destination before; -1 none
        std::string expected;
    } rows[] = {
        {"locks", 0, -1, "0/0"},
        {"no locks", ENOLCK, -1, "0/0"},
        {"no locks, resumed", ENOLCK, 8000, "0/0"},
        {"a lock that fails otherwise", EINVAL, -1, "2004/142"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::remove(to.c_str());
        if (r.have >= 0) put_file(to, std::vector<uint8_t>(data.begin(), data.begin() + r.have));
        const std::string got = in_child([&] {
            if (r.lockErr && !without_file_locks(r.lockErr)) return std::string("unavailable");
            std::string n = "m.cms";
            const int rc = vcCopyMessage(dst_.get(), c(n), src_.get(), nullptr, nullptr, nullptr);
            return std::to_string(rc) + "/" + std::to_string(vcGetLastError(dst_.get()));
        });
        if (got == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
        EXPECT_EQ(got, r.expected);
        if (r.expected == "0/0") {
            EXPECT_TRUE(holds_bytes(to, whole));
        } else {
            EXPECT_NE(::access(to.c_str(), F_OK), 0) << "a file was left under the name";
        }
    }
}

TEST(RepeatCheck, LinksMovesAndRenews) {
    ScratchDir dir;
    mkdir((dir / "store").c_str(), 0700);
    mkdir((dir / "repeat").c_str(), 0700);
    std::string name = "m.cms", store = dir / "store", repeat = dir / "repeat";
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), VC_ERR_OPEN);  // nothing received

    put_file(dir / "store/m.cms", pattern(64));
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), 0);
    struct stat a, b;
    ASSERT_EQ(stat((dir / "store/m.cms").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "repeat/m.cms").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // Another size under the same name is another message: linked afresh.
    std::remove((dir / "store/m.cms").c_str());
    put_file(dir / "store/m.cms", pattern(65));
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), 0);
    ASSERT_EQ(stat((dir / "store/m.cms").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "repeat/m.cms").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    // An entry older than the interval is renewed, not taken for a repeat. The file system
    // stamps status changes finer than time() reads the clock, so a fresh entry can look up
    // to a second younger than 0: an interval a minute below it is passed whatever the grain.
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), -60), 0);
    EXPECT_TRUE(stat((dir / "store/m.cms").c_str(), &a) == 0);

    // The same message again in time, still in the store folder from its first receive (the
    // entry is a link of it): refused, and it stays there untouched.
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), VC_ERR_REPEATED);
    ASSERT_EQ(stat((dir / "store/m.cms").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "repeat/m.cms").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(file_text(dir / "store/m.cms").size(), 65u);
    // A new copy of it, received after the first left the store folder: it leaves as well.
    ASSERT_EQ(rename((dir / "store/m.cms").c_str(), (dir / "taken").c_str()), 0);
    put_file(dir / "store/m.cms", pattern(65));
    EXPECT_EQ(repeate_check(c(name), c(store), c(repeat), 60), VC_ERR_REPEATED);
    EXPECT_NE(stat((dir / "store/m.cms").c_str(), &a), 0);
    EXPECT_EQ(file_text(dir / "repeat/m.cms").size(), 65u);
    EXPECT_EQ(file_text(dir / "taken").size(), 65u);

    std::string from = dir / "repeat/m.cms", to = dir / "again", missing = dir / "none";
    EXPECT_EQ(link_file(c(from), c(to)), 0);
    EXPECT_EQ(link_file(c(from), c(to)), 1);
    EXPECT_EQ(link_file(c(missing), c(from)), 1);
}

}  // namespace
}  // namespace zelto::test
