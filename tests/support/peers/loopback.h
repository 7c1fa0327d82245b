// A connected TCP pair on 127.0.0.1 (a free port chosen by the system), for tests that need
// real socket addresses at both ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelto::test {

// Listening socket on 127.0.0.1 with a system-chosen port; -1 on failure.
inline int listen_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

class LoopbackPair {
public:
    LoopbackPair() {
        int port = 0;
        const int lfd = listen_loopback(&port);
        if (lfd < 0) return;
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (client_ >= 0 && connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            server_ = accept(lfd, nullptr, nullptr);
        close(lfd);
    }
    ~LoopbackPair() {
        if (client_ >= 0) close(client_);
        if (server_ >= 0) close(server_);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool ok() const { return client_ >= 0 && server_ >= 0; }
    int client() const { return client_; }
    int server() const { return server_; }

private:
    int client_ = -1;
    int server_ = -1;
};

}  // namespace zelto::test
