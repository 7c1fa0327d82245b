/*
 * Runs a proxy on one thread: run() accepts a connection, serve() reads the dialect's request
 * through read_request(), connects to that loopback port, sends reply() and the given bytes in one
 * write, then relays until a side closes. Every read polls in slices of kSliceMs, so stop_, set by
 * the destructor, ends the thread within about a slice. serve() blocks until its tunnel ends, so a
 * second client waits in the listen queue.
 */
#include "support/peers/tunnel_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/peers/loopback_peer.h"
#include "support/peers/started_thread.h"
#include "tsock.h"

namespace zelto::test {

namespace {

constexpr int kSliceMs = 100;      // how often the proxy looks at its stop flag
constexpr int kStallMs = 10000;    // a client that sends nothing this long is dropped
constexpr size_t kHeadMax = 4096;  // the most an HTTP request head may take

// High byte first: port 1080 gives 0x04 then 0x38, and port_of reads them back as 1080.
std::string port_octets(int port) { return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)}; }

int port_of(const std::string& two) {
    return (static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]);
}

}  // namespace

TunnelProxy::TunnelProxy(TunnelDialect dialect, std::string behindReply)
    : dialect_(dialect), behind_(std::move(behindReply)) {
    listenFd_ = listen_loopback("127.0.0.1", port_);
    if (listenFd_ >= 0) thread_ = started_thread([this] { run(); });
}

TunnelProxy::~TunnelProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

int TunnelProxy::type() const {
    switch (dialect_) {
        case TunnelDialect::Http: return TSOCK_PROXY_HTTP;
        case TunnelDialect::Socks4: return TSOCK_PROXY_SOCKS4;
        case TunnelDialect::Socks5: return TSOCK_PROXY_SOCKS5;
    }
    return TSOCK_PROXY_NONE;
}

void TunnelProxy::run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
        ::close(client);
    }
}

bool TunnelProxy::read_exact(int fd, size_t n, std::string& out) {
    // idle grows by one slice per empty poll, so 100 quiet polls of 100 ms reach kStallMs and drop
    // the client; any received byte resets it.
    int idle = 0;
    char buf[512];
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kSliceMs);
        if (stop_) return false;
        if (r <= 0) {
            if ((idle += kSliceMs) >= kStallMs) return false;
            continue;
        }
        idle = 0;
        const ssize_t k = ::recv(fd, buf, std::min(n, sizeof buf), 0);
        if (k <= 0) return false;
        out.append(buf, static_cast<size_t>(k));
        n -= static_cast<size_t>(k);
    }
    return true;
}

int TunnelProxy::read_request(int client) {
    std::string in;
    // Reads up to and with the next NUL (a SOCKS4 user or host name).
    const auto through_nul = [&] {
        for (;;) {
            if (in.size() > kHeadMax || !read_exact(client, 1, in)) return false;
            if (in.back() == '\0') return true;
        }
    };
    switch (dialect_) {
        case TunnelDialect::Http: {
            // The head is read one byte at a time so that no bytes the client sends after it,
            // meant for the tunnel, are taken here; past kHeadMax the request fails.
            while (in.size() < 4 || in.compare(in.size() - 4, 4, "\r\n\r\n") != 0)
                if (in.size() > kHeadMax || !read_exact(client, 1, in)) return -1;
            // "CONNECT host:port HTTP/1.1"
            const size_t end = in.find(' ', 8);
            const size_t colon = in.rfind(':', end);
            if (in.compare(0, 8, "CONNECT ") != 0 || end == std::string::npos || colon == std::string::npos) return -1;
            return std::atoi(in.substr(colon + 1, end - colon - 1).c_str());
        }
        case TunnelDialect::Socks4: {
            // VN CD DSTPORT DSTIP USERID NUL, and the host name with NUL after an address 0.0.0.x.
            if (!read_exact(client, 8, in) || !through_nul()) return -1;
            // A destination address of three zero octets and a nonzero last one marks a host name
            // after the user id.
            const bool named = in[4] == 0 && in[5] == 0 && in[6] == 0 && in[7] != 0;
            if (named && !through_nul()) return -1;
            return port_of(in.substr(2, 2));
        }
        case TunnelDialect::Socks5: {
            // The greeting with its methods, answered "no authentication"; then the request.
            if (!read_exact(client, 2, in) || !read_exact(client, static_cast<unsigned char>(in[1]), in)) return -1;
            if (!send_all(client, "\x05\x00", 2)) return -1;
            in.clear();
            if (!read_exact(client, 4, in)) return -1;
            size_t address = 0;
            // in[3] is the address type: 4 octets, 16 octets, or a length octet then a name; a
            // 9-byte name makes the next read 11 bytes, name and port. Any other type leaves 0 and
            // fails.
            if (in[3] == 1) address = 4;
            if (in[3] == 4) address = 16;
            if (in[3] == 3) {
                if (!read_exact(client, 1, in)) return -1;
                address = static_cast<unsigned char>(in[4]);
            }
            if (address == 0 || !read_exact(client, address + 2, in)) return -1;
            // The port is always the last two bytes read.
            return port_of(in.substr(in.size() - 2));
        }
    }
    return -1;
}

std::string TunnelProxy::reply(int port) const {
    switch (dialect_) {
        case TunnelDialect::Http: return "HTTP/1.1 200 Connection established\r\n\r\n";
        case TunnelDialect::Socks4: return std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
        case TunnelDialect::Socks5: return std::string("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) + port_octets(port);
    }
    return {};
}

void TunnelProxy::serve(int client) {
    const int port = read_request(client);
    // 0 or -1 ends the connection without an answer; run() closes it.
    if (port <= 0) return;
    const int server = connect_loopback(port);
    if (server < 0) return;
    // Counted only once the destination accepted the connection.
    ++tunnels_;
    const std::string answer = reply(port) + behind_;
    bool open = send_all(client, answer.data(), answer.size());
    char buf[16384];
    while (open && !stop_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, kSliceMs) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (!p[i].revents) continue;
            const int from = p[i].fd, to = p[1 - i].fd;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            // A closed side (recv returns 0), a receive error or a failed send ends the relay in
            // both directions.
            open = n > 0 && send_all(to, buf, static_cast<size_t>(n));
        }
    }
    ::close(server);
}

}  // namespace zelto::test
