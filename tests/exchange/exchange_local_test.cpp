// Local exchange handles: open, listing, directory and parameter rules, the repeat folder,
// aborts and the registry under concurrent aborts and closes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/format/archive_rw_fixture.h"
#include "exchange/exchange_fixture.h"
#include "support/archive/archive_image.h"
#include "support/env/folder_listing.h"
#include "support/env/in_child.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {

std::vector<uint8_t> message(uint8_t priority) {
    ArchiveImage img(ARCH_TYPE_SIGNED);
    img.setPriority(priority);
    img.setSignature(std::vector<uint8_t>(20, 0x30));
    return img.bytes();
}

TEST(ExchangeLocal, OpenRefusesMissingFoldersAndBadArguments) {
    ScratchDir dir;
    void* h = nullptr;
    std::string missing = dir / "none";
    EXPECT_EQ(vcOpenLocal(&h, c(missing)), 1122);
    EXPECT_EQ(vcGetLastError(nullptr), 122);
    EXPECT_EQ(h, nullptr);
    std::string here = dir.path();
    EXPECT_EQ(vcOpenLocal(nullptr, c(here)), 2026);
    std::string tooLong = dir.path() + "/" + std::string(300, 'a');
    EXPECT_EQ(vcOpenLocal(&h, c(tooLong)), 2028);
    EXPECT_EQ(h, nullptr);

    Handle ok;
    ASSERT_EQ(ok.openLocal(dir.path()), 0);
    EXPECT_EQ(vcIsRemote(ok.get()), 0);
    EXPECT_STREQ(ok.pipe()->location, dir.path().c_str());
    EXPECT_EQ(ok.pipe()->confSize, VC_CONF_SIZE);
}

TEST(ExchangeLocal, UnregisteredHandlesAreRefusedEverywhere) {
    PIPE_STRUCT fake{};
    void* h = &fake;
    VcListItem* items = nullptr;
    int n = 0;
    char dwn[] = "dwn";
    int seconds = 5;
    EXPECT_EQ(vcList(h, nullptr, &items, &n), 2026);
    EXPECT_EQ(vcChangeDir(h, dwn), 2026);
    EXPECT_EQ(vcSetParam(h, 3, &seconds, 0, 0), 2026);
    EXPECT_EQ(vcRegCallback(h, nullptr, nullptr), 2026);
    EXPECT_EQ(vcGetInfoMessage(h, dwn, nullptr, nullptr, nullptr, nullptr), 2026);
    EXPECT_EQ(vcGetEnvpInfo(h, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 2026);
    EXPECT_EQ(vcGetSignInfo(h, nullptr, 0, nullptr, nullptr, nullptr), 2026);
    EXPECT_EQ(vcAbort(h), 2026);
    EXPECT_EQ(vcClose(h), 2026);
    EXPECT_EQ(vcIsRemote(h), 0);
    EXPECT_EQ(vcGetLastError(h), 2026);
    EXPECT_EQ(fake.aborted, 0);
    EXPECT_EQ(seconds, 5);

    // A closed handle is unregistered too.
    ScratchDir dir;
    void* closed = nullptr;
    std::string here = dir.path();
    ASSERT_EQ(vcOpenLocal(&closed, c(here)), 0);
    EXPECT_EQ(vcClose(closed), 0);
    EXPECT_EQ(vcList(closed, nullptr, &items, &n), 2026);
    EXPECT_EQ(vcClose(closed), 2026);
}

TEST(ExchangeLocal, ListingSortsAndDescribesEntries) {
    ScratchDir dir;
    put_file(dir / "b.cms", message(5));
    put_file(dir / "a.cms", message(1));
    put_file(dir / "c.cms", std::vector<uint8_t>(7, 'x'));  // no archive: priority 3
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    Handle h;
    ASSERT_EQ(h.openLocal(dir.path()), 0);

    VcListItem* items = nullptr;
    int n = -1;
    char byName[] = "N";
    ASSERT_EQ(vcList(h.get(), byName, &items, &n), 0);
    ASSERT_EQ(n, 4);
    ASSERT_EQ(items, h.pipe()->items);
    const char* names[] = {"a.cms", "b.cms", "c.cms", "sub"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(items[i].name, names[i]);
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_EQ(items[3].kind, 0);
    EXPECT_EQ(items[2].size, 7u);
    EXPECT_EQ(items[0].size, message(1).size());
    struct stat st;
    ASSERT_EQ(stat((dir / "a.cms").c_str(), &st), 0);
    EXPECT_EQ(items[0].mode, st.st_mode);
    EXPECT_EQ(items[0].nlink, 1u);
    EXPECT_GT(items[0].mtime, 1600000000u);

    // A P key reads the priorities of the messages and sorts by them (the last key leads).
    char byPriority[] = "Np";
    ASSERT_EQ(vcList(h.get(), byPriority, &items, &n), 0);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(items[0].name, "b.cms");
    EXPECT_EQ(items[0].priority, 5u);
    EXPECT_EQ(items[3].priority, 1u);
    EXPECT_STREQ(items[3].name, "a.cms");

    ScratchDir empty;
    Handle e;
    ASSERT_EQ(e.openLocal(empty.path()), 0);
    items = reinterpret_cast<VcListItem*>(&n);
    ASSERT_EQ(vcList(e.get(), nullptr, &items, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(items, nullptr);
}

TEST(ExchangeLocal, ChangeDirAndParameters) {
    ScratchDir dir;
    Handle h;
    ASSERT_EQ(h.openLocal(dir.path()), 0);
    char dwn[] = "dwn";
    EXPECT_EQ(vcChangeDir(h.get(), dwn), 2001);
    EXPECT_EQ(vcGetLastError(h.get()), 127);

    int seconds = 77;
    EXPECT_EQ(vcSetParam(h.get(), 3, nullptr, 0, 0), 2028);
    for (int bad : {0, 11, 13, 15, 100, -1}) EXPECT_EQ(vcSetParam(h.get(), bad, &seconds, 0, 0), 2028) << bad;
    for (int ignored : {1, 2, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(vcSetParam(h.get(), ignored, &seconds, 0, 0), 0) << ignored;
    EXPECT_EQ(vcSetParam(h.get(), 3, &seconds, 0, 0), 0);
    EXPECT_EQ(h.pipe()->validTime, 77);
    int flags = 1;
    EXPECT_EQ(vcSetParam(h.get(), 10, &flags, 0, 0), 0);
    EXPECT_EQ(h.pipe()->includeCert, 1);
    EXPECT_EQ(vcSetParam(h.get(), 12, &seconds, 0, 0), 0);
    EXPECT_EQ(h.pipe()->storeTimeOut, 77);
    // A time-out no socket takes is refused, the one set before kept.
    for (int refused : {0, -5}) {
        EXPECT_EQ(vcSetParam(h.get(), 12, &refused, 0, 0), VC_ERR_PARAM) << refused;
        EXPECT_EQ(h.pipe()->storeTimeOut, 77);
    }
    EXPECT_EQ(vcGetLastError(h.get()), 0);  // a successful call resets the detail
}

TEST(ExchangeLocal, RepeatFolderIsCheckedBeforeItIsSet) {
    ScratchDir dir;
    Handle h;
    ASSERT_EQ(h.openLocal(dir.path()), 0);
    char emptyText[] = "";
    EXPECT_EQ(vcSetParam(h.get(), 14, emptyText, 60, 0), 0);
    EXPECT_STREQ(h.pipe()->repeatDir, "");
    EXPECT_EQ(h.pipe()->repeatInterval, 0);

    std::string missing = dir / "none";
    EXPECT_EQ(vcSetParam(h.get(), 14, c(missing), 60, 0), 2028);
    std::string file = dir / "file";
    put_file(file, {1});
    EXPECT_EQ(vcSetParam(h.get(), 14, c(file), 60, 0), 2028);
    std::string rep = dir / "rep";
    ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
    EXPECT_EQ(vcSetParam(h.get(), 14, c(rep), -5, 0), 2028);
    EXPECT_EQ(vcSetParam(h.get(), 14, c(rep), 0, 0), 0);  // a zero interval changes nothing
    EXPECT_STREQ(h.pipe()->repeatDir, "");
    EXPECT_EQ(vcSetParam(h.get(), 14, c(rep), 60, 0), 0);
    EXPECT_EQ(h.pipe()->repeatDir, rep);
    EXPECT_EQ(h.pipe()->repeatInterval, 60);
    EXPECT_EQ(file_text(rep + "/$$$test_right_file$$$"), "");  // the test file is gone again
    struct stat st;
    EXPECT_NE(lstat((rep + "/$$$test_right_file$$$").c_str(), &st), 0);

    if (geteuid() != 0) {  // root may write anywhere
        ASSERT_EQ(chmod(rep.c_str(), 0555), 0);
        EXPECT_EQ(check_create_file(c(rep)), 1);
        ASSERT_EQ(chmod(rep.c_str(), 0755), 0);
    }
}

TEST(ExchangeLocal, TestFileIsNeverWrittenThroughALink) {
    ScratchDir dir;
    std::string rep = dir / "rep";
    ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
    const std::string victim = dir / "victim";
    put_file(victim, {'k', 'e', 'e', 'p'});
    const std::string testFile = rep + "/$$$test_right_file$$$";
    ASSERT_EQ(symlink(victim.c_str(), testFile.c_str()), 0);
    EXPECT_EQ(check_create_file(c(rep)), 0);  // the link is replaced, the victim untouched
    EXPECT_EQ(file_text(victim), "keep");
    struct stat st;
    EXPECT_NE(lstat(testFile.c_str(), &st), 0);
}

// The check's test file is its own: a name under the test file's fixed name that the check
// may not remove (another user's in a shared sticky folder; a folder here) neither fails the
// check nor goes. The twin: a check killed as it writes leaves its test file, which the next
// check removes.
TEST(ExchangeLocal, RepeatFolderCheckWritesATestFileOfItsOwn) {
    ScratchDir dir;
    std::string rep = dir / "rep";
    ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
    const std::string fixed = rep + "/$$$test_right_file$$$";
    ASSERT_EQ(mkdir(fixed.c_str(), 0700), 0);
    EXPECT_EQ(check_create_file(c(rep)), 0);
    EXPECT_EQ(folderNames(rep), std::vector<std::string>{"$$$test_right_file$$$"});
    ASSERT_EQ(rmdir(fixed.c_str()), 0);

    const std::string killed = killed_at_calls_in_child({__NR_write}, [&] { check_create_file(c(rep)); });
    if (killed == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
    ASSERT_EQ(killed, "killed");
    EXPECT_EQ(folderNames(rep).size(), 1u);
    EXPECT_EQ(check_create_file(c(rep)), 0);
    EXPECT_EQ(folderNames(rep), std::vector<std::string>{});
}

// The check removes what an older check left under the test file's fixed name (its two bytes,
// or fewer when it was cut short) and nothing else: a file of someone's own under that name
// stays, and so does a folder (RepeatFolderCheckWritesATestFileOfItsOwn).
TEST(ExchangeLocal, RepeatFolderCheckRemovesOnlyAnOlderTestFile) {
    ScratchDir dir;
    std::string rep = dir / "rep";
    ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
    const struct {
        std::vector<uint8_t> bytes;
        bool stays;
    } cases[] = {{{'\r', '\n'}, false}, {{}, false}, {{'k', 'e', 'e', 'p', ' ', 'm', 'e'}, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.bytes.begin(), k.bytes.end()));
        put_file(rep + "/$$$test_right_file$$$", k.bytes);
        EXPECT_EQ(check_create_file(c(rep)), 0);
        EXPECT_EQ(folder_listing(rep), k.stays ? "$$$test_right_file$$$:keep me" : "");
    }
}

// A close clears an expired repeat entry only from the file it judged expired: an entry a
// receive made anew under the name right before the removal (renamed there) stays. The twin:
// nothing made meanwhile, the expired entry goes. The clock runs an hour ahead.
TEST(ExchangeLocal, ClearingRepeatEntriesLeavesAnEntryMadeMeanwhile) {
    for (const bool renewed : {false, true}) {
        SCOPED_TRACE(renewed ? "made anew" : "alone");
        ScratchDir dir;
        std::string rep = dir / "rep";
        ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
        put_file(rep + "/m.cms", {1});
        SteppedChild clear([&](StepGate& gate) {
            faults::clock_ahead(3600);
            faults::hold_before_name_goes("m.cms", gate.descriptor(), gate.descriptor());
            repeat_clear_path(c(rep), 60);
            return std::string("done");
        });
        ASSERT_TRUE(clear.reached());
        if (renewed) {
            ASSERT_TRUE(put_over(rep, "m.cms", "new entry"));
        }
        EXPECT_EQ(clear.result(), "done");
        EXPECT_EQ(folder_listing(rep), renewed ? "m.cms:new entry" : "");
    }
}

TEST(ExchangeLocal, CloseClearsExpiredRepeatEntries) {
    ScratchDir dir;
    std::string rep = dir / "rep";
    ASSERT_EQ(mkdir(rep.c_str(), 0755), 0);
    put_file(rep + "/old", {1});
    ASSERT_EQ(mkdir((rep + "/folder").c_str(), 0755), 0);
    Handle h;
    ASSERT_EQ(h.openLocal(dir.path()), 0);
    ASSERT_EQ(vcSetParam(h.get(), 14, c(rep), 5, 0), 0);
    // Status-change times are whole seconds, and the file system stamps them finer than
    // time() reads the clock: "old" is at least six seconds old at the close, past the
    // interval of five, while "new", made just before the close, stays within it unless the
    // close takes seconds.
    sleep(7);
    put_file(rep + "/new", {2});
    EXPECT_EQ(h.close(), 0);
    struct stat st;
    EXPECT_NE(lstat((rep + "/old").c_str(), &st), 0);
    EXPECT_EQ(lstat((rep + "/new").c_str(), &st), 0);
    EXPECT_EQ(lstat((rep + "/folder").c_str(), &st), 0);  // folders are not entries

    repeat_clear_path(c(rep), 0);
    repeat_clear_path(c(rep), -1);
    EXPECT_EQ(lstat((rep + "/new").c_str(), &st), 0);
}

// A repeat folder that has become the handle's own folder since it was set (a link
// retargeted) is not cleared at the close: its files are the received messages themselves.
// The twin: with the link on the repeat folder, the close clears its expired entry. The clock
// runs an hour ahead, so that every file is past the interval.
TEST(ExchangeLocal, CloseNeverClearsTheHandlesOwnFolder) {
    ScratchDir dir;
    std::string inbox = dir / "inbox", rep = dir / "rep", link = dir / "rlink";
    for (const std::string& d : {inbox, rep}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const bool retargeted : {true, false}) {
        SCOPED_TRACE(retargeted ? "the link now on the inbox" : "the link on the repeat folder");
        put_file(inbox + "/m.cms", {1});
        put_file(rep + "/m.cms", {1});
        ::unlink(link.c_str());
        ASSERT_EQ(symlink(rep.c_str(), link.c_str()), 0);
        const std::string got = in_child([&] {
            faults::clock_ahead(3600);
            Handle h;
            if (h.openLocal(inbox) != 0 || vcSetParam(h.get(), 14, c(link), 60, 0) != 0) return std::string("set");
            if (retargeted && (::unlink(link.c_str()) != 0 || symlink(inbox.c_str(), link.c_str()) != 0))
                return std::string("link");
            h.close();
            return std::string(access((inbox + "/m.cms").c_str(), F_OK) == 0 ? "message kept" : "message removed") +
                   (access((rep + "/m.cms").c_str(), F_OK) == 0 ? ", entry kept" : ", entry cleared");
        });
        EXPECT_EQ(got, retargeted ? "message kept, entry kept" : "message kept, entry cleared");
    }
}

TEST(ExchangeLocal, AbortedHandleRefusesWorkButCloses) {
    ScratchDir dir;
    put_file(dir / "m", message(3));
    void* h = nullptr;
    std::string here = dir.path();
    ASSERT_EQ(vcOpenLocal(&h, c(here)), 0);
    EXPECT_EQ(vcAbort(h), 0);
    EXPECT_EQ(vcAbort(h), 0);
    VcListItem* items = nullptr;
    int n = 0;
    char name[] = "m";
    char dwn[] = "dwn";
    int seconds = 1;
    EXPECT_EQ(vcList(h, nullptr, &items, &n), 2002);
    EXPECT_EQ(vcChangeDir(h, dwn), 2002);
    EXPECT_EQ(vcGetInfoMessage(h, name, nullptr, nullptr, nullptr, nullptr), 2002);
    EXPECT_EQ(vcGetInfoMessageEx(h, name, nullptr, nullptr, nullptr, nullptr, nullptr), 2002);
    EXPECT_EQ(vcSetParam(h, 3, &seconds, 0, 0), 0);  // settings do not look at the flag
    EXPECT_EQ(vcRegCallback(h, &seconds, nullptr), 0);
    EXPECT_EQ(vcClose(h), 0);
    EXPECT_EQ(vcAbort(h), 2026);
}

// Owners open, use and close handles while other threads abort whatever handle they see:
// an abort never reaches a handle that a close is freeing.
TEST(ExchangeLocalParallel, AbortsRaceClosesSafely) {
    ScratchDir dir;
    put_file(dir / "m", message(2));
    constexpr int kOwners = 4;
    std::atomic<void*> published[kOwners];
    for (auto& p : published) p.store(nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kOwners; ++t)
        threads.emplace_back([&, t] {
            std::string here = dir.path();
            char name[] = "m";
            for (int i = 0; i < 150; ++i) {
                void* h = nullptr;
                if (vcOpenLocal(&h, c(here)) != 0) {
                    failures++;
                    continue;
                }
                published[t].store(h);
                const int rc = vcGetInfoMessage(h, name, nullptr, nullptr, nullptr, nullptr);
                if (rc != 0 && rc != 2002) failures++;
                published[t].store(nullptr);
                if (i % 2) published[t].store(h);  // sometimes still visible while closing
                if (vcClose(h) != 0) failures++;
                published[t].store(nullptr);
            }
        });
    std::vector<std::thread> aborters;
    for (int a = 0; a < 2; ++a)
        aborters.emplace_back([&] {
            while (!done.load())
                for (auto& p : published) {
                    const int rc = vcAbort(p.load());
                    if (rc != 0 && rc != 2026) failures++;
                }
        });
    for (auto& t : threads) t.join();
    done = true;
    for (auto& t : aborters) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Two threads close the same handle at the same moment: one close ends it, the other gets the
// bad-handle code; the handle is never freed twice (the ASan build would stop at that). The
// store takes a moment to answer whether it is connected, as a server does, so that the second
// close arrives while the first is still at work.
TEST(ExchangeLocalParallel, OneHandleClosedTwiceAtOnce) {
    class SlowToAnswer : public TFVNodes {
    public:
        bool isConnect() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return TFVNodes::isConnect();
        }
    };
    ScratchDir dir;
    std::string here = dir.path();
    for (int i = 0; i < 50; ++i) {
        Handle handle;
        ASSERT_EQ(handle.openLocalWith<SlowToAnswer>(here), 0);
        void* h = handle.get();
        std::atomic<int> ready{0};
        int results[2] = {-1, -1};
        std::vector<std::thread> closers;
        for (int& result : results)
            closers.emplace_back([&, h] {
                ready++;
                while (ready.load() < 2) {
                }
                result = vcClose(h);
            });
        for (auto& t : closers) t.join();
        ASSERT_EQ(std::min(results[0], results[1]), 0) << i;
        ASSERT_EQ(std::max(results[0], results[1]), 2026) << i;
        EXPECT_EQ(handle.close(), 2026);
    }
}

}  // namespace
}  // namespace zelto::test
