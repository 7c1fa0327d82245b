// Backup of a folder into a plain archive and its restore, and the backup's name matcher:
// filtered trees restored byte for byte, replaced files, and hostile or failing restores
// that change nothing outside (or, failing, nothing at all inside) the destination.
#include "carch_composite.h"

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <map>
#include <set>
#include <vector>

#include "archive/format/archive_rw_fixture.h"
#include "support/env/in_child.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"
#include "support/env/ipc_isolation.h"

namespace zelto::test {
namespace {

TEST(GlobTest, PairsOfPatternAndName) {
    struct Case {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"a?c", "abc", 1},      {"a?c", "ac", 0},         {"[a-c]x", "bx", 1},     {"[!a-c]x", "dx", 1},
        {"[!a-c]x", "bx", 0},   {"[]]", "]", 1},          {"*.*", "nodot", 1},     {"*", "", 1},
        {"[abc", "[abc", 1},    {"[abc", "a", 0},         {"abc", "ABC", 0},       {"abc", "abcd", 0},
        {"*.txt", "a.txt", 1},  {"*.txt", "sub/b.txt", 1}, {"*.txt", "a.txt.bak", 0}, {"*.txt", "txt", 0},
        {"a*b*c", "axxbyyc", 1}, {"a*b", "ab", 1},        {"a*", "a", 1},          {"*?", "", 0},
        {"*[0-9]", "v10", 1},   {"[a-]x", "-x", 1},       {"[!]]x", "ax", 1},      {"[!]]x", "]x", 0},
        {"[a-c]", "", 0},       {"a[", "a[", 1},          {"x*.log", "x.log.log", 1}, {"[\x80-\xff]", "\x90", 1},
        {"[\x80-\xff]", "a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobTest(const_cast<char*>(c.pattern), const_cast<char*>(c.name)), c.match)
            << c.pattern << " / " << c.name;
    EXPECT_EQ(GlobTest(nullptr, const_cast<char*>("a")), 0);
}

class CArchBackupTest : public ::testing::Test {
protected:
    // src: a.txt (empty), b.bin, sub/c.txt, sub/e.dat, sub/deeper/d.txt (empty), sub/deeper/f.txt.
    void SetUp() override {
        for (const char* d : {"src", "src/sub", "src/sub/deeper"}) ASSERT_EQ(::mkdir((dir / d).c_str(), 0755), 0);
        files_ = {{"a.txt", {}},
                  {"b.bin", randomBytes(70000, 1)},
                  {"sub/c.txt", textBytes(30000)},
                  {"sub/e.dat", randomBytes(10, 2)},
                  {"sub/deeper/d.txt", {}},
                  {"sub/deeper/f.txt", randomBytes(200000, 3)}};
        for (const auto& [name, data] : files_) writeFile(src + "/" + name, data);
        ASSERT_EQ(::chmod((src + "/sub/deeper").c_str(), 0711), 0);
    }

    int backup(const char* pattern, bool recursive = true) {
        return CreateCArchBackup(const_cast<char*>(src.c_str()), const_cast<char*>(arch.c_str()), recursive,
                                 const_cast<char*>(pattern));
    }
    int restore(const std::string& to) {
        return RestoreCArchBackup(const_cast<char*>(arch.c_str()), const_cast<char*>(to.c_str()));
    }
    static uint32_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // The regular files below root with their contents (relative names).
    static std::map<std::string, Bytes> filesBelow(const std::string& root) {
        std::map<std::string, Bytes> out;
        static std::map<std::string, Bytes>* sink;
        static size_t skip;
        sink = &out;
        skip = root.size() + 1;
        nftw(
            root.c_str(),
            [](const char* p, const struct stat* st, int, FTW*) {
                if (S_ISREG(st->st_mode)) (*sink)[std::string(p).substr(skip)] = readFile(p);
                return 0;
            },
            16, FTW_PHYS);
        return out;
    }

    ScratchDir dir;
    std::string src = dir / "src";
    std::string arch = dir / "backup.tbz";
    std::string dest = dir / "dest";
    std::map<std::string, Bytes> files_;
};

TEST_F(CArchBackupTest, FilteredTreeComesBackByteForByte) {
    ASSERT_EQ(backup("*.txt"), 0);
    // A plain archive with the backup's comment.
    void* h = nullptr;
    int type = -1;
    ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(arch.c_str())), 0);
    EXPECT_EQ(type, 0);
    unsigned char* memo = nullptr;
    int len = 0;
    ASSERT_EQ(CArchGetComment(h, &memo, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memo), size_t(len)), "ZELTO CArch Backup");
    CArchClose(h);

    ASSERT_EQ(restore(dest), 0);
    std::map<std::string, Bytes> expected;
    for (const auto& [name, data] : files_)
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) expected[name] = data;
    EXPECT_EQ(filesBelow(dest), expected);
    // Folders that did not match are made for the files inside them with mode 0750.
    EXPECT_EQ(modeOf(dest + "/sub"), 0750u);
    EXPECT_EQ(modeOf(dest + "/sub/deeper"), 0750u);
}

TEST_F(CArchBackupTest, EverythingWithFolderModesAndReplacedFiles) {
    // Restored modes keep within the umask: a common one, whatever the test runs under.
    const mode_t oldMask = ::umask(022);
    ASSERT_EQ(backup("*"), 0);
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    writeFile(dest + "/a.txt", textBytes(5));  // replaced by the empty file
    writeFile(dest + "/keep", textBytes(7));   // not in the backup: stays
    ASSERT_EQ(restore(dest), 0);
    std::map<std::string, Bytes> expected = files_;
    expected["keep"] = textBytes(7);
    EXPECT_EQ(filesBelow(dest), expected);
    EXPECT_EQ(modeOf(dest + "/sub/deeper"), 0711u);
    // Restoring again over the restored tree gives the same files.
    ASSERT_EQ(restore(dest), 0);
    EXPECT_EQ(filesBelow(dest), expected);

    // Not recursive: the top level only.
    ASSERT_EQ(backup("*", false), 0);
    const std::string top = dir / "top";
    ASSERT_EQ(restore(top), 0);
    EXPECT_EQ(filesBelow(top), (std::map<std::string, Bytes>{{"a.txt", {}}, {"b.bin", files_["b.bin"]}}));
    ::umask(oldMask);
}

// A backup over last night's that fails or dies midway leaves last night's backup under the
// name, whole: a source folder that is missing (an unmounted share: 6), a file that may not
// grow past 40000 bytes or a quota reached partway (7), a kill at the new archive's flush.
// The next backup sweeps what the killed one left, and a backup that runs whole (the twin)
// replaces last night's.
TEST_F(CArchBackupTest, AFailedBackupKeepsLastNightsBackup) {
    ASSERT_EQ(backup("*.txt"), 0);
    const Bytes lastNight = readFile(arch);
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    enum class Fault { kMissingSource, kFileSize, kQuota, kKilledAtFlush };
    struct Row {
        const char* what;
        Fault fault;
        std::string answer;
    } rows[] = {
        {"source missing", Fault::kMissingSource, std::to_string(CARCH_ERR_LIST_DIR)},
        {"file size limit", Fault::kFileSize, std::to_string(CARCH_ERR_ADD_FILE)},
        {"quota reached", Fault::kQuota, std::to_string(CARCH_ERR_ADD_FILE)},
        {"killed at the flush", Fault::kKilledAtFlush, ""},
    };
    const std::string missing = dir / "missing";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string answer = in_child([&] {
            switch (r.fault) {
                case Fault::kMissingSource:
                    return std::to_string(CreateCArchBackup(const_cast<char*>(missing.c_str()),
                                                            const_cast<char*>(arch.c_str()), true,
                                                            const_cast<char*>("*")));
                case Fault::kFileSize: {
                    signal(SIGXFSZ, SIG_IGN);
                    const rlimit lim{40000, RLIM_INFINITY};
                    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
                    break;
                }
                case Fault::kQuota:
                    faults::fail_write_in(dir.path().c_str(), 6, EDQUOT);
                    break;
                case Fault::kKilledAtFlush:
                    faults::kill_at_file_flush(folder.st_dev);
                    break;
            }
            return std::to_string(backup("*"));
        });
        EXPECT_EQ(answer, r.answer);
        EXPECT_TRUE(readFile(arch) == lastNight);
    }
    ASSERT_EQ(backup("*"), 0);
    EXPECT_EQ(folderNames(dir.path()).size(), 2u) << "backup.tbz and src, no temporary";
    ASSERT_EQ(restore(dest), 0);
    EXPECT_EQ(filesBelow(dest), files_);
}

// Two backups onto one new name where the file system refuses the exclusive rename: the first
// stopped right before its rename, the second made whole (0), then the first goes on and the
// flush of its folder fails (EIO). The first fails, and the name holds a whole backup: a
// writer that cannot tell whether its rename replaced a file never takes the name back. The
// twin: with the exclusive rename, the same.
TEST_F(CArchBackupTest, ABackupThatCannotTellItMadeTheNameNeverTakesItBack) {
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive rename" : "no exclusive rename");
        const std::string leaf = exclusive ? "night.tbz" : "night2.tbz", night = dir / leaf;
        const auto backupNight = [&] {
            if (!exclusive) faults::refuse_exclusive_rename();
            return std::to_string(CreateCArchBackup(const_cast<char*>(src.c_str()), const_cast<char*>(night.c_str()),
                                                    true, const_cast<char*>("*")));
        };
        SteppedChild first([&](StepGate& gate) {
            faults::hold_before_rename_to(leaf.c_str(), gate.descriptor(), gate.descriptor());
            faults::fail_folder_flush(folder, EIO);
            return backupNight();
        });
        ASSERT_TRUE(first.reached());
        EXPECT_EQ(in_child(backupNight), "0");
        EXPECT_EQ(first.result(), std::to_string(CARCH_ERR_CREATE));
        const std::string to = dir / (leaf + ".restored");
        ASSERT_EQ(RestoreCArchBackup(const_cast<char*>(night.c_str()), const_cast<char*>(to.c_str())), 0);
        EXPECT_EQ(filesBelow(to), files_);
    }
}

// A backup made elsewhere whose names leave the destination, or pass through a link below
// it, is refused before anything is written: the files of the destination and outside it
// stay as they were.
TEST_F(CArchBackupTest, HostileNamesChangeNothing) {
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/file", textBytes(4));
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    writeFile(dest + "/a.txt", textBytes(9));
    ASSERT_EQ(::symlink("../outside", (dest + "/link").c_str()), 0);
    ASSERT_EQ(::mkdir((dest + "/folder").c_str(), 0700), 0);
    const Bytes evil = textBytes(11);
    struct Entry {
        const char* name;
        uint32_t mode;
    } entries[] = {{"../outside/file", 0100644}, {"/tmp/zelto-evil", 0100644}, {"sub/../../outside/file", 0100644},
                   {"link/file", 0100644},       {"link/new/file", 0100644},   {"folder", 0100644},
                   {"a.txt", 040777},            {".", 040777},               {"link", 040777}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(writeArchive(arch, 0, {{"a.txt", evil}, {e.name, (e.mode & 040000) ? Bytes{} : evil, e.mode}}), 0);
        EXPECT_EQ(restore(dest), CARCH_ERR_EXTRACT);
        EXPECT_EQ(readFile(dest + "/a.txt"), textBytes(9));
        EXPECT_EQ(readFile(outside + "/file"), textBytes(4));
        EXPECT_FALSE(pathExists("/tmp/zelto-evil"));
        EXPECT_EQ(filesBelow(outside).size(), 1u);
        EXPECT_EQ(filesBelow(dest).size(), 1u);  // no temporary folder left either
        EXPECT_EQ(modeOf(dest), 0700u);
    }
}

// An entry that fails to extract after others succeeded: no destination file is touched.
TEST_F(CArchBackupTest, FailedExtractionReplacesNothing) {
    ASSERT_EQ(writeArchive(arch, 0, {{"a.txt", textBytes(20)}, {"b.bin", randomBytes(50000, 9)}}), 0);
    Bytes file = readFile(arch);
    file[storedOffset(file, 1) + 100] ^= 0x20;
    writeFile(arch, file);
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    writeFile(dest + "/a.txt", textBytes(9));
    writeFile(dest + "/b.bin", textBytes(8));
    EXPECT_EQ(restore(dest), CARCH_ERR_EXTRACT);
    EXPECT_EQ(filesBelow(dest), (std::map<std::string, Bytes>{{"a.txt", textBytes(9)}, {"b.bin", textBytes(8)}}));
    // Not an archive at all: the open's code.
    writeFile(arch, textBytes(100));
    EXPECT_EQ(restore(dest), CARCH_ERR_OPEN);
}

// A restore killed midway (while extracting its first entry, or when placing the first one)
// leaves its work folder, which the next restore into the destination removes: then only the
// restored files are there.
TEST_F(CArchBackupTest, ARestoreKilledMidwayLeavesNothingAfterTheNext) {
    ASSERT_EQ(backup("*"), 0);
    struct Row {
        const char* step;
        unsigned call;
    } rows[] = {{"extracting", __NR_renameat2}, {"placing", __NR_renameat}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        const std::string to = dest + "-" + r.step;
        const std::string died = killed_at_calls_in_child({r.call}, [&] { restore(to); });
        if (died == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
        ASSERT_EQ(died, "killed");
        EXPECT_NE(filesBelow(to), files_);
        ASSERT_EQ(restore(to), 0);  // the honest twin: a restore that runs to its end
        EXPECT_EQ(filesBelow(to), files_);
        EXPECT_EQ(folderNames(to).size(), 3u) << "a.txt, b.bin, sub and nothing else";
    }
}

// A restore answers 0 only once every folder that received a new name is on the disk: into
// new/dest, where the restore makes new and dest, the folder above new, new, dest and the
// folders below dest that received files; a flush of any of them that fails (EIO) fails the
// restore (10). The twins: the restore with every flush done, and a restore over the restored
// tree, whose folder above received nothing, while that folder's flush fails.
TEST_F(CArchBackupTest, EveryFolderThatReceivedANameIsOnTheDisk) {
    ASSERT_EQ(backup("*"), 0);
    struct Row {
        const char* failing;  // below dir/new-<row>; "" none; ".." the folder above new
        int expected;
    } rows[] = {{"", CARCH_OK},          {"..", CARCH_ERR_EXTRACT},      {".", CARCH_ERR_EXTRACT},
                {"dest", CARCH_ERR_EXTRACT}, {"dest/sub", CARCH_ERR_EXTRACT}, {"dest/sub/deeper", CARCH_ERR_EXTRACT}};
    int row = 0;
    for (const Row& r : rows) {
        const std::string top = dir / ("new-" + std::to_string(row++)), to = top + "/dest";
        const std::string failing = *r.failing ? top + "/" + r.failing : "";
        SCOPED_TRACE(failing);
        const std::string got = in_child([&] {
            if (!failing.empty()) faults::fail_folder_flush_at(failing.c_str(), EIO);
            return std::to_string(restore(to));
        });
        EXPECT_EQ(got, std::to_string(r.expected));
    }
    const std::string to = dir / "new-0/dest";
    EXPECT_EQ(filesBelow(to), files_);
    const std::string again = in_child([&] {
        faults::fail_folder_flush_at(dir.path().c_str(), EIO);
        return std::to_string(restore(to));
    });
    EXPECT_EQ(again, "0");
}

// A destination folder on another file system (sub, a tmpfs) receives its files by a copy
// renamed into place. When that folder's flush fails (EIO) after the copy took the name of an
// older file, the name keeps the new, whole file and the restore fails (10); a name that was
// new goes again. The twins: the flush succeeds; and the disk there full (a tmpfs of 100 KiB
// that the 200000 bytes of sub/deeper/f.txt do not fit): the older file keeps its name.
TEST_F(CArchBackupTest, ACopyIntoAnotherFileSystemKeepsTheNewFileWhenItsFolderCannotBeFlushed) {
    const Bytes older = textBytes(77);
    enum class Fault { kNone, kFlush, kFull };
    struct Row {
        const char* entry;  // the one file backed up and restored
        Fault fault;
        bool olderThere;  // an older file of that name stands in the destination
        const char* expected;
    } rows[] = {
        {"sub/c.txt", Fault::kFlush, true, "10 new"},
        {"sub/c.txt", Fault::kFlush, false, "10 none"},
        {"sub/c.txt", Fault::kNone, true, "0 new"},
        {"sub/deeper/f.txt", Fault::kFull, true, "10 old"},
    };
    int row = 0;
    for (const Row& r : rows) {
        const std::string to = dest + std::to_string(row++), sub = to + "/sub", path = to + "/" + r.entry;
        SCOPED_TRACE(path);
        ASSERT_EQ(backup(r.entry), 0);
        ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        const std::string got = in_child([&] {
            const char* size = r.fault == Fault::kFull ? "size=100k" : "size=4m";
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", sub.c_str(), "tmpfs", 0, size) != 0)
                return std::string("unavailable");
            ::mkdir((sub + "/deeper").c_str(), 0700);
            if (r.olderThere) writeFile(path, older);
            struct stat folder {};
            if (::stat((path.substr(0, path.rfind('/'))).c_str(), &folder) != 0) return std::string("no folder");
            if (r.fault == Fault::kFlush) faults::fail_folder_flush(folder, EIO);
            const int rc = restore(to);
            const char* now = !pathExists(path)                   ? "none"
                              : readFile(path) == older           ? "old"
                              : readFile(path) == files_[r.entry] ? "new"
                                                                  : "other";
            return std::to_string(rc) + " " + now;
        });
        if (got == "unavailable") GTEST_SKIP() << "no private mount namespace here to mount a tmpfs";
        EXPECT_EQ(got, r.expected);
    }
}

// Restored folders take their stored modes within the umask, as extracted ones do: a folder
// of mode 0777 restored under umask 077 is 0700, into an empty destination and over a folder
// of mode 0700 that stands there; under umask 022 (the twin) 0755, and the files keep theirs.
TEST_F(CArchBackupTest, RestoredFoldersStayWithinTheUmask) {
    ASSERT_EQ(::chmod((src + "/sub").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((src + "/b.bin").c_str(), 0644), 0);
    ASSERT_EQ(backup("*"), 0);
    struct Row {
        mode_t umask;
        bool over;  // over a folder sub of mode 0700
        std::string expected;
    } rows[] = {{077, false, "0 sub=700 b.bin=600"},
                {077, true, "0 sub=700 b.bin=600"},
                {022, false, "0 sub=755 b.bin=644"},
                {022, true, "0 sub=755 b.bin=644"}};
    int row = 0;
    for (const Row& r : rows) {
        const std::string to = dir / ("to-" + std::to_string(row++));
        SCOPED_TRACE(to);
        if (r.over) {
            ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((to + "/sub").c_str(), 0700), 0);
        }
        const std::string got = in_child([&] {
            ::umask(r.umask);
            char modes[64];
            const int rc = restore(to);
            std::snprintf(modes, sizeof modes, " sub=%o b.bin=%o", modeOf(to + "/sub"), modeOf(to + "/b.bin"));
            return std::to_string(rc) + modes;
        });
        EXPECT_EQ(got, r.expected);
    }
}

// The entry names of an archive, "?" when it cannot be read.
std::set<std::string> entriesOf(const std::string& arch) {
    void* h = nullptr;
    int type = 0;
    if (CArchOpen(&h, &type, const_cast<char*>(arch.c_str())) != 0) return {"?"};
    ArchListItem* items = nullptr;
    int n = 0;
    std::set<std::string> out;
    if (CArchListArchFile(h, &items, &n) != 0) out.insert("?");
    for (int i = 0; i < n; ++i) out.insert(items[i].name);
    CArchClose(h);
    return out;
}

constexpr uid_t kUser = 65534;

// Root backs up a folder an ordinary user may write. A link the user made there to a file
// only root may read (0600, or 0644 inside a 0700 folder) or to root's folder never carries
// those bytes into the archive: the backup fails (264) and makes no archive, so nothing can
// be restored from it. The twins: root's own link and the user's link to the user's own file
// are backed up with root's own file and restored byte for byte.
TEST_F(CArchBackupTest, ALinkAnotherUserPlantedCarriesNoFileOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the user passes through to its folders
    const std::string secret = dir / "secret", own = dir / "own";
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    writeFile(secret + "/key", textBytes(40));
    writeFile(secret + "/open", textBytes(50));
    ASSERT_EQ(::chmod((secret + "/key").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((secret + "/open").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    writeFile(own + "/note", textBytes(60));
    for (const std::string& f : {own, own + "/note"}) ASSERT_EQ(::chown(f.c_str(), kUser, kUser), 0);
    const struct Row {
        const char* what;
        std::string target;
        bool byUser;
        int expected;
        size_t bytes;  // of the target, restored under the link's name
    } rows[] = {
        {"user's link to root's 0600 file", secret + "/key", true, CARCH_ERR_FOREIGN_LINK, 0},
        {"user's link to root's 0644 file in a 0700 folder", secret + "/open", true, CARCH_ERR_FOREIGN_LINK, 0},
        {"user's link to root's folder", secret, true, CARCH_ERR_FOREIGN_LINK, 0},
        {"root's own link", secret + "/key", false, CARCH_OK, 40},
        {"user's link to the user's file", own + "/note", true, CARCH_OK, 60},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string n = std::to_string(i++), shared = dir / ("shared-" + n), backup = dir / ("backup-" + n);
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chown(shared.c_str(), kUser, kUser), 0);
        writeFile(shared + "/root.txt", textBytes(30));  // root's own file
        const std::string at = shared + "/item";
        if (r.byUser) {
            const std::string made = in_child([&] {
                if (!become_user(kUser, kUser)) return std::string("no user");
                return std::string(::symlink(r.target.c_str(), at.c_str()) == 0 ? "made" : "failed");
            });
            ASSERT_EQ(made, "made");
        } else {
            ASSERT_EQ(::symlink(r.target.c_str(), at.c_str()), 0);
        }
        EXPECT_EQ(CreateCArchBackup(const_cast<char*>(shared.c_str()), const_cast<char*>(backup.c_str()), true,
                                    const_cast<char*>("*")),
                  r.expected);
        if (r.expected != CARCH_OK) {
            EXPECT_FALSE(pathExists(backup));
            continue;
        }
        const std::string to = dir / ("restored-" + n);
        ASSERT_EQ(RestoreCArchBackup(const_cast<char*>(backup.c_str()), const_cast<char*>(to.c_str())), 0);
        EXPECT_EQ(filesBelow(to), (std::map<std::string, Bytes>{{"root.txt", textBytes(30)}, {"item", textBytes(r.bytes)}}));
    }
}

// A backup never answers 0 while a folder of its tree was left out. An ordinary user backs up
// a tree of top.txt and sub/ledger.txt whose sub the user cannot open (mode 000): 263, and
// last night's backup stays whole. The twin, sub readable: 0 with every entry.
TEST_F(CArchBackupTest, AFolderTheUserCannotOpenFailsTheBackup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string tree = dir / "tree", out = dir / "out", backup = out + "/backup.tbz";
    for (const std::string& f : {tree, tree + "/sub", out}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    writeFile(tree + "/top.txt", textBytes(10));
    writeFile(tree + "/sub/ledger.txt", textBytes(20));
    for (const std::string& f : {tree, tree + "/sub", out, tree + "/top.txt", tree + "/sub/ledger.txt"})
        ASSERT_EQ(::chown(f.c_str(), kUser, kUser), 0);
    Bytes lastNight;
    for (const mode_t mode : {0700, 0000}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod((tree + "/sub").c_str(), mode), 0);
        const std::string got = in_child([&] {
            if (!become_user(kUser, kUser)) return std::string("no user");
            return std::to_string(CreateCArchBackup(const_cast<char*>(tree.c_str()),
                                                    const_cast<char*>(backup.c_str()), true, const_cast<char*>("*")));
        });
        if (mode == 0700) {
            ASSERT_EQ(got, "0");
            EXPECT_EQ(entriesOf(backup), (std::set<std::string>{"top.txt", "sub", "sub/ledger.txt"}));
            lastNight = readFile(backup);
        } else {
            EXPECT_EQ(got, std::to_string(CARCH_ERR_TREE_UNREAD));
            EXPECT_TRUE(readFile(backup) == lastNight);
        }
    }
}

// The same tree backed up by a process short of descriptors (RLIMIT_NOFILE, with from none
// to twelve free): wherever the nested folder cannot be opened the backup fails with 263
// and leaves no archive, and every backup that answers 0 holds sub/ledger.txt.
TEST_F(CArchBackupTest, ABackupShortOfDescriptorsNeverAnswers0WithoutAFolder) {
    const std::string tree = dir / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0700), 0);
    writeFile(tree + "/top.txt", textBytes(10));
    writeFile(tree + "/sub/ledger.txt", textBytes(20));
    int unread = 0, whole = 0;
    for (int free = 0; free <= 12; ++free) {
        SCOPED_TRACE(free);
        const std::string backup = dir / ("backup-" + std::to_string(free));
        const std::string got = in_child([&] {
            // A backup with descriptors enough first: the instrumented build checks an
            // object's type with descriptors of its own the first time it meets the type.
            const std::string warm = backup + "-warm";
            if (CreateCArchBackup(const_cast<char*>(tree.c_str()), const_cast<char*>(warm.c_str()), true,
                                  const_cast<char*>("*")) != 0 ||
                ::unlink(warm.c_str()) != 0)
                return std::string("no backup");
            // Every descriptor below the limit taken, then exactly `free` of them given back.
            const rlimit lim{64, 64};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::string("no limit");
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
            if (static_cast<int>(taken.size()) < free) return std::string("too few");
            for (int k = 0; k < free; ++k) {
                ::close(taken.back());
                taken.pop_back();
            }
            return std::to_string(CreateCArchBackup(const_cast<char*>(tree.c_str()),
                                                    const_cast<char*>(backup.c_str()), true, const_cast<char*>("*")));
        });
        ASSERT_NE(got, "no limit");
        ASSERT_NE(got, "too few");
        ASSERT_NE(got, "no backup");
        ASSERT_FALSE(got.empty()) << "the child died";
        if (got == "0") {
            ++whole;
            EXPECT_EQ(entriesOf(backup), (std::set<std::string>{"top.txt", "sub", "sub/ledger.txt"}));
        } else {
            EXPECT_FALSE(pathExists(backup)) << got;
            if (got == std::to_string(CARCH_ERR_TREE_UNREAD)) ++unread;
        }
    }
    EXPECT_GT(unread, 0) << "no run was short of the nested folder's descriptor alone";
    EXPECT_GT(whole, 0) << "no run had descriptors enough";
}

}  // namespace
}  // namespace zelto::test
