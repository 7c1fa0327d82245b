/*
 * Spawns openssl s_client with its standard input on a pipe the object holds and its output and
 * errors in a temporary file. Tests write through send(), read the whole file through output(),
 * and may reap the client with wait_exit(). The destructor closes the pipe, stops and reaps any
 * client still running, and removes the file.
 */
#include "support/peers/tls_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/peers/peer_process.h"

extern char** environ;

namespace zelto::test {

OpensslClient::OpensslClient(int port, const std::vector<std::string>& args) {
    char path[] = "/tmp/zelto-s_client-XXXXXX";
    const int out = mkstemp(path);
    if (out < 0) return;
    output_path_ = path;
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 actions below give it only the
    // read end, as descriptor 0.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        close(out);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    std::vector<std::string> all = {find_program("openssl"), "s_client", "-connect",
                                    "127.0.0.1:" + std::to_string(port), "-quiet"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // On failure pid_ becomes -1, so started() is false and the destructor signals nothing; the
    // pipe and file are still closed and removed later.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[0]);
    close(out);
    input_ = pipefd[1];
}

OpensslClient::~OpensslClient() {
    // Closing the pipe first gives the client end of input before it is asked to stop.
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!wait_exit(5000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

void OpensslClient::send(const std::string& text) {
    // A short or failed write closes the pipe, so later calls send nothing.
    if (input_ >= 0 && write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(input_);
        input_ = -1;
    }
}

std::string OpensslClient::output() const {
    std::ifstream in(output_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool OpensslClient::wait_exit(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        // Polls every 20 ms; once reaped, pid_ is -1, so the destructor neither signals nor waits.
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
