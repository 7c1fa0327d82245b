/*
 * Starts and stops the test peers. start forks the program into its own process group, with stdout
 * and stderr going to a temporary log, then polls the port with a plain TCP connect until it
 * answers, the program exits or the deadline passes. The returned object owns the pid and the log
 * path. Its destructor calls stop, which ends the whole group and reaps the child, then deletes
 * the log, so a failed start that drops its object cleans up too.
 */
#include "support/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/loopback_peer.h"

namespace zelto::test {

std::string find_program(const std::string& name) {
    // PATH entries are searched first, then the fixed directories; empty entries are skipped and
    // the first executable match wins, so a name found in both places resolves to the PATH copy.
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string d;
    while (std::getline(ss, d, ':')) {
        if (d.empty()) continue;
        const std::string p = d + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

int free_loopback_port(const char* ip) {
    int port = 0;
    // The port the listener got is handed back after it closes; 0 when listen_loopback gives no
    // descriptor.
    const int fd = listen_loopback(ip, port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

std::string peer_script(const std::string& name) { return std::string(ZELTO_TEST_SOURCE_DIR) + "/tests/peers/" + name; }

namespace {

bool answers(const std::string& ip, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::start(const std::vector<std::string>& argv, const std::string& ip, int port,
                                                std::string* why, int timeoutMs) {
    char tmpl[] = "/tmp/zelto-peer-XXXXXX.log";
    // The 4 keeps the .log suffix out of the six characters mkstemps replaces.
    const int logFd = ::mkstemps(tmpl, 4);
    if (logFd < 0 || argv.empty()) {
        if (why) *why = "no log file";
        return nullptr;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // Child and parent both call setpgid, so the group exists whichever runs first and kill(-pid)
    // in stop reaches it. A failed execv exits with 127, which the poll below sees as an early
    // exit, with the log.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(logFd);
    if (pid < 0) {
        if (why) *why = "fork failed";
        return nullptr;
    }
    ::setpgid(pid, pid);
    std::unique_ptr<PeerProcess> peer(new PeerProcess(pid, port, tmpl));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(ip, port)) return peer;
        int st = 0;
        // The child is reaped here, so pid_ is cleared and the destructor kills nothing; the log
        // is read before the object goes.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            peer->pid_ = -1;
            if (why) *why = argv[0] + " exited before answering:\n" + peer->log();
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Returning null drops peer, whose destructor stops the still running program and deletes its
    // log.
    if (why) *why = argv[0] + " did not answer on " + ip + ":" + std::to_string(port) + ":\n" + peer->log();
    return nullptr;
}

std::string PeerProcess::log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void PeerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    // SIGTERM gets 40 polls of 50 ms, about two seconds, before SIGKILL and a blocking wait.
    for (int i = 0; i < 40; ++i) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL);  // children left behind in the group
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PeerProcess::~PeerProcess() {
    stop();
    ::unlink(log_.c_str());
}

}  // namespace zelto::test
