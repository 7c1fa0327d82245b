// A secure message made from one file in one call: what reaches the output folder (only the
// complete message, named after its reference), its type and comment, the move across file
// systems, a source that is no file, failures that leave no temporary file, and a finished
// message that cannot be delivered waiting under its reference for the retry.
#include "carch_composite.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

#include "archive/api/carch_store_fixture.h"
#include "dn_norm.h"
#include "support/env/ipc_isolation.h"

namespace zelto::test {
namespace {

class CArchMessageFileTest : public CArchCryptoTest {
protected:
    void SetUp() override {
        CArchCryptoTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& d : {work, out}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        writeFile(source, data_[0]);
    }

    int create(const std::string& workDir, const std::string& outDir, bool mark = false, const char* comment = nullptr,
               const std::string& src = "", const char* recipient = kBobLdap, const char* proxy = "") {
        char* recipients[] = {const_cast<char*>(recipient)};
        std::memset(ref, 0, sizeof ref);
        return CreateCMSFromFile(const_cast<char*>(workDir.c_str()),
                                 const_cast<char*>(src.empty() ? source.c_str() : src.c_str()),
                                 const_cast<char*>("alice"), const_cast<char*>(kAlice),
                                 const_cast<char*>("127.0.0.1"), port_, const_cast<char*>(proxy), 3600, recipients, 1,
                                 const_cast<char*>(outDir.c_str()), ref, 4, const_cast<char*>(comment), 1, mark);
    }

    // The message in outDir opened as bob: its type byte, comment, signer and content.
    void expectMessage(const std::string& path, int wantType, const std::string& wantComment) {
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
        EXPECT_EQ(compare_dn(sd[0].sender, kAlice), 0);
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

    // A retry of the same send makes its message afresh and supersedes the waiting one.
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

}  // namespace
}  // namespace zelto::test
