// Message names another party chose: on a local handle vcDelMessage removes the message a
// name stands for and nothing else, keeps patterns for names that stand for no file, and
// never removes anything outside the handle's folder; a receive never stores a message under
// a name that reads as a pattern.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "archive/format/archive_rw_fixture.h"
#include "exchange/message_copy_fixture.h"
#include "vnode_codes.h"

namespace zelto::test {
namespace {

class LocalDelete : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(neighbour.c_str(), 0700), 0);
        ASSERT_EQ(h.openLocal(inbox), 0);
    }
    int del(std::string name) { return vcDelMessage(h.get(), c(name)); }
    static void put(const std::string& path) { put_file(path, {'m'}); }
    static std::set<std::string> names(const std::string& folder) {
        std::set<std::string> out;
        for (const std::string& n : folderNames(folder)) out.insert(n);
        return out;
    }

    ScratchDir dir;
    const std::string inbox = dir / "inbox";
    const std::string neighbour = dir / "neighbour";
    Handle h;
};

TEST_F(LocalDelete, AMessagesOwnNameRemovesThatMessageOnly) {
    for (const char* n : {"QA.cms", "QB.cms", "Q?.cms", "*.cms", "a.tmp", "b.tmp"}) put(inbox + "/" + n);
    EXPECT_EQ(del("Q?.cms"), 0);
    EXPECT_EQ(names(inbox), (std::set<std::string>{"QA.cms", "QB.cms", "*.cms", "a.tmp", "b.tmp"}));
    EXPECT_EQ(del("*.cms"), 0);
    EXPECT_EQ(names(inbox), (std::set<std::string>{"QA.cms", "QB.cms", "a.tmp", "b.tmp"}));
    // A name that stands for no file is the pattern it always was.
    EXPECT_EQ(del("*.tmp"), 0);
    EXPECT_EQ(names(inbox), (std::set<std::string>{"QA.cms", "QB.cms"}));
    EXPECT_EQ(del("Q?.cms"), 0);
    EXPECT_TRUE(names(inbox).empty());
    EXPECT_EQ(del("*.cms"), VC_ERR_DELETE);
    EXPECT_EQ(vcGetLastError(h.get()), VN_ERR_NOT_EXIST);
}

TEST_F(LocalDelete, NothingOutsideTheFolderIsRemoved) {
    put(neighbour + "/keep1.cms");
    put(neighbour + "/keep2.cms");
    put(inbox + "/own.cms");
    ASSERT_EQ(::mkdir((inbox + "/sub").c_str(), 0700), 0);
    put(inbox + "/sub/x.cms");
    // A link inside the folder to the neighbour is never a way out.
    ASSERT_EQ(::symlink("../neighbour", (inbox + "/link").c_str()), 0);
    const struct {
        std::string name;
        int detail;
    } cases[] = {
        {"../neighbour/keep1.cms", VN_ERR_NAME},
        {"../neighbour/*", VN_ERR_NAME},
        {"sub/../../neighbour/keep2.cms", VN_ERR_NAME},
        {neighbour + "/keep1.cms", VN_ERR_NAME},
        {neighbour + "/*", VN_ERR_NAME},
        {"link/keep1.cms", VN_ERR_ACCESS},
        {"link/*", VN_ERR_NOT_EXIST},
        {"*/keep?.cms", VN_ERR_NOT_EXIST},
        {".?/neighbour/keep1.cms", VN_ERR_NOT_EXIST},  // no pattern matches ".."
        {".*/neighbour/*", VN_ERR_NOT_EXIST},
        {"\\.\\./neighbour/*", VN_ERR_NOT_EXIST},  // nor does ".." spelt with escapes
        {".\\./neighbour/keep?.cms", VN_ERR_NOT_EXIST},
        {"sub/\\.\\./\\.\\./neighbour/*", VN_ERR_NOT_EXIST},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(del(k.name), VC_ERR_DELETE);
        EXPECT_EQ(vcGetLastError(h.get()), k.detail);
    }
    EXPECT_EQ(names(neighbour), (std::set<std::string>{"keep1.cms", "keep2.cms"}));
    // Twins: names and patterns below the folder, through a real folder.
    EXPECT_EQ(del("sub/*.cms"), 0);
    EXPECT_TRUE(names(inbox + "/sub").empty());
    EXPECT_EQ(del("./own.cms"), 0);
    EXPECT_EQ(names(inbox), (std::set<std::string>{"link", "sub"}));
    EXPECT_EQ(names(neighbour), (std::set<std::string>{"keep1.cms", "keep2.cms"}));
}

// A message the server holds under a name with a pattern character is refused before
// anything is received or confirmed, and stays on the server; its plain-named twin arrives.
TEST_F(MessageCopyTest, NamesThatReadAsPatternsAreNotReceived) {
    for (const char* bad : {"Q?.cms", "*.cms", "[ab].cms"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(send(makeMessage("odd name", bad)), 0) << dump();
        ASSERT_TRUE(file_exists(server_->folder("bob", "dwn") + "/" + bad));
        int detail = -1;
        EXPECT_EQ(receive(bad, &detail), VC_ERR_PARAM);
        EXPECT_EQ(detail, VN_ERR_NAME);
        EXPECT_FALSE(file_exists(work_ / "bob/" + bad));
        EXPECT_TRUE(file_exists(server_->folder("bob", "dwn") + "/" + bad));
        EXPECT_FALSE(file_exists(server_->folder("bob", "dwn") + "/CONFIRMATION::" + bad));
        EXPECT_FALSE(file_exists(server_->folder("alice", "dwn") + "/CONFIRMATION::" + bad));
    }
    const std::string plain = makeMessage("plain name", "QA.cms");
    ASSERT_EQ(send(plain), 0) << dump();
    int detail = -1;
    EXPECT_EQ(receive(plain, &detail), 0) << dump();
    EXPECT_EQ(detail, 0);
    EXPECT_TRUE(file_exists(work_ / "bob/QA.cms"));
}

}  // namespace
}  // namespace zelto::test
