// Archives made and extracted while the disk fills, a flush fails or the process dies midway:
// the real name only ever holds a whole file, an older message under it survives, no
// temporary file outlives a call that returned, and what a killed writer left is swept while
// what a writer named never is.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/api/carch_file_ops.h"
#include "carch_composite.h"
#include "support/env/in_child.h"
#include "support/env/syscall_faults.h"
#include "tarchive.h"
#include "vnode_codes.h"

namespace zelto::test {
namespace {

// Runs body in a child process whose mount namespace has a tmpfs of kib KiB on folder, and
// answers what body reported; "unavailable" when such a mount cannot be made here. The
// tmpfs covers only the fresh folder, never the build tree, and goes with the child.
std::string on_small_tmpfs(const std::string& folder, int kib, const std::function<std::string()>& body) {
    return in_child([&] {
        const std::string size = "size=" + std::to_string(kib) + "k";
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0)
            return body();
        return std::string("unavailable");
    });
}

class DiskFaultsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const Bytes oldData = textBytes(3000);
    const Bytes big = randomBytes(3 << 20, 5);  // does not compress: fills a 2 MiB disk
};

TEST_F(DiskFaultsTest, FullDiskKeepsTheOldMessageAndLeavesNoTemporaryFile) {
    const std::string disk = dir / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    const std::string source = dir / "source.tbz";
    ASSERT_EQ(make_message(source, big), 0);

    const std::string facts = on_small_tmpfs(disk, 2560, [&] {
        const std::string msg = disk + "/msg.tbz";
        std::string out;
        // Creation over an old message: the add fails, the close reports it.
        if (make_message(msg, oldData) != 0) return std::string("no old message");
        const Bytes old = readFile(msg);
        out += "create=" + std::to_string(make_message(msg, big));
        out += " detail=" + std::to_string(CArchLastError(nullptr));
        out += std::string(" old=") + (readFile(msg) == old ? "kept" : "lost");
        out += " names=[" + names(disk) + "]";
        // Extraction onto the full disk: nothing under the real name, no temporary file; the
        // old message extracts as its honest twin.
        const std::string folder = disk + "/out";
        mkdir(folder.c_str(), 0700);
        for (const std::string& from : {source, msg}) {
            out += " extract=" + std::to_string(extract(from, folder));
            out += " out=[" + names(folder) + "]";
        }
        return out;
    });
    if (facts == "unavailable") GTEST_SKIP() << "no private mount namespace here to mount a small tmpfs";
    // The compressor's write fails with the disk; the extraction is refused at its open.
    EXPECT_EQ(facts, "create=7007 detail=" + std::to_string(ARCH_ERR_BZ_WRITE) +
                         " old=kept names=[msg.tbz] extract=10" + std::to_string(VN_ERR_ALLOC) +
                         " out=[] extract=0 out=[data]");
}

TEST_F(DiskFaultsTest, KilledWritersLeaveTheRealNameWholeOrOld) {
    const std::string msg = dir / "msg.tbz", source = dir / "big.tbz", out = dir / "out";
    ASSERT_EQ(make_message(msg, oldData), 0);
    ASSERT_EQ(make_message(source, big), 0);
    const Bytes old = readFile(msg);
    for (unsigned int at : {1u, 1500000u, 3u << 20}) {
        SCOPED_TRACE(at);
        KillAt kill{at};
        ASSERT_TRUE(killed_in_child([&] { make_message(msg, big, KillAt::progress, &kill); }));
        EXPECT_TRUE(readFile(msg) == old);
        ASSERT_TRUE(killed_in_child([&] { extract(source, out, KillAt::progress, &kill); }));
        EXPECT_FALSE(pathExists(out + "/data"));  // never a cut file under the real name
    }
    // What the killed ones left is hidden from listings and taken over by the next call.
    ASSERT_EQ(extract(source, out), 0);  // not "exists"
    EXPECT_TRUE(readFile(out + "/data") == big);
    EXPECT_EQ(extract(source, out), CARCH_ERR_EXTRACT * 1000 + 241);  // a whole file stays
    EXPECT_EQ(names(out), "data");
    ASSERT_EQ(make_message(msg, textBytes(10)), 0);
    EXPECT_EQ(names(dir.path()), "big.tbz msg.tbz out");
}

// A writer killed at any step before its file has its name (while writing, at the file's
// flush, at the publishing rename) leaves only a temporary, which the next call of its kind
// in the folder removes.
TEST_F(DiskFaultsTest, WritersKilledBeforeTheirNameLeaveNothingAfterTheNextCall) {
    const std::string source = dir / "source.tbz";
    const Bytes data = textBytes(200000);
    ASSERT_EQ(make_message(source, data), 0);
    const std::initializer_list<unsigned> flush = {__NR_fsync, __NR_fdatasync};
    const std::initializer_list<unsigned> rename = {__NR_rename, __NR_renameat, __NR_renameat2};
    struct Row {
        const char* writer;
        const char* step;
    } rows[] = {{"create", "rename"}, {"extract", "flush"}, {"create", "flush"},
                {"extract", "rename"}, {"create", "write"}, {"extract", "write"}};  // the last two: twins
    for (const Row& r : rows) {
        const std::string step = r.step, folder = dir / (std::string(r.writer) + "-" + step);
        SCOPED_TRACE(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const bool create = std::string(r.writer) == "create";
        KillAt kill{100000};
        const CArchProgress progress = step == "write" ? KillAt::progress : nullptr;
        auto write = [&] {
            if (create)
                make_message(folder + "/msg.tbz", data, progress, &kill);
            else
                extract(source, folder, progress, &kill);
        };
        if (step == "write") {
            ASSERT_TRUE(killed_in_child(write));
        } else {
            const std::string died = killed_at_calls_in_child(step == "flush" ? flush : rename, write);
            if (died == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
            ASSERT_EQ(died, "killed");
        }
        EXPECT_EQ(folderNames(folder).size(), 1u);  // the killed writer's temporary
        // The next call of the same kind in the folder.
        if (create) {
            ASSERT_EQ(make_message(folder + "/other.tbz", textBytes(10)), 0);
            EXPECT_EQ(names(folder), "other.tbz");
        } else {
            ASSERT_EQ(extract(source, folder), 0);
            EXPECT_EQ(names(folder), "data");
        }
    }
}

// A name shaped like a writer's temporary is a name all the same: an archive made under it
// over an older one, or an entry extracted under it, by a writer killed right after its
// publishing rename, keeps what the writer gave it through the next call's sweep, as the
// ordinary names x.tbz and e do.
TEST_F(DiskFaultsTest, ANameShapedLikeATemporaryKeepsWhatItsWriterGaveIt) {
    const Bytes data = textBytes(5000);
    const std::string other = dir / "other.tbz";
    ASSERT_EQ(make_message(other, textBytes(10)), 0);
    struct Row {
        const char* writer;
        const char* name;
    } rows[] = {{"create", ".x.abcdefghijkl.zpart"}, {"create", "x.tbz"}, {"extract", ".x.abcdefghijkl.zpart"},
                {"extract", "e"}};
    int n = 0;
    for (const Row& r : rows) {
        const std::string folder = dir / (std::string(r.writer) + std::to_string(++n)), path = folder + "/" + r.name;
        const std::string source = folder + ".tbz";
        SCOPED_TRACE(path);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const bool create = std::string(r.writer) == "create";
        ASSERT_EQ(create ? make_message(path, oldData) : make_message(source, data, nullptr, nullptr, r.name), 0);
        ASSERT_TRUE(killed_in_child([&] {
            faults::kill_after_rename_to(r.name);
            if (create)
                make_message(path, data);
            else
                extract(source, folder, nullptr, nullptr, r.name);
        }));
        // The next call of the same kind in the folder sweeps it.
        if (create) {
            ASSERT_EQ(make_message(folder + "/other.tbz", textBytes(10)), 0);
            EXPECT_TRUE(entry_data(path) == data);
        } else {
            ASSERT_EQ(extract(other, folder), 0);
            EXPECT_TRUE(readFile(path) == data);
        }
        EXPECT_EQ(folderNames(folder).size(), 2u) << names(folder);
    }
}

// An entry stored with no permission bits (mode 0000), extracted by an ordinary user killed
// at its file's flush: the temporary stays readable and writable by its owner while it is
// written, so the next extraction into the folder sweeps it, and the entry takes its own mode
// once it has its name. Mode 0600 is the twin.
TEST_F(DiskFaultsTest, AnOrdinaryUsersTemporaryOfAClosedEntryIsSwept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string sources = dir / "sources";
    ASSERT_EQ(mkdir(sources.c_str(), 0755), 0);
    for (const unsigned perms : {0000u, 0600u}) {
        const std::string folder = dir / ("mode" + std::to_string(perms));
        const std::string source = sources + "/mode" + std::to_string(perms) + ".tbz";
        SCOPED_TRACE(folder);
        ASSERT_EQ(make_message(source, oldData, nullptr, nullptr, "e", 0100000 | perms), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        for (const std::string& p : {source, folder}) ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
        struct stat fs {};
        ASSERT_EQ(stat(folder.c_str(), &fs), 0);
        const std::string facts = in_child([&] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return std::string("no user");
            const bool killed = killed_in_child([&] {
                faults::kill_at_file_flush(fs.st_dev);
                extract(source, folder, nullptr, nullptr, "e");
            });
            std::string out = std::string(killed ? "killed" : "lived");
            out += " left=" + std::to_string(folderNames(folder).size());
            out += " extract=" + std::to_string(extract(source, folder, nullptr, nullptr, "e"));
            struct stat e {};
            out += " names=[" + names(folder) + "] mode=";
            out += stat((folder + "/e").c_str(), &e) == 0 ? std::to_string(e.st_mode & 07777) : "none";
            return out;
        });
        EXPECT_EQ(facts, "killed left=1 extract=0 names=[e] mode=" + std::to_string(perms));
    }
}

// A drop box: a folder its user may write and search but not read (mode 0300 of the user's
// own, or 0730 of another owner in the user's group). That user cannot flush it, so an
// extraction into it goes on without that one flush and answers 0 with the whole file. The
// twins, in the user's own readable folder: extracted and flushed, and a flush there that
// fails (EIO) fails the extraction, leaving nothing under the name.
TEST_F(DiskFaultsTest, ADropBoxItsUserCannotReadStillReceivesExtractions) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string source = dir / "source.tbz";
    ASSERT_EQ(make_message(source, oldData), 0);
    ASSERT_EQ(chown(source.c_str(), kNobody, kNobody), 0);
    const struct Row {
        const char* folder;
        mode_t mode;
        uid_t owner;
        bool failing;  // its flush answers EIO
        int expected;
    } rows[] = {
        {"box300", 0300, kNobody, false, 0},
        {"box730", 0730, 0, false, 0},
        {"own", 0700, kNobody, false, 0},
        {"own-failing", 0700, kNobody, true, CARCH_ERR_EXTRACT * 1000 + VN_ERR_WRITE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder);
        const std::string folder = dir / r.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), r.owner, kNobody), 0);
        ASSERT_EQ(chmod(folder.c_str(), r.mode), 0);
        struct stat fs {};
        ASSERT_EQ(stat(folder.c_str(), &fs), 0);
        const std::string got = in_child([&] {
            if (!become_user(kNobody, kNobody)) return std::string("no user");
            if (r.failing) faults::fail_folder_flush(fs, EIO);
            return std::to_string(extract(source, folder));
        });
        EXPECT_EQ(got, std::to_string(r.expected));
        if (r.failing) {
            EXPECT_EQ(names(folder), "");
        } else {
            EXPECT_TRUE(readFile(folder + "/data") == oldData);
        }
    }
}

// A writer answers 0 only once its file's new name is on the disk: where the folder's flush
// fails (EIO) the close of a new archive and a backup fail as a failed flush of the file does
// (4, detail 123), and the name goes again. The twins: both flushes succeed.
TEST_F(DiskFaultsTest, AFolderThatCannotBeFlushedFailsTheWriter) {
    const std::string src = dir / "src", out = dir / "out";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    writeFile(src + "/doc", textBytes(5000));
    enum class Fault { kNone, kFolder, kFile };
    struct Row {
        const char* writer;
        Fault fault;
        std::string expected;
        bool overOlder = false;  // an older file stands under the name
    } rows[] = {
        {"create", Fault::kNone, "0/0 [msg.tbz]"},
        {"create", Fault::kFolder, "4/123 []"},
        {"create", Fault::kFile, "4/123 []"},
        {"backup", Fault::kNone, "0/0 [msg.tbz]"},
        {"backup", Fault::kFolder, "4/123 []"},
        {"backup", Fault::kFile, "4/123 []"},
        // Over an older file the rename has replaced it already: the name keeps the new,
        // whole file rather than neither.
        {"create", Fault::kFolder, "4/123 [msg.tbz]", true},
    };
    struct stat folder;
    ASSERT_EQ(::stat(out.c_str(), &folder), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.writer) + " " + std::to_string(static_cast<int>(r.fault)));
        std::remove((out + "/msg.tbz").c_str());
        if (r.overOlder) writeFile(out + "/msg.tbz", textBytes(100));
        const std::string got = in_child([&] {
            if (r.fault == Fault::kFolder) faults::fail_folder_flush(folder, EIO);
            if (r.fault == Fault::kFile) faults::fail_file_flush(folder.st_dev, EIO);
            const std::string msg = out + "/msg.tbz";
            const int rc = std::string(r.writer) == "create"
                               ? make_message(msg, textBytes(5000))
                               : CreateCArchBackup(c(src), c(msg), true, const_cast<char*>("*"));
            return std::to_string(rc) + "/" + std::to_string(rc ? CArchLastError(nullptr) : 0) + " [" + names(out) + "]";
        });
        EXPECT_EQ(got, r.expected);
        // What a twin left opens as a whole archive.
        if (r.fault == Fault::kNone || r.overOlder) {
            EXPECT_EQ(entry_data(out + "/msg.tbz", std::string(r.writer) == "create" ? "data" : "doc"), textBytes(5000));
        }
    }
}

}  // namespace
}  // namespace zelto::test
