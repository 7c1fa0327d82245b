/*
 * Runs in-process loopback peers for socket tests. A ScriptedPeer's thread accepts one connection,
 * plays its PeerStep list in order, and collects the received bytes in got_; the test reads got_
 * through received() after joining that thread. An EchoServer's accept thread polls until stop_ is
 * set and starts one worker thread per connection, which sends the greeting and then echoes. Each
 * constructor listens before starting its thread, so port() is already valid when the constructor
 * returns.
 */
#include "support/peers/loopback_peer.h"
#include "support/peers/started_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zelto::test {

// Port 0 is left in sa by the memset, so the system picks a free port, and getsockname then reads
// it back.
int listen_loopback(const char* ip, int& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    // port is written only on success.
    port = ntohs(sa.sin_port);
    return fd;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE,
// and a return of 0 also counts as failure.
bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

namespace {

// Waits up to 10 s for the descriptor to become readable; false on time-out or error.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0;
}

bool send_all(int fd, const std::string& b) { return zelto::test::send_all(fd, b.data(), b.size()); }

// Waits ms milliseconds, or less when the other side closes (or shuts its sending side)
// meanwhile, so a script that would go on pausing or dripping ends with its connection.
void wait_unless_closed(int fd, int ms) {
    // Only POLLRDHUP is asked for, so arriving data does not end the wait early, but the other
    // side's shutdown or close does.
    pollfd p{fd, POLLRDHUP, 0};
    ::poll(&p, 1, ms);
}

// Echoes until the other side closes or 10 s pass without bytes.
void echo_until_closed(int c, std::string* got) {
    char buf[4096];
    while (readable(c)) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (got) got->append(buf, static_cast<size_t>(n));
        // Each chunk is echoed as soon as it arrives; a failed send ends the loop.
        if (!send_all(c, std::string(buf, static_cast<size_t>(n)))) break;
    }
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> steps, const char* ip) {
    listen_fd_ = listen_loopback(ip, port_);
    // The lambda is mutable so that the captured steps can be moved into run().
    thread_ = started_thread([this, s = std::move(steps)]() mutable { run(std::move(s)); });
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> steps, const LocalPath& path) {
    sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the memset supplies. A longer path
    // leaves listen_fd_ at -1, so run() returns at once. port_ stays 0 on this socket.
    if (path.path.size() < sizeof sa.sun_path) {
        std::memcpy(sa.sun_path, path.path.c_str(), path.path.size());
        ::unlink(path.path.c_str());
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ >= 0 &&
            (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 4) != 0)) {
            ::close(listen_fd_);
            listen_fd_ = -1;
        }
    }
    thread_ = started_thread([this, s = std::move(steps)]() mutable { run(std::move(s)); });
}

// Joining through received() comes before closing listen_fd_, because run() still reads that
// descriptor.
ScriptedPeer::~ScriptedPeer() {
    received();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

// After the first join, later calls return got_ again without waiting.
std::string ScriptedPeer::received() {
    if (thread_.joinable()) thread_.join();
    return got_;
}

void ScriptedPeer::run(std::vector<PeerStep> steps) {
    // Waits at most 10 s for a client; without one, the script never runs.
    if (listen_fd_ < 0 || !readable(listen_fd_)) return;
    const int c = ::accept(listen_fd_, nullptr, nullptr);
    if (c < 0) return;
    bool open = true;
    for (const PeerStep& s : steps) {
        if (!open) break;
        switch (s.kind) {
        case PeerStep::Expect: {
            // Reads in chunks of at most 512 bytes, for example 512 and then 488 for a count of
            // 1000. Stopping early on close, error or 10 s of silence does not stop the script.
            size_t want = s.count;
            char buf[512];
            while (want > 0 && readable(c)) {
                const ssize_t n = ::recv(c, buf, std::min(want, sizeof buf), 0);
                if (n <= 0) break;
                got_.append(buf, static_cast<size_t>(n));
                want -= static_cast<size_t>(n);
            }
            break;
        }
        // A failed send skips the remaining steps and the final collection.
        case PeerStep::Send: open = send_all(c, s.bytes); break;
        case PeerStep::Pause: wait_unless_closed(c, s.ms); break;
        case PeerStep::Echo: echo_until_closed(c, &got_); break;
        case PeerStep::Close: open = false; break;
        case PeerStep::Drip:
            // With times 3 and ms 100, this waits 100 ms and sends, three times. It stops at the
            // first failed send.
            for (size_t i = 0; open && i < s.count; ++i) {
                if (s.ms > 0) wait_unless_closed(c, s.ms);
                open = send_all(c, s.bytes);
            }
            break;
        }
    }
    // Close or a failed send clears open, which skips this collection.
    if (open) {
        // Collect whatever else comes until the other side closes.
        char buf[512];
        while (readable(c)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got_.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(c);
}

// Polling in 50 ms slices bounds how long the destructor waits for the accept thread to notice
// stop_.
EchoServer::EchoServer(const char* ip, std::string greeting) : greeting_(std::move(greeting)) {
    listen_fd_ = listen_loopback(ip, port_);
    thread_ = started_thread([this] {
        while (!stop_.load()) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(listen_fd_, nullptr, nullptr);
            if (c < 0) continue;
            // The count rises before the worker starts, so accepted() reflects a connection before
            // any bytes flow.
            accepted_.fetch_add(1);
            std::lock_guard<std::mutex> lock(mu_);
            workers_.emplace_back([this, c] {
                // If sending the greeting fails, the connection is closed without echoing.
                if (greeting_.empty() || send_all(c, greeting_)) echo_until_closed(c, nullptr);
                ::close(c);
            });
        }
    });
}

// The accept thread is joined first, so workers_ no longer grows while being joined. Each worker
// ends only when its client closes or after 10 s without bytes.
EchoServer::~EchoServer() {
    stop_.store(true);
    thread_.join();
    for (std::thread& w : workers_) w.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace zelto::test
