// A secure message made from one file in one call: what reaches the output folder (only the
// complete message, named after its reference), its type and comment, the move across file
// systems, and failures that leave no temporary file and keep a finished message.
#include "carch_composite.h"

#include <sys/stat.h>

#include <cstring>

#include "archive/api/carch_store_fixture.h"
#include "dn_norm.h"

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

TEST_F(CArchMessageFileTest, MessageThatCannotBeMovedIsReportedAndKept) {
    const std::string missing = dir_ / "no-such-folder";
    CArchSmpLastError = 0;
    EXPECT_EQ(create(work, missing), CARCH_ERR_CREATE);
    EXPECT_EQ(CArchSmpLastError, 122);
    // The finished message stays in the work folder, whole.
    const auto left = folderNames(work);
    ASSERT_EQ(left.size(), 1u);
    expectMessage(work + "/" + left[0], 3, "Vnode message");
}

TEST_F(CArchMessageFileTest, FailuresLeaveNoTemporaryFile) {
    const std::string empty = dir_ / "empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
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
        {"empty folder as source", empty, kBobLdap, "", CARCH_ERR_LIST_DIR, false},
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
