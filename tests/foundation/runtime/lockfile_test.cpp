#include "lockfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/runtime/log_line.h"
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

// Runs f in a child process whose files may not grow beyond 10 bytes and returns its exit
// code (the result of f).
template <class F>
int with_file_size_limit(F f) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ToLog, AppendsAndCreates) {
    ScratchDir d;
    const std::string path = d / "log.txt";
    EXPECT_EQ(toLog(path.c_str(), "first %d", 1), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0200u);
    EXPECT_EQ(toLog(path.c_str(), "%s", std::string(600, 'z').c_str()), 0);
    const std::string text = slurp(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d first 1\r\n\d\d:\d\d:\d\d z{511}\r\n)"))) << text;
    EXPECT_EQ(toLog((d / "missing/dir/log.txt").c_str(), "x"), 1);
}

int shared_log_line(const std::string& path, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = zelto::write_log_line(path.c_str(), true, format, ap);
    va_end(ap);
    return rc;
}

// No log line waits for a FIFO's reader: without one the line is not written (1) at once. A
// path the caller names may be a FIFO that is read, which takes the line; the fixed name of
// a shared folder is a regular file or nothing, so a FIFO there takes no line even while it
// is read. The calls that could wait run in a child with a deadline.
TEST(ToLog, NeverWaitsForAFifo) {
    ScratchDir d;
    const std::string fifo = d / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(zelto::test::in_child([&] { return std::to_string(toLog(fifo.c_str(), "unread")); }, 20000), "1");
    EXPECT_EQ(zelto::test::in_child([&] { return std::to_string(shared_log_line(fifo, "unread")); }, 20000), "1");

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(shared_log_line(fifo, "shared"), 1);
    EXPECT_EQ(toLog(fifo.c_str(), "own"), 0);
    char buf[64] = {0};
    const ssize_t n = read(reader, buf, sizeof buf - 1);
    close(reader);
    EXPECT_TRUE(std::regex_match(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
                                 std::regex(R"(\d\d:\d\d:\d\d own\r\n)")))
        << buf;
}

TEST(ToLog, ShortWritesAreFailures) {
    ScratchDir d;
    const std::string path = d / "short.txt";
    EXPECT_NE(with_file_size_limit([&] { return toLog(path.c_str(), "%s", "a message longer than ten bytes"); }), 0);
    const std::string data = d / "data.bin";
    const std::string payload(100, 'p');
    EXPECT_EQ(with_file_size_limit([&] {
                  return toLogData(data.c_str(), reinterpret_cast<const unsigned char*>(payload.data()), 100);
              }),
              2);
    EXPECT_EQ(with_file_size_limit([&] {
                  return toLogData(data.c_str(), reinterpret_cast<const unsigned char*>(payload.data()), 5);
              }),
              0);
}

TEST(ToLogData, ReplacesTheFile) {
    ScratchDir d;
    const std::string path = d / "data.bin";
    {
        std::ofstream(path) << "old contents that are longer";
    }
    const unsigned char bytes[] = {1, 2, 3, 0, 5};
    EXPECT_EQ(toLogData(path.c_str(), bytes, 5), 0);
    EXPECT_EQ(slurp(path), std::string("\x01\x02\x03\x00\x05", 5));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0200u);
    EXPECT_EQ(toLogData((d / "no/such/dir").c_str(), bytes, 5), 1);
}

// A replacement that falls short (the disk full: a file-size limit stands for it) leaves the
// older file whole under the name, and nothing beside it.
TEST(ToLogData, AShortReplacementKeepsTheOlderFile) {
    ScratchDir d;
    const std::string path = d / "data.bin";
    {
        std::ofstream(path) << "old";
    }
    const std::string payload(100, 'p');
    EXPECT_EQ(with_file_size_limit([&] {
                  return toLogData(path.c_str(), reinterpret_cast<const unsigned char*>(payload.data()), 100);
              }),
              2);
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), std::filesystem::directory_iterator()), 1);
}

TEST(LockClass, SerialisesProcessesAndRefusesLinks) {
    ScratchDir d;
    const std::string path = d / "l.lock";
    {
        _lockclass a(path.c_str());
        ASSERT_GE(a.fd, 0);
        EXPECT_EQ(a.enter(), 0);
        // Another process cannot take it while we hold it.
        const pid_t pid = fork();
        if (pid == 0) {
            _lockclass b(path.c_str());
            _exit(b.try_enter() == 0 ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(a.leave(), 0);
    }
    {
        std::ofstream(path) << "kept";
    }
    {
        _lockclass again(path.c_str());
        EXPECT_EQ(again.try_enter(), 0);
    }
    EXPECT_EQ(slurp(path), "kept");  // never truncated

    const std::string victim = d / "victim";
    {
        std::ofstream(victim) << "precious";
    }
    ASSERT_EQ(symlink(victim.c_str(), (d / "planted.lock").c_str()), 0);
    _lockclass planted((d / "planted.lock").c_str());
    EXPECT_EQ(planted.fd, -1);
    EXPECT_NE(planted.error, 0);
    EXPECT_EQ(planted.enter(), 2);
    EXPECT_EQ(planted.try_enter(), 2);
    EXPECT_EQ(planted.leave(), 2);
    EXPECT_EQ(slurp(victim), "precious");
}

// Descriptor 0 is a usable lock file descriptor.
TEST(LockClass, DescriptorZeroIsValid) {
    ScratchDir d;
    const std::string path = d / "zero.lock";
    const pid_t pid = fork();
    if (pid == 0) {
        close(0);
        _lockclass l(path.c_str());
        if (l.fd != 0) _exit(2);
        if (l.enter() != 0) _exit(3);
        if (l.leave() != 0) _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
