// A secure message made from one file in one call: what reaches the output folder (only the
// complete message, named after its reference), its type and comment, the move across file
// systems, a source that is no file, failures that leave no temporary file, a finished
// message that cannot be delivered waiting under its reference for the retry of its send
// alone, calls of other processes sharing the work folder (held or killed at a chosen step),
// and the output folder flushed before a call answers 0.
#include "carch_composite.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "archive/api/carch_store_fixture.h"
#include "archive/composite/waiting_message.h"
#include "dn_norm.h"
#include "support/env/folder_listing.h"
#include "support/env/in_child.h"
#include "support/env/ipc_isolation.h"
#include "support/env/syscall_faults.h"

namespace zelto::test {
namespace {


// Whether the file at path got its last status change after the file at than did.
bool stamped_after(const std::string& path, const std::string& than) {
    struct stat a {}, b {};
    if (::stat(path.c_str(), &a) != 0 || ::stat(than.c_str(), &b) != 0) return false;
    return a.st_ctim.tv_sec != b.st_ctim.tv_sec ? a.st_ctim.tv_sec > b.st_ctim.tv_sec
                                                : a.st_ctim.tv_nsec > b.st_ctim.tv_nsec;
}

// What one call made by another process answered.
struct Outcome {
    int rc = -1;
    int detail = -1;
    std::string ref;
};

// A call of CreateCMSFromFile made by a child process: in the first process of a PID
// namespace of its own when asked (as in a container, its pid is 1), and held before its first
// rename to a message name when asked, until go().
class Sender {
public:
    // send makes the call and answers its outcome; stops, when given, arms further stops of
    // the child (faults::hold_...) on the two pipes it is handed. Afterwards skipped() tells
    // that no PID namespace could be made here.
    Sender(const std::function<Outcome()>& send, bool ownPidNamespace, bool hold,
           const std::function<void(int reached, int go)>& stops = {}) {
        int result[2], reached[2], go[2];
        if (pipe(result) != 0 || pipe(reached) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(result[0]);
            ::close(reached[0]);
            ::close(go[1]);
            if (ownPidNamespace && unshare(CLONE_NEWPID) != 0) report(result[1], "skip");
            const pid_t sender = ownPidNamespace ? fork() : 0;
            if (sender == 0) {
                if (ownPidNamespace && getpid() != 1) report(result[1], "skip");
                if (hold) faults::hold_before_message_name(reached[1], go[0]);
                if (stops) stops(reached[1], go[0]);
                const Outcome o = send();
                std::ostringstream text;
                text << o.rc << ' ' << o.detail << ' ' << o.ref;
                report(result[1], text.str());
            }
            int status = 0;
            waitpid(sender, &status, 0);
            _exit(0);
        }
        ::close(result[1]);
        ::close(reached[1]);
        ::close(go[0]);
        result_ = result[0];
        reached_ = reached[0];
        go_ = go[1];
    }
    ~Sender() {
        for (int fd : {result_, reached_, go_})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // Waits until the sender holds at its rename: false when it ended without reaching it.
    bool reached() {
        char byte;
        return ::read(reached_, &byte, 1) == 1;
    }
    void go() {
        const char byte = 1;
        (void)!::write(go_, &byte, 1);
    }
    // The outcome, once the sender is done; rc -1 when it told none.
    Outcome finish() {
        std::string text;
        char buf[128];
        for (ssize_t n; (n = ::read(result_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        skipped_ = text == "skip";
        Outcome o;
        std::istringstream(text) >> o.rc >> o.detail >> o.ref;
        return o;
    }
    bool skipped() const { return skipped_; }

private:
    [[noreturn]] static void report(int fd, const std::string& text) {
        (void)!::write(fd, text.data(), text.size());
        _exit(0);
    }

    pid_t pid_ = -1;
    int result_ = -1, reached_ = -1, go_ = -1;
    bool skipped_ = false;
};

class CArchMessageFileTest : public CArchCryptoTest {
protected:
    void SetUp() override {
        CArchCryptoTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& d : {work, out}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        writeFile(source, data_[0]);
    }

    int create(const std::string& workDir, const std::string& outDir, bool mark = false, const char* comment = nullptr,
               const std::string& src = "", const char* recipient = kBobLdap, const char* proxy = "",
               const char* container = "alice", const char* signer = kAlice) {
        char* recipients[] = {const_cast<char*>(recipient)};
        std::memset(ref, 0, sizeof ref);
        return CreateCMSFromFile(const_cast<char*>(workDir.c_str()),
                                 const_cast<char*>(src.empty() ? source.c_str() : src.c_str()),
                                 const_cast<char*>(container), const_cast<char*>(signer),
                                 const_cast<char*>("127.0.0.1"), port_, const_cast<char*>(proxy), 3600, recipients, 1,
                                 const_cast<char*>(outDir.c_str()), ref, 4, const_cast<char*>(comment), 1, mark);
    }

    // The message in outDir opened as bob: its type byte, comment, signer and content.
    void expectMessage(const std::string& path, int wantType, const std::string& wantComment,
                       const char* wantSigner = kAlice) {
        arch_ = path;
        void* h = nullptr;
        SignData* sd = nullptr;
        int n = 0;
        ASSERT_EQ(OpenCArchSignInfo(&h, const_cast<char*>(path.c_str()), const_cast<char*>("bob"),
                                    const_cast<char*>(kBob), const_cast<char*>("127.0.0.1"), port_, nullptr, 3600, 0,
                                    &sd, &n),
                  0)
            << CArchSmpLastError;
        ASSERT_EQ(n, 1);
        EXPECT_EQ(sd[0].verified, 1);
        EXPECT_EQ(compare_dn(sd[0].sender, wantSigner), 0);
        ArchMainInfo info{};
        ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
        EXPECT_EQ(info.type, wantType);
        EXPECT_EQ(info.priority, 4u);
        unsigned char* memo = nullptr;
        int len = 0;
        ASSERT_EQ(CArchGetComment(h, &memo, &len), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(memo), size_t(len)), wantComment);
        char again[33];
        ASSERT_EQ(CArchGetReferens(h, again), 0);
        EXPECT_STREQ(again, ref);
        ArchListItem* items = nullptr;
        ASSERT_EQ(CArchListArchFile(h, &items, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_STREQ(items[0].name, "report.txt");
        Bytes got(items[0].origSize);
        ASSERT_EQ(CArchExtrMemFile(h, &items[0], got.data()), 0);
        EXPECT_TRUE(got == data_[0]);
        CloseCArchSignInfo(h);
    }

    // The call as another process makes it: its code, detail and reference.
    Outcome sendOnce(const std::string& workDir, const std::string& outDir, const char* comment = nullptr) {
        CArchSmpLastError = 0;
        Outcome o;
        o.rc = create(workDir, outDir, false, comment);
        o.detail = CArchSmpLastError;
        o.ref = ref;
        return o;
    }

    // The call made by another process, which a watchdog ends should it wait for good.
    Outcome sendWatched(const std::string& workDir, const std::string& outDir) {
        return Sender(
                   [&] {
                       alarm(120);
                       return sendOnce(workDir, outDir);
                   },
                   false, false)
            .finish();
    }

    // The references of the messages waiting in folder.
    std::set<std::string> waiting(const std::string& folder) {
        std::set<std::string> refs;
        for (const std::string& n : folderNames(folder))
            if (n.size() == 36 && n.compare(32, 4, ".cms") == 0) refs.insert(n.substr(0, 32));
        return refs;
    }

    // Two calls of one send both answered that their messages wait (4/122), and one message of
    // the send waits, whole; the work folder is emptied for the next case.
    void expectOneWaiting(const Outcome& early, const Outcome& late) {
        for (const Outcome& o : {early, late}) {
            EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
            EXPECT_EQ(o.detail, 122);
        }
        const std::set<std::string> left = waiting(work);
        EXPECT_EQ(left.size(), 1u);
        EXPECT_EQ(folderNames(work).size(), left.size());
        if (left.size() == 1) {
            std::snprintf(ref, sizeof ref, "%s", left.begin()->c_str());
            expectMessage(work + "/" + ref + ".cms", 3, "Vnode message");
        }
        for (const std::string& n : folderNames(work)) EXPECT_EQ(::unlink((work + "/" + n).c_str()), 0);
    }

    // The regular files in folder and in the folders in it: the copies of messages that
    // calls left there, in their work areas too.
    static size_t filesUnder(const std::string& folder) {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) n += e.is_regular_file();
        return n;
    }

    // Runs body in a child whose output folder is a file system of its own (a tmpfs mounted in
    // a private mount namespace): 0, kIsolationSkip where no such mount can be made, else
    // the child's failure status.
    int withOutputOnTmpfs(const std::function<void()>& body) {
        return run_child([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", out.c_str(), "tmpfs", 0, "mode=0700") != 0)
                _exit(kIsolationSkip);
            body();
        });
    }

    std::string work = dir_ / "work";
    std::string out = dir_ / "out";
    std::string source = dir_ / "report.txt";
    char ref[40];
};

TEST_F(CArchMessageFileTest, CompleteMessageIsNamedAfterItsReference) {
    ASSERT_EQ(create(work, out), 0) << CArchSmpLastError;
    EXPECT_EQ(std::strlen(ref), 32u);
    EXPECT_EQ(folderNames(out), std::vector<std::string>{std::string(ref) + ".cms"});
    EXPECT_TRUE(folderNames(work).empty());
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");

    // Marked, with a comment of its own; an empty comment is the default one.
    ASSERT_EQ(create(work, out, true, "Quarterly report"), 0);
    expectMessage(out + "/" + ref + ".cms", 0x13, "Quarterly report");
    ASSERT_EQ(create(work, out, false, ""), 0);
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
    EXPECT_EQ(folderNames(out).size(), 3u);
    EXPECT_TRUE(folderNames(work).empty());
}

// A store the handle cannot take (a URL over 255 characters) fails both composite calls with
// 2 before a message is written or a signer checked: the handle never falls back to the store
// client's default directory, one the caller did not name.
TEST_F(CArchMessageFileTest, AStoreTheHandleCannotTakeFailsTheCompositeCall) {
    ASSERT_EQ(create(work, out), 0) << CArchSmpLastError;
    const std::string message = out + "/" + ref + ".cms";
    std::string tooLong = "ldap://127.0.0.1:" + std::to_string(port_) + "/" + std::string(250, 'o');
    char* recipients[] = {const_cast<char*>(kBobLdap)};
    char other[40];
    EXPECT_EQ(CreateCMSFromFile(&work[0], &source[0], const_cast<char*>("alice"), const_cast<char*>(kAlice),
                                &tooLong[0], 0, const_cast<char*>(""), 3600, recipients, 1, &out[0], other, 4,
                                nullptr, 1, false),
              CARCH_ERR_PARAMS);
    EXPECT_EQ(folderNames(out).size(), 1u);
    void* h = reinterpret_cast<void*>(1);
    SignData* sd = nullptr;
    int n = 0;
    EXPECT_EQ(OpenCArchSignInfo(&h, const_cast<char*>(message.c_str()), const_cast<char*>("bob"),
                                const_cast<char*>(kBob), &tooLong[0], 0, nullptr, 3600, 0, &sd, &n),
              CARCH_ERR_PARAMS);
    EXPECT_EQ(h, nullptr);
}

TEST_F(CArchMessageFileTest, MessageIsCopiedToAnotherFileSystem) {
    struct stat a {}, b {};
    ScratchDir shm("/dev/shm");
    if (shm.path().empty() || ::stat(shm.path().c_str(), &a) != 0 || ::stat(out.c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    ASSERT_EQ(create(shm.path(), out), 0) << CArchSmpLastError;
    EXPECT_EQ(folderNames(out), std::vector<std::string>{std::string(ref) + ".cms"});
    EXPECT_TRUE(folderNames(shm.path()).empty());
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
}

// The finished message that cannot reach a missing output folder waits in the work folder as
// <ref>.cms; retrying the same send leaves no second copy: each retry's message, made from the
// file as it is then, supersedes the one waiting. Another send is a message of its own.
TEST_F(CArchMessageFileTest, UndeliveredMessageWaitsUnderItsReferenceForTheRetry) {
    const std::string later = dir_ / "later";
    CArchSmpLastError = 0;
    EXPECT_EQ(create(work, later), CARCH_ERR_CREATE);
    EXPECT_EQ(CArchSmpLastError, 122);
    const std::string first = ref;
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(folderNames(work), std::vector<std::string>{first + ".cms"});
    expectMessage(work + "/" + first + ".cms", 3, "Vnode message");

    // A retry of the same send makes its message afresh and supersedes the waiting one, also
    // one tagged without its place among the messages of the send, as an earlier version
    // left them: that one comes first.
    ASSERT_EQ(::removexattr((work + "/" + first + ".cms").c_str(), "user.zelto.order"), 0);
    CArchSmpLastError = 0;
    EXPECT_EQ(create(work, later), CARCH_ERR_CREATE);
    EXPECT_EQ(CArchSmpLastError, 122);
    const std::string second = ref;
    EXPECT_NE(second, first);
    EXPECT_EQ(folderNames(work), std::vector<std::string>{second + ".cms"});
    expectMessage(work + "/" + second + ".cms", 3, "Vnode message");

    // Another comment, and the file changed since: two more sends, each waiting on its own.
    EXPECT_EQ(create(work, later, false, "Other"), CARCH_ERR_CREATE);
    EXPECT_NE(std::string(ref), second);
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    Bytes edited = data_[0];
    edited.push_back('!');
    writeFile(source, edited);
    EXPECT_EQ(create(work, later), CARCH_ERR_CREATE);
    EXPECT_NE(std::string(ref), second);
    EXPECT_EQ(folderNames(work).size(), 3u);
    // The file as it was, its time included: the waiting message of that send is superseded
    // by the one delivered.
    writeFile(source, data_[0]);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
    CArchSmpLastError = -1;
    ASSERT_EQ(create(work, later), 0);
    const std::string delivered = ref;
    EXPECT_EQ(folderNames(later), std::vector<std::string>{delivered + ".cms"});
    EXPECT_EQ(folderNames(work).size(), 2u);
    EXPECT_FALSE(pathExists(work + "/" + second + ".cms"));
    expectMessage(later + "/" + delivered + ".cms", 3, "Vnode message");

    // One folder as work and output folder holds delivered messages, never waiting ones: the
    // same send twice makes two messages.
    ASSERT_EQ(create(later, later), 0);
    const std::string again = ref;
    ASSERT_EQ(create(later, later), 0);
    EXPECT_NE(std::string(ref), again);
    EXPECT_EQ(folderNames(later).size(), 3u);
}

// A waiting message supersedes the older ones of its send only once its own name is on the
// disk: where the work folder's flush fails, both wait. The twin: a retry whose flush
// succeeds supersedes them both.
TEST_F(CArchMessageFileTest, AWaitingMessageNotOnTheDiskSupersedesNothing) {
    const std::string later = dir_ / "later";
    ASSERT_EQ(create(work, later), CARCH_ERR_CREATE);
    const std::string first = ref;
    ASSERT_EQ(run_child([&] {
                  struct stat folder {};
                  ASSERT_EQ(::stat(work.c_str(), &folder), 0);
                  faults::fail_folder_flush(folder, EIO);
                  EXPECT_EQ(create(work, later), CARCH_ERR_CREATE);
              }),
              0);
    EXPECT_EQ(folderNames(work).size(), 2u);
    EXPECT_TRUE(pathExists(work + "/" + first + ".cms"));
    EXPECT_EQ(create(work, later), CARCH_ERR_CREATE);
    EXPECT_EQ(folderNames(work), std::vector<std::string>{std::string(ref) + ".cms"});
}

// A read-only output folder (a read-only bind mount, which binds root as well): the move
// fails with 123 and the message waits in the work folder under its reference.
TEST_F(CArchMessageFileTest, ReadOnlyOutputFolderLeavesTheMessageWaiting) {
    const int rc = run_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(kIsolationSkip);
        CArchSmpLastError = 0;
        EXPECT_EQ(create(work, out), CARCH_ERR_CREATE);
        EXPECT_EQ(CArchSmpLastError, 123);
        EXPECT_EQ(folderNames(work), std::vector<std::string>{std::string(ref) + ".cms"});
        EXPECT_TRUE(folderNames(out).empty());
    });
    if (rc == kIsolationSkip) GTEST_SKIP() << "no read-only bind mount here";
    ASSERT_EQ(rc, 0);
    const auto left = folderNames(work);
    ASSERT_EQ(left.size(), 1u);
    std::snprintf(ref, sizeof ref, "%.32s", left[0].c_str());
    expectMessage(work + "/" + left[0], 3, "Vnode message");
}

// srcFile naming no regular file is refused before anything is written: a folder (empty, or
// holding a file, which was once sent as one empty folder entry) or a device. The work and
// output folders are not even touched.
TEST_F(CArchMessageFileTest, SourceThatIsNoFileIsRefusedBeforeAnythingIsWritten) {
    const std::string empty = dir_ / "empty", full = dir_ / "full";
    for (const std::string& d : {empty, full}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    writeFile(full + "/inside.txt", data_[0]);
    struct stat before {}, after {};
    ASSERT_EQ(::stat(work.c_str(), &before), 0);
    for (const std::string& src : {empty, full, std::string("/dev/null")}) {
        SCOPED_TRACE(src);
        CArchSmpLastError = -1;
        EXPECT_EQ(create(work, out, false, nullptr, src), CARCH_ERR_PARAMS);
        EXPECT_EQ(CArchSmpLastError, 0);
        EXPECT_EQ(ref[0], 0);
        EXPECT_TRUE(folderNames(work).empty());
        EXPECT_TRUE(folderNames(out).empty());
    }
    ASSERT_EQ(::stat(work.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // A link to the file is sent as the file.
    const std::string links = dir_ / "links", link = links + "/report.txt";
    ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0);
    ASSERT_EQ(create(work, out, false, nullptr, link), 0) << CArchSmpLastError;
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
}

TEST_F(CArchMessageFileTest, FailuresLeaveNoTemporaryFile) {
    struct Case {
        const char* what;
        std::string src;
        const char* recipient;
        const char* proxy;
        int code;
        bool detail;
    } cases[] = {
        {"recipient not in the directory", "", kEveLdap, "", CARCH_ERR_STORE, true},
        {"missing source", dir_ / "missing.txt", kBobLdap, "", CARCH_ERR_LIST_DIR, true},
        {"no proxy text", "", kBobLdap, nullptr, CARCH_ERR_PARAMS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CArchSmpLastError = -1;
        EXPECT_EQ(create(work, out, false, nullptr, c.src, c.recipient, c.proxy), c.code);
        if (c.detail) {
            EXPECT_GT(CArchSmpLastError, 0);
        } else {
            EXPECT_EQ(CArchSmpLastError, 0);
        }
        EXPECT_TRUE(folderNames(work).empty());
        EXPECT_TRUE(folderNames(out).empty());
    }
    // A work folder that does not exist: the create's code.
    EXPECT_EQ(create(dir_ / "no-work", out), CARCH_ERR_CREATE);
    EXPECT_TRUE(folderNames(out).empty());
}

// A send is its file by its whole path, with what the message says of it: a file of the same
// name, size and time in another folder, another recipient or another signer each wait
// beside it; only a message of the same send is superseded, whether the new one waits or is
// delivered.
TEST_F(CArchMessageFileTest, OnlyWaitingMessagesOfTheSameSendAreSuperseded) {
    const std::string later = dir_ / "later", elsewhere = dir_ / "elsewhere", twin = elsewhere + "/report.txt";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    writeFile(twin, data_[0]);
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), times, 0), 0);

    struct Step {
        const char* what;
        std::string src;
        const char* recipient;
        const char* container;
        const char* signer;
        bool superseding;  // replaces the waiting message of the first step's send
    } steps[] = {
        {"the file", source, kBobLdap, "alice", kAlice, false},
        {"its namesake in another folder", twin, kBobLdap, "alice", kAlice, false},
        {"the file again", source, kBobLdap, "alice", kAlice, true},
        {"the file to another recipient", source, kCarolLdap, "alice", kAlice, false},
        {"the file by another signer", source, kBobLdap, "bob", kBob, false},
    };
    std::set<std::string> want;
    std::string ofFile, bobs;  // the waiting messages of the file's send and of bob's
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        CArchSmpLastError = 0;
        ASSERT_EQ(create(work, later, false, nullptr, step.src, step.recipient, "", step.container, step.signer),
                  CARCH_ERR_CREATE);
        EXPECT_EQ(CArchSmpLastError, 122);
        if (step.superseding) want.erase(ofFile);
        if (ofFile.empty() || step.superseding) ofFile = ref;
        if (step.signer == kBob) bobs = ref;
        want.insert(ref);
        EXPECT_EQ(waiting(work), want);
    }
    // Delivered, the file's send supersedes its own waiting message alone.
    ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
    ASSERT_EQ(create(work, later), 0) << CArchSmpLastError;
    want.erase(ofFile);
    EXPECT_EQ(waiting(work), want);
    EXPECT_EQ(folderNames(work).size(), want.size());
    expectMessage(later + "/" + ref + ".cms", 3, "Vnode message");
    std::snprintf(ref, sizeof ref, "%s", bobs.c_str());
    expectMessage(work + "/" + bobs + ".cms", 3, "Vnode message", kBob);
}

// Two calls of one send at once, the second made whole while the first is about to give its
// message the waiting name: one message of the send waits, the one made later (the second's,
// though it took its waiting name first), and a retry that is delivered leaves none waiting.
TEST_F(CArchMessageFileTest, ConcurrentCallsOfOneSendLeaveNoWaitingMessageAfterADeliveredRetry) {
    const std::string later = dir_ / "later";
    Sender first([&] { return sendOnce(work, later); }, false, true);
    ASSERT_TRUE(first.reached());
    const Outcome second = sendOnce(work, later);
    first.go();
    const Outcome held = first.finish();
    for (const Outcome& o : {held, second}) {
        EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
        EXPECT_EQ(o.detail, 122);
    }
    EXPECT_EQ(waiting(work), std::set<std::string>{second.ref});
    EXPECT_EQ(folderNames(work).size(), 1u);

    ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
    ASSERT_EQ(create(work, later), 0) << CArchSmpLastError;
    EXPECT_TRUE(folderNames(work).empty());
    expectMessage(later + "/" + ref + ".cms", 3, "Vnode message");
}

// Two calls of one send whose messages both wait, on a volume where the work folder's lock
// excludes only within one host (two hosts share the folder): the first meets the second's
// message in its pass while the second stands in its own pass, past the check that its
// message still waits. The message made later stays, whole. The twin: where the lock works,
// the calls take turns and one message waits as well.
TEST_F(CArchMessageFileTest, TwoWaitingCallsOfOneSendLeaveOneMessageWhateverTheLocks) {
    const std::string later = dir_ / "later";  // missing: every message waits
    struct stat folder {};
    ASSERT_EQ(::stat(work.c_str(), &folder), 0);
    for (const bool locksExclude : {true, false}) {
        SCOPED_TRACE(locksExclude ? "locks exclude" : "locks exclude only within one host");
        // The first call stops before its message takes the waiting name and, in its pass,
        // before it removes a message; the second stops once it holds the turn.
        Sender first(
            [&] {
                if (!locksExclude) faults::unshared_folder_lock(folder);
                archive::set_turn_wait(120000);  // let go by the test, never by the wait
                return sendOnce(work, later);
            },
            false, true, faults::hold_before_message_removal);
        ASSERT_TRUE(first.reached());
        Sender second(
            [&] {
                if (!locksExclude) faults::unshared_folder_lock(folder);
                return sendOnce(work, later);
            },
            false, false, [&](int reached, int go) { faults::hold_at_folder_lock(folder, reached, go); });
        ASSERT_TRUE(second.reached());
        first.go();
        // Without exclusion the first reaches a removal in its pass now (its own message: the
        // second's was made later); with it, the first waits for the turn and meets the
        // second's message only after the second's pass.
        const bool removing = !locksExclude && first.reached();
        second.go();
        const Outcome late = second.finish();
        if (removing) first.go();
        while (first.reached()) first.go();
        expectOneWaiting(first.finish(), late);
    }
}

// Two calls of one send whose messages both wait, where the work folder's lock excludes only
// within one host: the first stands at its pass with its message waiting, the second has read
// the first's message in its own pass; then another process changes the first's message as a
// backup tool (its mode), a scanner (an attribute of its own) or a second hard link does, and
// the first goes on, then the second. Neither change alters which message is the later one:
// one message of the send waits, whole. The twins: nothing changed; a lock that excludes, the
// second stopped before it asks for the turn the first holds.
TEST_F(CArchMessageFileTest, AChangeToAWaitingMessageLeavesTheOrderOfTheSendsAlone) {
    const std::string later = dir_ / "later";  // missing: every message waits
    struct stat folder {};
    ASSERT_EQ(::stat(work.c_str(), &folder), 0);
    enum class Change { kNone, kMode, kAttribute, kLink };
    const struct Case {
        const char* what;
        Change change;
        bool locksExclude;
    } cases[] = {
        {"mode 0640", Change::kMode, false},
        {"a scanner's attribute", Change::kAttribute, false},
        {"a second hard link", Change::kLink, false},
        {"nothing changed", Change::kNone, false},
        {"mode 0640, the lock excludes", Change::kMode, true},
    };
    const std::string linked = dir_ / "linked.cms";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender first(
            [&] {
                if (!c.locksExclude) faults::unshared_folder_lock(folder);
                archive::set_turn_wait(120000);  // let go by the test, never by the wait
                return sendOnce(work, later);
            },
            false, false, [&](int reached, int go) { faults::hold_at_folder_lock(folder, reached, go); });
        ASSERT_TRUE(first.reached());
        const std::set<std::string> firsts = waiting(work);
        ASSERT_EQ(firsts.size(), 1u);
        const std::string firstPath = work + "/" + *firsts.begin() + ".cms";
        Sender second(
            [&] {
                if (!c.locksExclude) faults::unshared_folder_lock(folder);
                archive::set_turn_wait(120000);
                return sendOnce(work, later);
            },
            false, false,
            [&](int reached, int go) {
                if (c.locksExclude)
                    faults::hold_before_folder_lock(folder, reached, go);
                else
                    faults::hold_before_message_removal(reached, go);
            });
        ASSERT_TRUE(second.reached());
        std::set<std::string> both = waiting(work);
        ASSERT_EQ(both.size(), 2u);
        both.erase(firsts.begin()->c_str());
        const std::string secondPath = work + "/" + *both.begin() + ".cms";
        // The change is made again until the file system's clock stamps it after the second's
        // name, as a tool that comes by later does (a stamp within the same tick ties).
        unsigned scans = 0;
        const auto change = [&] {
            switch (c.change) {
                case Change::kNone:
                    return true;
                case Change::kMode:
                    return ::chmod(firstPath.c_str(), 0640) == 0;
                case Change::kAttribute: {
                    // A new value each time: a file system may leave the file alone when an
                    // attribute is set to the value it has.
                    const std::string when = std::to_string(++scans);
                    return ::setxattr(firstPath.c_str(), "user.scanned", when.data(), when.size(), 0) == 0;
                }
                case Change::kLink:
                    ::unlink(linked.c_str());
                    return ::link(firstPath.c_str(), linked.c_str()) == 0;
            }
            return false;
        };
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            ASSERT_TRUE(change()) << std::strerror(errno);
            ASSERT_LT(std::chrono::steady_clock::now(), bound);
        } while (c.change != Change::kNone && !stamped_after(firstPath, secondPath));
        first.go();
        while (first.reached()) first.go();
        const Outcome early = first.finish();
        second.go();
        while (second.reached()) second.go();
        expectOneWaiting(early, second.finish());
        ::unlink(linked.c_str());
    }
}

// A message of the send that waits is superseded by a later call only while its name leads to
// it: a file an application moved under that name right before the removal (a message of its
// own) stays, and the later message waits beside it. The twin: nothing moved there, the older
// message goes.
TEST_F(CArchMessageFileTest, ASupersededMessageIsRemovedOnlyFromItsOwnFile) {
    const std::string later = dir_ / "later";  // missing: every message waits
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "a file moved under the older message's name" : "nothing moved there");
        ASSERT_EQ(create(work, later), CARCH_ERR_CREATE);
        const std::string older = ref;
        Sender second([&] { return sendOnce(work, later); }, false, false, faults::hold_before_message_removal);
        ASSERT_TRUE(second.reached());
        if (moved) {
            ASSERT_TRUE(put_over(work, older + ".cms", "theirs"));
        }
        second.go();
        const Outcome o = second.finish();
        EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
        EXPECT_EQ(o.detail, 122);
        const std::set<std::string> want = moved ? std::set<std::string>{older, o.ref} : std::set<std::string>{o.ref};
        EXPECT_EQ(waiting(work), want);
        EXPECT_EQ(folderNames(work).size(), moved ? 2u : 1u);
        if (moved) {
            EXPECT_NE(folder_listing(work).find(older + ".cms:theirs"), std::string::npos) << folder_listing(work);
        }
        for (const std::string& n : folderNames(work)) ASSERT_EQ(::unlink((work + "/" + n).c_str()), 0);
    }
}

// A delivered message whose output folder cannot be flushed (EIO) goes back to wait only from
// its own file: a file another writer renamed onto its name right before (as mv does) stays
// there, whole, and is never taken for the call's waiting message. The twin: nothing put
// there, the message waits under its reference.
TEST_F(CArchMessageFileTest, ADeliveryTakenBackMovesOnlyItsOwnMessage) {
    struct stat outFolder {};
    ASSERT_EQ(::stat(out.c_str(), &outFolder), 0);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another file renamed onto the delivered name" : "alone");
        Sender sender(
            [&] {
                faults::fail_folder_flush(outFolder, EIO);
                return sendOnce(work, out);
            },
            false, false, faults::hold_before_message_removal);
        ASSERT_TRUE(sender.reached());
        const std::set<std::string> delivered = waiting(out);
        ASSERT_EQ(delivered.size(), 1u);
        const std::string name = *delivered.begin() + ".cms";
        if (replaced) {
            ASSERT_TRUE(put_over(out, name, "theirs"));
        }
        sender.go();
        const Outcome o = sender.finish();
        EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
        EXPECT_EQ(o.detail, 123);
        EXPECT_EQ(o.ref + ".cms", name);
        if (replaced) {
            EXPECT_EQ(folder_listing(out), name + ":theirs");
            EXPECT_TRUE(folderNames(work).empty());
        } else {
            EXPECT_TRUE(folderNames(out).empty());
            EXPECT_EQ(folderNames(work), std::vector<std::string>{name});
            std::snprintf(ref, sizeof ref, "%s", o.ref.c_str());
            expectMessage(work + "/" + name, 3, "Vnode message");
        }
        for (const std::string& d : {work, out})
            for (const std::string& n : folderNames(d)) ASSERT_EQ(::unlink((d + "/" + n).c_str()), 0);
    }
}

// Two senders share one work folder at one moment (the clock held still), the first held just
// before its delivery while the second runs whole: each first process of a PID namespace of
// its own (two containers on one volume: both have pid 1), or two processes of one namespace.
// A call that answers 0 delivered its own message; one that answers 4 has it waiting.
TEST_F(CArchMessageFileTest, SendersSharingAWorkFolderNeverTakeEachOthersMessage) {
    struct timeval now {};
    ASSERT_EQ(gettimeofday(&now, nullptr), 0);
    for (const bool ownPidNamespaces : {false, true}) {
        SCOPED_TRACE(ownPidNamespaces ? "pid 1 each" : "two pids");
        const auto sender = [&](const char* comment) {
            return [&, comment] {
                faults::freeze_clock(now);
                return sendOnce(work, out, comment);
            };
        };
        Sender first(sender("first"), ownPidNamespaces, true);
        if (!first.reached()) {
            first.finish();
            if (first.skipped()) GTEST_SKIP() << "no PID namespace can be made here";
            FAIL() << "the first sender never reached its delivery";
        }
        Sender second(sender("second"), ownPidNamespaces, false);
        const Outcome late = second.finish();
        first.go();
        const Outcome early = first.finish();
        for (const auto& [o, comment] : {std::pair{early, "first"}, {late, "second"}}) {
            SCOPED_TRACE(comment);
            ASSERT_EQ(o.ref.size(), 32u) << o.rc << "/" << o.detail;
            std::snprintf(ref, sizeof ref, "%s", o.ref.c_str());
            if (o.rc == 0) {
                expectMessage(out + "/" + o.ref + ".cms", 3, comment);
            } else {
                EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
                expectMessage(work + "/" + o.ref + ".cms", 3, comment);
            }
        }
        EXPECT_EQ(early.rc, 0);
        EXPECT_EQ(late.rc, 0);
        for (const std::string& d : {work, out})
            for (const std::string& n : folderNames(d)) EXPECT_EQ(::unlink((d + "/" + n).c_str()), 0);
    }
}

// The output folder on another file system: a sender killed at the flush of its copy leaves
// temporaries that the next send removes, so that only its message stands in the output
// folder and nothing in the work folder; a send that is not killed leaves the same.
TEST_F(CArchMessageFileTest, CopyKilledAtItsFlushLeavesNothingAfterTheNextSend) {
    const int rc = withOutputOnTmpfs([&] {
        struct stat outFs {};
        ASSERT_EQ(::stat(out.c_str(), &outFs), 0);
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(killed ? "killed" : "whole");
            if (killed) {
                ASSERT_TRUE(killed_in_child([&] {
                    faults::kill_at_file_flush(outFs.st_dev);
                    create(work, out);
                }));
                EXPECT_TRUE(waiting(out).empty());
            }
            ASSERT_EQ(create(work, out), 0) << CArchSmpLastError;
            EXPECT_EQ(folderNames(out), std::vector<std::string>{std::string(ref) + ".cms"});
            EXPECT_TRUE(folderNames(work).empty());
            expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
            ASSERT_EQ(::unlink((out + "/" + ref + ".cms").c_str()), 0);
        }
    });
    if (rc == kIsolationSkip) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(rc, 0);
}

// A delivery puts the output folder's new name on disk before it answers 0 and, across file
// systems, before the work copy goes: a sender killed at that flush has its work copy still;
// a flush that fails fails the call as a failed flush of the copy does (4/123), and the
// message waits under its reference.
TEST_F(CArchMessageFileTest, DeliveryFlushesTheOutputFolderFirst) {
    enum class Fault { kFolderKill, kFolderEio, kCopyEio };
    struct Case {
        const char* what;
        bool acrossFileSystems;
        Fault fault;
    } cases[] = {
        // First: a child reports the failures its parent had before it as its own.
        {"two file systems, the copy's flush fails", true, Fault::kCopyEio},
        {"one file system, killed at the folder's flush", false, Fault::kFolderKill},
        {"one file system, the folder's flush fails", false, Fault::kFolderEio},
        {"two file systems, killed at the folder's flush", true, Fault::kFolderKill},
        {"two file systems, the folder's flush fails", true, Fault::kFolderEio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto body = [&] {
            struct stat outFolder {};
            ASSERT_EQ(::stat(out.c_str(), &outFolder), 0);
            if (c.fault == Fault::kFolderKill) {
                ASSERT_TRUE(killed_in_child([&] {
                    faults::kill_at_folder_flush(outFolder);
                    create(work, out);
                }));
                const std::set<std::string> delivered = waiting(out);
                ASSERT_EQ(delivered.size(), 1u);
                std::snprintf(ref, sizeof ref, "%s", delivered.begin()->c_str());
                expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
                // Across file systems the work copy goes only after the flush.
                EXPECT_EQ(filesUnder(work), c.acrossFileSystems ? 1u : 0u);
                return;
            }
            const std::string failed = in_child([&] {
                if (c.fault == Fault::kFolderEio)
                    faults::fail_folder_flush(outFolder, EIO);
                else
                    faults::fail_file_flush(outFolder.st_dev, EIO);
                CArchSmpLastError = 0;
                const int got = create(work, out);
                return std::to_string(got) + "/" + std::to_string(CArchSmpLastError) + " " + ref;
            });
            ASSERT_GT(failed.size(), 33u);
            EXPECT_EQ(failed.substr(0, failed.size() - 33), "4/123");
            std::snprintf(ref, sizeof ref, "%s", failed.c_str() + failed.size() - 32);
            EXPECT_TRUE(folderNames(out).empty());
            EXPECT_EQ(folderNames(work), std::vector<std::string>{std::string(ref) + ".cms"});
            expectMessage(work + "/" + ref + ".cms", 3, "Vnode message");
        };
        const int rc = c.acrossFileSystems ? withOutputOnTmpfs(body) : run_child(body);
        if (rc == kIsolationSkip) {
            std::printf("skipped: %s (no tmpfs can be mounted here)\n", c.what);
            continue;
        }
        EXPECT_EQ(rc, 0);
        for (const std::string& d : {work, out})
            for (const std::string& n : folderNames(d)) std::filesystem::remove_all(d + "/" + n);
    }
}

// A delivery whose output folder cannot be flushed (EIO) after the message took the name of
// an older file there (put under the message's name while the sender stood before its
// rename): the name keeps the new, whole message, the call fails (4/123), and nothing waits
// in the work folder. Where the name was new, the message is taken back to wait
// (DeliveryFlushesTheOutputFolderFirst).
TEST_F(CArchMessageFileTest, ADeliveryOverAnOlderFileKeepsTheMessageWhenTheFolderCannotBeFlushed) {
    struct stat outFolder {};
    ASSERT_EQ(::stat(out.c_str(), &outFolder), 0);
    Sender sender(
        [&] {
            faults::fail_folder_flush(outFolder, EIO);
            return sendOnce(work, out);
        },
        false, true);
    ASSERT_TRUE(sender.reached());
    // The finished message stands in the call's area: its reference names the file put in
    // its way.
    std::string made;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work))
        if (e.is_regular_file()) made = e.path();
    void* h = nullptr;
    int type = 0;
    char coming[40] = "";
    ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(made.c_str())), 0);
    ASSERT_EQ(CArchGetReferens(h, coming), 0);
    CArchClose(h);
    writeFile(out + "/" + coming + ".cms", textBytes(50));
    sender.go();
    const Outcome o = sender.finish();
    EXPECT_EQ(o.rc, CARCH_ERR_CREATE);
    EXPECT_EQ(o.detail, 123);
    EXPECT_EQ(o.ref, coming);
    EXPECT_TRUE(waiting(work).empty());
    std::snprintf(ref, sizeof ref, "%s", coming);
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
}

// Another process holds the work folder's lock and stays stopped (a stopped send, a job run
// under flock(1)): a send waits for the turn only a while (shortened here), answers as it
// would, and leaves the older messages of its send waiting; once the lock is free, a send
// supersedes them.
TEST_F(CArchMessageFileTest, ALockedWorkFolderDelaysASendOnlyAWhile) {
    const std::string later = dir_ / "later";
    ASSERT_EQ(create(work, later), CARCH_ERR_CREATE);
    const std::string first = ref;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);  // the parent reads no "h" and fails
        (void)!::write(ready[1], "h", 1);
        raise(SIGSTOP);
        _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    archive::set_turn_wait(50);
    Outcome waits, delivered;
    if (held) {
        waits = sendWatched(work, later);
        delivered = sendWatched(work, out);
    }
    archive::set_turn_wait(0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(held);
    EXPECT_EQ(waits.rc, CARCH_ERR_CREATE);
    EXPECT_EQ(waits.detail, 122);
    EXPECT_EQ(delivered.rc, 0) << delivered.detail;
    EXPECT_EQ(waiting(out), std::set<std::string>{delivered.ref});
    EXPECT_EQ(waiting(work), (std::set<std::string>{first, waits.ref}));
    EXPECT_EQ(folderNames(work).size(), 2u);

    ASSERT_EQ(create(work, out), 0) << CArchSmpLastError;
    EXPECT_TRUE(folderNames(work).empty());
    expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
}

// A server's workers: each send in a process forked from one thread, which made a message
// before (and so drew names ahead) or made none. Sixteen held at their delivery keep their
// work areas; two more send whole meanwhile. Every process draws names of its own: all
// answer 0.
TEST_F(CArchMessageFileTest, SendersForkedFromOneThreadDrawNamesOfTheirOwn) {
    constexpr int kHeld = 16, kWhole = 2;
    for (const bool madeBefore : {true, false}) {
        SCOPED_TRACE(madeBefore ? "the thread made a message before" : "the thread made none");
        std::vector<Outcome> outcomes;
        std::thread server([&] {
            if (madeBefore && create(work, out) != 0) return;
            std::vector<std::unique_ptr<Sender>> held;
            std::vector<bool> reached;
            for (int i = 0; i < kHeld; ++i) {
                held.push_back(std::make_unique<Sender>([&] { return sendOnce(work, out); }, false, true));
                reached.push_back(held.back()->reached());
            }
            for (int i = 0; i < kWhole; ++i)
                outcomes.push_back(Sender([&] { return sendOnce(work, out); }, false, false).finish());
            for (int i = 0; i < kHeld; ++i) {
                if (reached[static_cast<size_t>(i)]) held[static_cast<size_t>(i)]->go();
                outcomes.push_back(held[static_cast<size_t>(i)]->finish());
            }
        });
        server.join();
        ASSERT_EQ(outcomes.size(), static_cast<size_t>(kHeld + kWhole));
        for (const Outcome& o : outcomes) EXPECT_EQ(std::to_string(o.rc) + "/" + std::to_string(o.detail), "0/0");
        EXPECT_EQ(waiting(out).size(), static_cast<size_t>(kHeld + kWhole + madeBefore));
        EXPECT_TRUE(folderNames(work).empty());
        for (const std::string& n : folderNames(out)) ::unlink((out + "/" + n).c_str());
    }
}

// A send killed once the archive writer has named its whole message (at the first flush of a
// folder, the writer's) leaves nothing after the next send: the message never stood in the
// work folder by itself, unmarked and unlocked. A send not killed is the twin.
TEST_F(CArchMessageFileTest, SendKilledOnceItsMessageIsNamedLeavesNothingAfterTheNextSend) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "whole");
        if (killed) {
            ASSERT_TRUE(killed_in_child([&] {
                faults::kill_at_first_folder_flush();
                create(work, out);
            }));
            EXPECT_EQ(filesUnder(work), 1u);  // the whole message
            EXPECT_TRUE(folderNames(out).empty());
        }
        ASSERT_EQ(create(work, out), 0) << CArchSmpLastError;
        EXPECT_TRUE(folderNames(work).empty());
        EXPECT_EQ(folderNames(out), std::vector<std::string>{std::string(ref) + ".cms"});
        expectMessage(out + "/" + ref + ".cms", 3, "Vnode message");
        ASSERT_EQ(::unlink((out + "/" + ref + ".cms").c_str()), 0);
    }
}

}  // namespace
}  // namespace zelto::test
