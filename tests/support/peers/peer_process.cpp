#include "support/peers/peer_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace zelto::test {

std::string find_program(const std::string& name) {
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

std::string peer_script(const std::string& name) { return std::string(ZELTO_TEST_SOURCE_DIR) + "/tests/peers/" + name; }

namespace {

// A loopback address of either family with a port.
struct Endpoint {
    sockaddr_storage sa{};
    socklen_t len = 0;
    bool v6 = false;
    in_addr a4{};
    in6_addr a6{};

    Endpoint(const std::string& ip, int port) {
        if (::inet_pton(AF_INET6, ip.c_str(), &a6) == 1) {
            v6 = true;
            auto* s = reinterpret_cast<sockaddr_in6*>(&sa);
            s->sin6_family = AF_INET6;
            s->sin6_addr = a6;
            s->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof *s;
        } else {
            ::inet_pton(AF_INET, ip.c_str(), &a4);
            auto* s = reinterpret_cast<sockaddr_in*>(&sa);
            s->sin_family = AF_INET;
            s->sin_addr = a4;
            s->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof *s;
        }
    }
    int family() const { return v6 ? AF_INET6 : AF_INET; }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&sa); }
};

bool can_bind(const std::string& ip, int port) {
    const Endpoint e(ip, port);
    const int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::bind(fd, e.addr(), e.len) == 0;
    ::close(fd);
    return ok;
}

// The lowest port the system hands out to outgoing connections (32768 when unknown).
int ephemeral_low() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    return in >> low >> high && low > 1024 ? low : 32768;
}

// A connect to ip:port succeeds, and not by meeting itself (a socket whose own port is the
// one it connects to).
bool answers(const std::string& ip, int port) {
    const Endpoint e(ip, port);
    const int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, e.addr(), e.len) == 0;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        const uint16_t own = local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                                         : reinterpret_cast<sockaddr_in*>(&local)->sin_port;
        if (ntohs(own) == port) ok = false;
    }
    ::close(fd);
    return ok;
}

// Inodes of the listening TCP sockets on ip:port or on the wildcard address with that port,
// from /proc/net/tcp (tcp6 for an IPv6 address); false when the table cannot be read.
bool listening_inodes(const std::string& ip, int port, std::set<unsigned long>& inodes) {
    const Endpoint e(ip, port);
    std::ifstream in(e.v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(ls >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        // The address as the kernel prints it: its 32-bit words in host order, in hex.
        const std::string hex = local.substr(0, colon);
        const size_t words = e.v6 ? 4 : 1;
        if (hex.size() != words * 8) continue;
        uint32_t printed[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < words; ++i)
            printed[i] = static_cast<uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
        uint32_t wanted[4] = {0, 0, 0, 0};
        std::memcpy(wanted, e.v6 ? static_cast<const void*>(&e.a6) : static_cast<const void*>(&e.a4), words * 4);
        const bool any = std::all_of(printed, printed + words, [](uint32_t w) { return w == 0; });
        if (any || std::equal(printed, printed + words, wanted)) inodes.insert(inode);
    }
    return true;
}

// The process group of a process, or -1.
pid_t group_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = -1;
    rest >> state >> ppid >> pgrp;
    return static_cast<pid_t>(pgrp);
}

// True when a process of group pgid holds one of the sockets.
bool group_holds(pid_t pgid, const std::set<unsigned long>& inodes) {
    DIR* procs = ::opendir("/proc");
    if (!procs) return false;
    bool held = false;
    while (!held) {
        const dirent* p = ::readdir(procs);
        if (!p) break;
        const std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || group_of(pid) != pgid) continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;
        while (const dirent* f = ::readdir(fds)) {
            char target[64] = "";
            const ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            unsigned long inode = 0;
            if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
                held = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(procs);
    return held;
}

// port on ip listens on a socket of group pgid (where the system's tables cannot be read,
// that it answers is taken as enough).
bool group_listens(pid_t pgid, const std::string& ip, int port) {
    if (!answers(ip, port)) return false;
    std::set<unsigned long> inodes;
    if (!listening_inodes(ip, port, inodes)) return true;
    return !inodes.empty() && group_holds(pgid, inodes);
}

// Closes every descriptor from 3 up, in a child forked from the test program: it must not hold
// the program's sockets and files (listening sockets of in-process peers among them), which a
// fork copies whether or not they are closed on exec. Where close_range is missing, the
// descriptors are read from /proc/self/fd with raw system calls: only calls that are safe in
// the child of a threaded program.
void close_inherited() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buf[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + at);
            int fd = 0;
            const char* c = e->name;
            for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
            if (*c == '\0' && c != e->name && fd > 2 && fd != dir) ::close(fd);
            at += e->reclen;
        }
    }
    ::close(dir);
}

// A process that stops group pgid, and removes the peer's log, when owner ends without having
// stopped it (a test program that crashed), and ends itself when the group is gone. Only calls
// that are safe in the child of a threaded program.
pid_t start_watcher(pid_t pgid, const char* log) {
    const pid_t owner = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    close_inherited();
    ::setsid();
    const timespec second{1, 0};
    while (::getppid() == owner) {
        if (::kill(-pgid, 0) != 0) ::_exit(0);
        ::nanosleep(&second, nullptr);
    }
    ::unlink(log);
    ::kill(-pgid, SIGTERM);
    ::nanosleep(&second, nullptr);
    ::nanosleep(&second, nullptr);
    ::kill(-pgid, SIGKILL);
    ::_exit(0);
}

}  // namespace

int free_loopback_port(const char* ip) {
    static std::mt19937 pick(std::random_device{}());
    const int high = ephemeral_low();
    const int low = high > 12000 ? high - 10000 : 1025;
    std::uniform_int_distribution<int> in(low, high - 1);
    for (int i = 0; i < 200; ++i) {
        const int port = in(pick);
        if (can_bind(ip, port)) return port;
    }
    return 0;
}

std::unique_ptr<PeerProcess> PeerProcess::run(const std::vector<std::string>& argv, const std::string& ip,
                                              std::vector<int> ports, std::string* why, int timeoutMs,
                                              const Ready& ready, bool* exited) {
    *exited = false;
    char tmpl[] = "/tmp/zelto-peer-XXXXXX.log";
    const int logFd = ::mkstemps(tmpl, 4);
    if (logFd < 0 || argv.empty()) {
        if (logFd >= 0) ::close(logFd);
        if (why) *why = "no log file";
        return nullptr;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        close_inherited();  // the peer gets its log and /dev/null, nothing of the test program
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(logFd);
    if (pid < 0) {
        ::unlink(tmpl);
        if (why) *why = "fork failed";
        return nullptr;
    }
    ::setpgid(pid, pid);
    std::unique_ptr<PeerProcess> peer(new PeerProcess(pid, ports, tmpl));
    peer->watcher_ = start_watcher(pid, tmpl);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string where = ip + ":";
    for (int p : ports) where += " " + std::to_string(p);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (int p : ports) all = all && group_listens(pid, ip, p);
        if (all && (!ready || ready(ports))) return peer;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);  // whatever it left behind in its group
            peer->pid_ = -1;
            *exited = true;
            if (why) *why = argv[0] + " exited before listening on " + where + ":\n" + peer->log();
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (why) *why = argv[0] + " did not listen on " + where + " in time:\n" + peer->log();
    return nullptr;
}

std::unique_ptr<PeerProcess> PeerProcess::start(const std::vector<std::string>& argv, const std::string& ip, int port,
                                                std::string* why, int timeoutMs) {
    bool exited = false;
    return run(argv, ip, {port}, why, timeoutMs, {}, &exited);
}

std::unique_ptr<PeerProcess> PeerProcess::launch(const ArgvForPorts& argv, int portCount, const std::string& ip,
                                                 std::string* why, int timeoutMs, const Ready& ready) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<int> ports;
        while (static_cast<int>(ports.size()) < portCount) {
            const int p = free_loopback_port(ip.c_str());
            if (p == 0) {
                if (why) *why = "no free port on " + ip;
                return nullptr;
            }
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        }
        bool exited = false;
        auto peer = run(argv(ports), ip, ports, why, timeoutMs, ready, &exited);
        if (peer || !exited) return peer;
    }
    return nullptr;
}

std::string PeerProcess::log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void PeerProcess::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        bool gone = false;
        for (int i = 0; i < 40 && !gone; ++i) {
            int st = 0;
            gone = ::waitpid(pid_, &st, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(-pid_, SIGKILL);  // children left behind in the group, or a peer that did not stop
        if (!gone) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (watcher_ > 0) {
        ::kill(watcher_, SIGKILL);
        ::waitpid(watcher_, nullptr, 0);
        watcher_ = -1;
    }
}

PeerProcess::~PeerProcess() {
    stop();
    ::unlink(log_.c_str());
}

}  // namespace zelto::test
