// A TSOCK whose descriptor is one end of a socket pair, so a test writes what the socket
// reads and reads what it writes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tsock.h"

namespace zelto::test {

struct PairedSock {
    TSOCK s;
    int peer = -1;

    PairedSock() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            s.fd = sv[0];
            peer = sv[1];
        }
    }
    ~PairedSock() {
        if (peer >= 0) ::close(peer);
    }
    PairedSock(const PairedSock&) = delete;
    PairedSock& operator=(const PairedSock&) = delete;

    bool feed(const std::string& b) { return ::send(peer, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    void close_peer() {
        ::close(peer);
        peer = -1;
    }
    std::string take(size_t max = 65536) {
        std::string b(max, '\0');
        const ssize_t n = ::recv(peer, &b[0], max, MSG_DONTWAIT);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
};

// Writes msg and reads the same number of bytes back: what an echo server answered, or a
// text saying which step failed.
inline std::string echo_round_trip(TSOCK& s, const std::string& msg) {
    if (s.WriteData(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<long>(msg.size())) != 0)
        return "write failed";
    std::string back(msg.size(), '\0');
    long len = static_cast<long>(back.size());
    if (s.ReadData(reinterpret_cast<unsigned char*>(&back[0]), &len, 1) != 0) return "read failed";
    return back;
}

}  // namespace zelto::test
