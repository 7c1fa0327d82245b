/*
 * Starts `openssl` as a child process for TLS tests and finds it a loopback port. start spawns it
 * with standard input on a pipe that this object writes to, and with standard output and error in
 * one temporary file that output() reads back. start_server builds on start: it picks a port and
 * waits until the server accepts on it. pid_ and input_ hold -1 when there is no process or no
 * pipe. This lets kill_now, wait_exit, close_input and the destructor be called in any order and
 * more than once.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zelto::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The socket is
// closed before returning, so the port is only free at that moment. A failed bind or getsockname
// gives 0.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool wait_for_port(int port, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        // A new socket is made for each attempt, because a socket whose connect has failed is not
        // used again.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

OpensslPeer::~OpensslPeer() {
    // Closing the pipe first gives the child end-of-file on its input. It then gets SIGTERM and 5
    // s to exit before SIGKILL.
    close_input();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!wait_exit(5000)) kill_now();
    }
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

bool OpensslPeer::start(const std::vector<std::string>& args) {
    char path[] = "/tmp/zelto-peer-XXXXXX";
    const int out = mkstemp(path);
    if (out < 0) return false;
    output_path_ = path;
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child. The dup2 actions below make
    // descriptors 0, 1 and 2 without that flag, so the child keeps only those.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        close(out);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[0], 0);
    // Standard output and error share the one file, so output() returns them mixed in the order
    // they were written.
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    std::vector<std::string> all = {"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must stay alive until posix_spawnp has copied
    // them.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // posix_spawnp looks up "openssl" on PATH.
    const int rc = posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent keeps only the pipe's write end; it drops its copies of the read end and of the
    // file, which the child now holds.
    close(pipefd[0]);
    close(out);
    input_ = pipefd[1];
    // On a failed spawn input_ is still set, so close_input or the destructor closes it.
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

int OpensslPeer::start_server(const std::vector<std::string>& args) {
    const int port = free_loopback_port();
    std::vector<std::string> all = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    // Answers 0 when the process cannot be spawned or the port does not accept within
    // wait_for_port's default 10 s.
    if (!start(all) || !wait_for_port(port)) return 0;
    return port;
}

void OpensslPeer::write_input(const std::string& text) {
    // A failed write closes the pipe, so later writes do nothing. A partial write is not retried.
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) close_input();
}

void OpensslPeer::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::string OpensslPeer::output() const {
    std::ifstream in(output_path_, std::ios::binary);
    // The file is read again from the start on each call, so it holds everything the process has
    // written so far.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void OpensslPeer::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // The blocking waitpid reaps the child; pid_ then becomes -1, so the destructor does not
    // signal it again.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool OpensslPeer::wait_exit(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        // WNOHANG makes this a poll, repeated every 20 ms until the deadline. A process that was
        // already reaped, or never started, counts as ended.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zelto::test
