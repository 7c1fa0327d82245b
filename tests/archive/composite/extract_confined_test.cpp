// Extraction into an output folder that already holds links: entry names that pass through
// a link (or a non-folder) are refused before anything is created, written or changed, and
// ordinary nested trees still extract with their modes and times.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "archive/format/archive_rw_fixture.h"

namespace zelto::test {
namespace {

constexpr uint32_t kDir = 040000;
constexpr uint32_t kFile = 0100000;

// Everything below root as lstat sees it (links never followed): kind, mode, size, content
// of files and link targets, modification and change times. Any creation, write, chmod or
// utimes below root changes it.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return out;
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
        const Bytes b = readFile(path);
        v += " " + std::string(b.begin(), b.end());
    } else if (S_ISLNK(st.st_mode)) {
        char target[512];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        v += " -> " + std::string(target, n > 0 ? size_t(n) : 0);
    }
    out[rel.empty() ? "." : rel] = v;
    if (S_ISDIR(st.st_mode))
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                auto sub = snapshot(root, rel.empty() ? e->d_name : rel + "/" + e->d_name);
                out.insert(sub.begin(), sub.end());
            }
            ::closedir(d);
        }
    return out;
}

void setTimes(const std::string& path, time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ExtractConfinedTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string arch = dir / "in.tbz";
    std::string out = dir / "out";

    // out/dlink -> folder outside, out/flink -> file outside, out/dangling -> nothing,
    // out/real/mlink -> folder outside, out/real/plain: a file inside.
    void SetUp() override {
        for (const char* d : {"out", "out/real", "outside", "outside/sub"}) ASSERT_EQ(::mkdir((dir / d).c_str(), 0700), 0);
        writeFile(dir / "outside/file", {'o'});
        writeFile(dir / "out/real/plain", {'p'});
        ASSERT_EQ(::symlink("../outside", (dir / "out/dlink").c_str()), 0);
        ASSERT_EQ(::symlink("../outside/file", (dir / "out/flink").c_str()), 0);
        ASSERT_EQ(::symlink("../outside/missing", (dir / "out/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("../../outside", (dir / "out/real/mlink").c_str()), 0);
        for (const char* p : {"outside/file", "outside/sub", "outside", "out/real/plain"}) setTimes(dir / p, 1000000000);
    }
};

TEST_F(ExtractConfinedTest, NamesThroughLinksChangeNothingAnywhere) {
    struct Case {
        const char* name;
        uint32_t mode;
        bool keepPath;
        int code;
    } cases[] = {
        // A link as the first component: to a folder, to a file, dangling.
        {"dlink/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/newdir", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/sub", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/sub/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/new/deeper/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"flink/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"flink/newdir", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dangling/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"dangling/newdir", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        // A link in the middle; "." and empty components do not hide it.
        {"real/mlink/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"real/./mlink//sub/deeper", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"real/mlink/sub", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        // A file in the middle is no folder either.
        {"real/plain/x", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"real/plain/sub", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        // The link itself as a folder entry: plain, with "." and with a trailing "/".
        {"dlink", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/.", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dlink/./", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"real/mlink/.", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"flink", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"dangling/", kDir | 0777, true, ARCH_ERR_BAD_NAME},
        {"any/dlink", kDir | 0777, false, ARCH_ERR_BAD_NAME},
        // The link as the file's own name: an existing output.
        {"dlink", kFile | 0777, true, ARCH_ERR_OUT_EXISTS},
        {"flink", kFile | 0777, true, ARCH_ERR_OUT_EXISTS},
        {"dangling", kFile | 0777, true, ARCH_ERR_OUT_EXISTS},
        {"real/mlink", kFile | 0777, true, ARCH_ERR_OUT_EXISTS},
        {"elsewhere/flink", kFile | 0777, false, ARCH_ERR_OUT_EXISTS},
        // A file entry whose own name is a folder's.
        {"real/.", kFile | 0777, true, ARCH_ERR_BAD_NAME},
        {"real/", kFile | 0777, true, ARCH_ERR_BAD_NAME},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + ((k.mode & kDir) ? " (folder)" : " (file)"));
        const Bytes data = textBytes(100);
        ASSERT_EQ(writeArchive(arch, 0, {{k.name, (k.mode & kDir) ? Bytes{} : data, k.mode}}), 0);
        const auto before = snapshot(dir.path());
        TDeArchive r;
        unsigned char type = 0;
        ASSERT_EQ(r.Open(const_cast<char*>(arch.c_str()), &type), 0);
        EXPECT_EQ(r.ExtractFile(const_cast<char*>(k.name), const_cast<char*>(out.c_str()), k.keepPath), k.code);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(ExtractConfinedTest, NestedTreeKeepsModesAndTimes) {
    const Bytes data = textBytes(5000);
    ASSERT_EQ(writeArchive(arch, 0,
                           {{"a/b/c/f", data, kFile | 0640},
                            {"real/g", data, kFile | 0604},
                            {"a/b", {}, kDir | 0700},
                            {"a/./d/", {}, kDir | 0755},
                            {"real", {}, kDir | 0711},
                            {"top/", {}, kDir | 0705}}),
              0);
    TDeArchive r;
    unsigned char type = 0;
    ASSERT_EQ(r.Open(const_cast<char*>(arch.c_str()), &type), 0);
    // Files first, so that their folders' times are the last ones set.
    for (const char* name : {"a/b/c/f", "real/g", "a/b", "a/./d/", "real", "top/"})
        ASSERT_EQ(r.ExtractFile(const_cast<char*>(name), const_cast<char*>(out.c_str()), true), 0) << name;

    struct Want {
        const char* path;
        mode_t mode;
        time_t mtime;
    } wants[] = {
        {"a/b/c/f", 0640, 1600000000}, {"real/g", 0604, 1600000000}, {"a/b/c", 0750, 0}, {"a", 0750, 0},
        {"a/b", 0700, 1600000000},     {"a/d", 0755, 1600000000},    {"real", 0711, 1600000000},
        {"top", 0705, 1600000000},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.path);
        struct stat st;
        ASSERT_EQ(::lstat((out + "/" + w.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, w.mode);
        if (w.mtime) {
            EXPECT_EQ(st.st_mtime, w.mtime);
            EXPECT_EQ(st.st_atime, 1600000100);
        }
    }
    // Read after the times were checked: reading changes the access time.
    EXPECT_TRUE(readFile(out + "/a/b/c/f") == data);
    EXPECT_TRUE(readFile(out + "/real/g") == data);
    // Extracted again: the files exist, the folders take their attributes once more.
    EXPECT_EQ(r.ExtractFile(const_cast<char*>("a/b/c/f"), const_cast<char*>(out.c_str()), true), ARCH_ERR_OUT_EXISTS);
    ASSERT_EQ(::chmod((out + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(r.ExtractFile(const_cast<char*>("a/b"), const_cast<char*>(out.c_str()), true), 0);
    struct stat st;
    ASSERT_EQ(::lstat((out + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// An output folder that cannot be opened as one is reported, for folder entries too.
TEST_F(ExtractConfinedTest, AnOutputFolderThatIsAFileIsReported) {
    ASSERT_EQ(writeArchive(arch, 0, {{"a/b", {}, kDir | 0755}, {"f", textBytes(10), kFile | 0600}}), 0);
    const std::string notFolder = dir / "out/real/plain";
    const auto before = snapshot(dir.path());
    TDeArchive r;
    unsigned char type = 0;
    ASSERT_EQ(r.Open(const_cast<char*>(arch.c_str()), &type), 0);
    for (const char* name : {"a/b", "f"})
        EXPECT_EQ(r.ExtractFile(const_cast<char*>(name), const_cast<char*>(notFolder.c_str()), true), VN_ERR_CONNECT)
            << name;
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace zelto::test
