/*
 * Compiled only when ZELTO_DEBUG_TRACE is set, these tests drive debugx, returnx, returnz and
 * strcpyx through real files and processes. Each trace goes to <dir>/debugx/<name>, with a
 * <name>.lock file beside it, and is read back with slurp and lines_of. Stamped lines are matched
 * with kStamped. The tests cover line forms and length limits, default directories, many writers
 * across forked processes and threads, and refusal to follow links, block on a FIFO or use another
 * user's directory. They also check that a lock held by a stopped process only delays a line.
 */
#if ZELTO_DEBUG_TRACE

#include "debug_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lockfile.h"
#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"

using zelto::test::ScratchDir;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A missing file gives an empty vector, so size assertions fail instead of indexing out of range.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(slurp(path));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The stamp "YYYY/MM/DD HH:MM:SS.mmm" is 23 characters plus a space, which is why continuation
// lines carry 23 spaces and a space and substr(24) reaches the text.
const std::regex kStamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*))");

TEST(DebugTrace, LineFormsAndModes) {
    ScratchDir d;
    const std::string dir = d.path();
    // Mode 1 writes a stamped line, mode 0 a padded continuation line; both return 0.
    EXPECT_EQ(debugx(dir.c_str(), "t.txt", 1, "open %s %d", "x", 7), 0);
    EXPECT_EQ(debugx(dir.c_str(), "t.txt", 0, "continued"), 0);
    // returnx returns its code 5 and logs ERR, showing the pointer as its low 8 hex digits, so
    // 0x1234ABCDEF prints as 34ABCDEF; returnz pads 0xBEEF to 0000BEEF.
    EXPECT_EQ(returnx(dir.c_str(), "t.txt", "CArchOpen", reinterpret_cast<void*>(0x1234ABCDEF), 5, 225), 5);
    EXPECT_EQ(returnz(dir.c_str(), "t.txt", "vcList", reinterpret_cast<void*>(0xBEEF), 0, 0), 0);
    const std::string msg(1000, 'm');
    debugx(dir.c_str(), "t.txt", 1, "%s", msg.c_str());

    const auto lines = lines_of(d / "debugx/t.txt");
    ASSERT_EQ(lines.size(), 5u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kStamped));
    EXPECT_EQ(m[1], "open x 7");
    EXPECT_EQ(lines[1], std::string(23, ' ') + " continued");
    ASSERT_TRUE(std::regex_match(lines[2], m, kStamped));
    EXPECT_EQ(m[1], "-CArchOpen: hArch=34ABCDEF Result code(ERR)=5:225");
    ASSERT_TRUE(std::regex_match(lines[3], m, kStamped));
    EXPECT_EQ(m[1], "-vcList [0000BEEF]:  Result code(OK)=0:0");
    ASSERT_TRUE(std::regex_match(lines[4], m, kStamped));
    EXPECT_EQ(m[1], std::string(639, 'm'));  // cut to 639 characters

    struct stat st;
    ASSERT_EQ(stat((d / "debugx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((d / "debugx/t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((d / "debugx/t.txt.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(DebugTrace, TrailingSlashAndDefaultDirectory) {
    ScratchDir d;
    debugx((d.path() + "/").c_str(), "s.txt", 1, "one");
    debugx(d.path().c_str(), "s.txt", 1, "two");
    EXPECT_EQ(lines_of(d / "debugx/s.txt").size(), 2u);

    // NULL and "/tmp/" name the same file under /tmp/debugx.
    const std::string name = "zelto-trace-test-" + std::to_string(getpid()) + ".txt";
    debugx(nullptr, name.c_str(), 1, "a");
    debugx("/tmp/", name.c_str(), 1, "b");
    const std::string path = "/tmp/debugx/" + name;
    const auto lines = lines_of(path);
    // The files are removed before the assertions, so cleanup also happens when one fails.
    unlink(path.c_str());
    unlink((path + ".lock").c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(24), "b");
}

// Eight processes write 500 lines each at once: every line arrives whole, once.
TEST(DebugTrace, ForkedWritersKeepLinesIntact) {
    ScratchDir d;
    const std::string dir = d.path();
    std::vector<pid_t> kids;
    for (int p = 0; p < 8; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // _exit ends each child without running the test framework's teardown.
            for (int i = 0; i < 500; ++i) debugx(dir.c_str(), "f.txt", 1, "proc %d line %d %s", p, i, "payload-payload-payload");
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = lines_of(d / "debugx/f.txt");
    EXPECT_EQ(lines.size(), 4000u);
    std::set<std::string> seen;
    const std::regex body(R"(proc [0-7] line \d+ payload-payload-payload)");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, kStamped)) << l;
        ASSERT_TRUE(std::regex_match(m[1].str(), body)) << l;
        seen.insert(m[1]);
    }
    // 8 × 500 = 4000 distinct bodies means no line was lost, torn or written twice.
    EXPECT_EQ(seen.size(), 4000u);
}

TEST(DebugTrace, ThreadsOfOneProcess) {
    ScratchDir d;
    const std::string dir = d.path();
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) debugx(dir.c_str(), "th.txt", 1, "thread %d line %d", t, i);
        });
    for (auto& t : ts) t.join();
    const auto lines = lines_of(d / "debugx/th.txt");
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, kStamped)) << l;
}

// Links planted at the trace path, the lock path or the trace directory leave their targets
// untouched.
TEST(DebugTrace, PlantedLinksAreNotFollowed) {
    ScratchDir d;
    const std::string target = d / "victim";
    {
        // The block closes the file before its mode is set.
        std::ofstream(target) << "precious";
    }
    chmod(target.c_str(), 0600);
    ASSERT_EQ(mkdir((d / "debugx").c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), (d / "debugx/a.txt").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (d / "debugx/b.txt.lock").c_str()), 0);

    debugx(d.path().c_str(), "a.txt", 1, "into the trace link");
    debugx(d.path().c_str(), "b.txt", 1, "past the lock link");

    // Neither the content nor the 0600 mode of the target may change.
    EXPECT_EQ(slurp(target), "precious");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The line behind the refused lock file is still written (without the cross-process
    // lock), the refused trace file is skipped.
    EXPECT_EQ(lines_of(d / "debugx/b.txt").size(), 1u);

    // The trace directory itself replaced by a link to another directory.
    ScratchDir other;
    ScratchDir e;
    ASSERT_EQ(symlink(other.path().c_str(), (e / "debugx").c_str()), 0);
    debugx(e.path().c_str(), "c.txt", 1, "nowhere");
    EXPECT_NE(access((other / "c.txt").c_str(), F_OK), 0);
    EXPECT_NE(access((other / "c.txt.lock").c_str(), F_OK), 0);
}

// A FIFO nobody reads in place of a trace file is not waited for: the line is skipped at once
// (in a child with a deadline), and the trace beside it is written.
TEST(DebugTrace, AFifoInPlaceOfATraceIsNotWaitedFor) {
    ScratchDir d;
    ASSERT_EQ(mkdir((d / "debugx").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((d / "debugx/p.txt").c_str(), 0644), 0);
    // The write runs in a child with a deadline; "0" means debugx returned 0 instead of hanging on
    // the FIFO.
    const std::string got = zelto::test::in_child(
        [&] { return std::to_string(debugx(d.path().c_str(), "p.txt", 1, "into the FIFO")); }, 20000);
    EXPECT_EQ(got, "0");
    debugx(d.path().c_str(), "q.txt", 1, "beside it");
    EXPECT_EQ(lines_of(d / "debugx/q.txt").size(), 1u);
}

TEST(DebugTrace, ForeignTraceDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a directory of another user";
    ScratchDir d;
    ASSERT_EQ(mkdir((d / "debugx").c_str(), 0777), 0);
    // The directory is handed to another uid and left world-writable.
    ASSERT_EQ(chown((d / "debugx").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((d / "debugx").c_str(), 0777), 0);
    debugx(d.path().c_str(), "x.txt", 1, "line");
    EXPECT_NE(access((d / "debugx/x.txt").c_str(), F_OK), 0);
    struct stat st;
    ASSERT_EQ(stat((d / "debugx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);  // not chmod-ed either
}

// Another process holds the trace's lock file and is stopped: a line waits for it only a
// while, then is written all the same.
TEST(DebugTrace, LockHeldByAStoppedProcessDelaysALineOnlyAWhile) {
    ScratchDir d;
    ASSERT_EQ(debugx(d.path().c_str(), "t.txt", 0, "first"), 0);  // the folder and the lock file
    int ready[2];
    // The pipe lets the parent wait until the child really holds the lock.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        _lockclass lock((d / "debugx/t.txt.lock").c_str());
        if (lock.enter() != 0) _exit(1);  // the parent reads no "h" and fails
        (void)!write(ready[1], "h", 1);
        raise(SIGSTOP);
        _exit(0);
    }
    // Closing the write end makes read see end of file if the holder exits without writing.
    close(ready[1]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    int status = -1;
    if (held) {
        const pid_t writer = fork();
        if (writer == 0) {
            // If the line waited forever, the alarm would kill the writer, and the WIFEXITED check
            // would fail.
            alarm(120);  // a watchdog, should the line wait for good
            debugx(d.path().c_str(), "t.txt", 0, "second");
            _exit(0);
        }
        waitpid(writer, &status, 0);
    }
    // The holder is killed before the assertions, so a failed check does not leave it stopped.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string pad(23, ' ');
    EXPECT_EQ(lines_of(d / "debugx/t.txt"), (std::vector<std::string>{pad + " first", pad + " second"}));
}

TEST(DebugTrace, Strcpyx) {
    char buf[16];
    // The size counts the terminator: for 8, a long source keeps 4 characters plus "...", and a
    // 7-character source fits whole; with size 3 only "ab" fits, with no dots.
    EXPECT_STREQ(strcpyx(buf, "abcdefgh", 8), "abcd...");
    EXPECT_STREQ(strcpyx(buf, "abcdefg", 8), "abcdefg");
    EXPECT_STREQ(strcpyx(buf, "", 8), "");
    EXPECT_STREQ(strcpyx(buf, "abcdefghijklmnopqrstuvwxyz", 16), "abcdefghijkl...");
    EXPECT_STREQ(strcpyx(buf, "abcdef", 3), "ab");
}

}  // namespace

#endif  // ZELTO_DEBUG_TRACE
