// Several writers of one name (creation over a message, extraction of an entry), names that
// look like temporaries, the umask, the folder flush and file systems without an exclusive
// rename or hard links: each writer publishes its own whole file or fails, and nothing a
// call reported as written disappears. Races are driven by a child that another writer
// starts at a chosen step and that is killed at a chosen byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/api/carch_file_ops.h"
#include "fvnodes.h"
#include "support/env/in_child.h"
#include "tdearchive.h"
#include "vnode_codes.h"

namespace zelto::test {
namespace {

// A progress callback that, once its writer has written its first bytes, runs a second
// writer of the same name in a child process, which a progress callback of its own kills at
// a chosen byte.
struct RivalAtFirstStep {
    std::function<void(CArchProgress, void*)> rival;
    unsigned int killAt;
    bool ran = false;
    bool killed = false;
    static void progress(void* ctx, char*, unsigned int, unsigned int done) {
        auto* self = static_cast<RivalAtFirstStep*>(ctx);
        if (self->ran || done == 0) return;
        self->ran = true;
        KillAt kill{self->killAt};
        self->killed = killed_in_child([&] { self->rival(KillAt::progress, &kill); });
    }
};

// The process umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

class WritersTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const Bytes mine = textBytes(300000);
    const Bytes theirs = randomBytes(600000, 7);  // does not compress: killed well inside
};

TEST_F(WritersTest, CreationRacedByAKilledCreatorPublishesItsOwnMessage) {
    const std::string msg = dir / "msg.tbz";
    ASSERT_EQ(make_message(msg, textBytes(100)), 0);  // the honest writer alone
    ASSERT_EQ(entry_data(msg), textBytes(100));

    RivalAtFirstStep rival{[&](CArchProgress p, void* ctx) { make_message(msg, theirs, p, ctx); }, 200000};
    EXPECT_EQ(make_message(msg, mine, RivalAtFirstStep::progress, &rival), 0);
    ASSERT_TRUE(rival.killed);
    EXPECT_TRUE(entry_data(msg) == mine);
    // The killed writer's temporary is taken away by the next creation in the folder.
    EXPECT_NE(names(dir.path()), "msg.tbz");
    ASSERT_EQ(make_message(dir / "other.tbz", textBytes(10)), 0);
    EXPECT_EQ(names(dir.path()), "msg.tbz other.tbz");
}

TEST_F(WritersTest, TwoHandlesOfOneNameEachPublishTheirOwnMessage) {
    const std::string msg = dir / "msg.tbz";
    ASSERT_EQ(make_message(msg, textBytes(100)), 0);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(CArchCreate(&a, 0, c(msg), nullptr, 0), 0);
    ArchListItem itA = memItem("data", mine);
    ASSERT_EQ(CArchAddMemFile(a, &itA, const_cast<uint8_t*>(mine.data())), 0);
    {
        UmaskScope mask(0);  // a created message is its owner's alone, even under no umask
        ASSERT_EQ(CArchCreate(&b, 0, c(msg), nullptr, 0), 0);
    }
    ArchListItem itB = memItem("data", theirs);
    ASSERT_EQ(CArchAddMemFile(b, &itB, const_cast<uint8_t*>(theirs.data())), 0);
    EXPECT_EQ(CArchClose(a), 0);
    EXPECT_TRUE(entry_data(msg) == mine);
    EXPECT_EQ(CArchClose(b), 0);
    EXPECT_TRUE(entry_data(msg) == theirs);
    EXPECT_EQ(names(dir.path()), "msg.tbz");
    struct stat st;
    ASSERT_EQ(::stat(msg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WritersTest, ExtractionRacedByAKilledExtractionPublishesOnlyAWholeFile) {
    const std::string mineMsg = dir / "mine.tbz", theirMsg = dir / "theirs.tbz", out = dir / "out";
    ASSERT_EQ(make_message(mineMsg, mine), 0);
    ASSERT_EQ(make_message(theirMsg, theirs), 0);
    // The honest twin: one extraction alone.
    ASSERT_EQ(extract(theirMsg, dir / "alone"), 0);
    EXPECT_TRUE(readFile(dir / "alone/data") == theirs);

    RivalAtFirstStep rival{[&](CArchProgress p, void* ctx) { extract(theirMsg, out, p, ctx); }, 200000};
    EXPECT_EQ(extract(mineMsg, out, RivalAtFirstStep::progress, &rival), 0);
    ASSERT_TRUE(rival.killed);
    EXPECT_TRUE(readFile(out + "/data") == mine);
    // The killed extraction's temporary goes at the next extraction into the folder, which
    // finds the whole file in place.
    EXPECT_EQ(extract(theirMsg, out), CARCH_ERR_EXTRACT * 1000 + ARCH_ERR_OUT_EXISTS);
    EXPECT_EQ(names(out), "data");
    EXPECT_TRUE(readFile(out + "/data") == mine);
}

TEST_F(WritersTest, NamesLikeTemporariesAreOrdinaryNames) {
    // What this writer's temporaries are called, and what they were called before.
    const std::vector<std::string> lookalikes = {".x.zpart", ".x.AbCdEf012345.zpart"};
    const std::string arch = dir / "names.tbz";
    std::vector<MemEntry> entries;
    for (const auto& n : lookalikes) entries.push_back({n, Bytes(n.begin(), n.end())});
    entries.push_back({"x", textBytes(5000)});
    ASSERT_EQ(writeArchive(arch, 0, entries), 0);

    // The honest twin: an entry named like a temporary, extracted alone.
    ASSERT_EQ(extract(arch, dir / "alone", nullptr, nullptr, ".x.zpart"), 0);
    EXPECT_EQ(names(dir / "alone"), ".x.zpart");

    const std::string out = dir / "out";
    for (const auto& e : entries) ASSERT_EQ(extract(arch, out, nullptr, nullptr, e.name.c_str()), 0) << e.name;
    for (const auto& e : entries) EXPECT_TRUE(readFile(out + "/" + e.name) == e.data) << e.name;

    const std::string msgs = dir / "msgs";
    ASSERT_EQ(mkdir(msgs.c_str(), 0700), 0);
    for (const char* m : {".m.zpart", ".m.AbCdEf012345.zpart", "m"})
        ASSERT_EQ(make_message(msgs + "/" + m, Bytes(m, m + std::strlen(m))), 0) << m;
    for (const char* m : {".m.zpart", ".m.AbCdEf012345.zpart", "m"})
        EXPECT_TRUE(entry_data(msgs + "/" + m) == Bytes(m, m + std::strlen(m))) << m;
}

TEST_F(WritersTest, ExtractedModesStayWithinTheUmask) {
    struct Row {
        const char* name;
        uint32_t stored;
        mode_t umask;
        mode_t expected;
    };
    const Row rows[] = {
        {"open", 0100666, 077, 0600},     // a sender does not choose who else reads or writes
        {"shared", 0100640, 022, 0640},   // the honest twin: within the umask it stays
        {"script", 0100755, 027, 0750},
        {"folder", 040777, 022, 0755},    // a folder entry is a new folder of the caller's too
        {"private", 040777, 077, 0700},
    };
    std::vector<MemEntry> entries;
    for (const Row& r : rows) entries.push_back({r.name, (r.stored & 0xF000) == 0x4000 ? Bytes() : textBytes(100), r.stored});
    const std::string arch = dir / "modes.tbz";
    ASSERT_EQ(writeArchive(arch, 0, entries), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int rc = 0;
        {
            UmaskScope mask(r.umask);
            rc = extract(arch, dir / "out", nullptr, nullptr, r.name);
        }
        ASSERT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(::stat((dir / "out/" + r.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.expected);
    }
}

// Where the umask cannot be read (no /proc, as in some containers), modes are narrowed as by
// the strictest one; with /proc (the twin) by the real one.
TEST_F(WritersTest, ModesStayWithinTheUmaskWithoutProc) {
    const std::string arch = dir / "modes.tbz";
    ASSERT_EQ(writeArchive(arch, 0, {{"folder", {}, 040777}, {"open", textBytes(100), 0100666}}), 0);
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "without /proc" : "with /proc");
        const std::string out = dir / (hidden ? "hidden" : "seen");
        const std::string facts = in_child([&] {
            if (hidden && !without_proc()) return std::string("unavailable");
            ::umask(077);
            std::string got;
            for (const char* name : {"folder", "open"}) {
                got += std::string(name) + "=" + std::to_string(extract(arch, out, nullptr, nullptr, name));
                struct stat st;
                got += ::stat((out + "/" + name).c_str(), &st) == 0 ? " " + std::to_string(st.st_mode & 07777) + " " : " none ";
            }
            return got;
        });
        if (facts == "unavailable") GTEST_SKIP() << "no private mount namespace here to hide /proc";
        EXPECT_EQ(facts, "folder=0 " + std::to_string(0700) + " open=0 " + std::to_string(0600) + " ");
    }
}

// A store that notes, at each flush, whether it flushed a folder and whether the extracted
// name already stood there.
class FlushRecorder : public TFVNodes {
public:
    explicit FlushRecorder(std::string watched) : watched_(std::move(watched)) {}
    std::vector<std::string> seen;

protected:
    int FlushToDisk(int desc) override {
        struct stat st;
        const bool folder = ::fstat(desc, &st) == 0 && S_ISDIR(st.st_mode);
        seen.push_back(std::string(folder ? "folder" : "file") + (pathExists(watched_) ? "+name" : ""));
        return TFVNodes::FlushToDisk(desc);
    }

private:
    std::string watched_;
};

TEST_F(WritersTest, PublishedNamesAreFlushedWithTheirFolder) {
    const std::string arch = dir / "a.tbz", out = dir / "out";
    // Creation, the twin that always flushed its folder.
    auto* created = new FlushRecorder(arch);
    {
        TArchive w(0);
        delete w.store;
        w.store = created;
        ASSERT_EQ(w.Create(c(arch), nullptr, 0), 0);
        ArchListItem it = memItem("data", mine);
        ASSERT_EQ(w.AddMem(&it, const_cast<uint8_t*>(mine.data())), 0);
        ASSERT_EQ(w.Close(), 0);
        EXPECT_EQ(created->seen, (std::vector<std::string>{"file", "folder+name"}));
    }
    // Extraction: the file before it takes its name, its folder after, before the call returns.
    TDeArchive r;
    unsigned char type = 0;
    ASSERT_EQ(r.Open(c(arch), &type), 0);
    auto* extracted = new FlushRecorder(out + "/data");
    delete r.outStore;
    r.outStore = extracted;
    ASSERT_EQ(r.ExtractFile(c("data"), c(out), false), 0);
    // The output folder was made: the folder that took its name first.
    EXPECT_EQ(extracted->seen, (std::vector<std::string>{"folder", "file", "folder+name"}));
    // Nothing published, nothing flushed.
    extracted->seen.clear();
    EXPECT_EQ(r.ExtractFile(c("data"), c(out), false), ARCH_ERR_OUT_EXISTS);
    EXPECT_TRUE(extracted->seen.empty());
}

// A store that notes which folders it flushed (by identity), and fails the flushes of files
// or of folders when told to.
class FlushWatcher : public TFVNodes {
public:
    std::vector<ino_t> folders;
    bool failFiles = false, failFolders = false;

protected:
    int FlushToDisk(int desc) override {
        struct stat st;
        const bool folder = ::fstat(desc, &st) == 0 && S_ISDIR(st.st_mode);
        if (folder) folders.push_back(st.st_ino);
        if (folder ? failFolders : failFiles) {
            errno = EIO;
            return -1;
        }
        return TFVNodes::FlushToDisk(desc);
    }
};

ino_t inode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Every folder that received a new name (a folder made on the way, the extracted file) is
// flushed before the call returns, once; a folder that stood and got nothing is not.
TEST_F(WritersTest, EveryFolderThatGotANewNameIsFlushedOnce) {
    const std::string arch = dir / "tree.tbz", out = dir / "out";
    ASSERT_EQ(writeArchive(arch, 0,
                           {{"a/b/doc", textBytes(100)}, {"flat", textBytes(100)}, {"c/d", {}, 040755},
                            {"a/b/more", textBytes(100)}}),
              0);
    struct Row {
        const char* entry;
        bool keepPath;
        std::vector<std::string> flushed;  // below dir
    } rows[] = {
        {"a/b/doc", true, {"out/a", "out", ".", "out/a/b"}},  // out made too: its folder took its name
        {"flat", false, {"out"}},                             // the twin: the flat extraction
        {"c/d", true, {"out/c", "out"}},                      // a folder entry: the folders made
        {"a/b/more", true, {"out/a/b"}},                      // nothing made on the way
    };
    TDeArchive r;
    unsigned char type = 0;
    ASSERT_EQ(r.Open(c(arch), &type), 0);
    auto* watcher = new FlushWatcher;
    delete r.outStore;
    r.outStore = watcher;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        watcher->folders.clear();
        ASSERT_EQ(r.ExtractFile(c(row.entry), c(out), row.keepPath), 0);
        std::vector<ino_t> expected;
        for (const auto& f : row.flushed) expected.push_back(inode_of(dir / f));
        EXPECT_EQ(watcher->folders, expected);
    }
}

// A failed flush of the folder fails the extraction as a failed flush of the file does, and
// neither leaves the name.
TEST_F(WritersTest, AFailedFlushFailsTheExtraction) {
    const std::string arch = dir / "a.tbz", out = dir / "out";
    ASSERT_EQ(make_message(arch, mine), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    for (bool folder : {false, true}) {  // the file's flush first: the twin
        SCOPED_TRACE(folder ? "folder" : "file");
        TDeArchive r;
        unsigned char type = 0;
        ASSERT_EQ(r.Open(c(arch), &type), 0);
        auto* watcher = new FlushWatcher;
        (folder ? watcher->failFolders : watcher->failFiles) = true;
        delete r.outStore;
        r.outStore = watcher;
        EXPECT_EQ(r.ExtractFile(c("data"), c(out), false), VN_ERR_WRITE);
        EXPECT_EQ(names(out), "");
    }
    EXPECT_EQ(extract(arch, out), 0);  // flushes that succeed
}

TEST_F(WritersTest, WithoutExclusiveRenameOrLinksExtractionStillPublishesWholeAndNeverReplaces) {
    const std::string source = dir / "source.tbz", msg = dir / "msg.tbz";
    ASSERT_EQ(make_message(source, theirs), 0);
    ASSERT_EQ(make_message(msg, textBytes(100)), 0);
    // The same steps where the file system has both (the honest twin) and where it has
    // neither.
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "neither" : "both");
        const std::string out = dir / (filtered ? "neither" : "both");
        const std::string facts = in_child([&] {
            if (filtered && !without_exclusive_rename_or_links()) return std::string("unavailable");
            std::string s = "extract=" + std::to_string(extract(source, out));
            s += std::string(" whole=") + (readFile(out + "/data") == theirs ? "yes" : "no");
            s += " again=" + std::to_string(extract(msg, out));
            s += std::string(" kept=") + (readFile(out + "/data") == theirs ? "yes" : "no");
            s += " names=[" + names(out) + "]";
            // Creation over an existing message replaces it with a plain rename.
            s += " create=" + std::to_string(make_message(msg, mine));
            s += std::string(" created=") + (entry_data(msg) == mine ? "yes" : "no");
            return s;
        });
        if (facts == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
        EXPECT_EQ(facts, "extract=0 whole=yes again=" + std::to_string(CARCH_ERR_EXTRACT * 1000 + ARCH_ERR_OUT_EXISTS) +
                             " kept=yes names=[data] create=0 created=yes");
    }
}

}  // namespace
}  // namespace zelto::test
