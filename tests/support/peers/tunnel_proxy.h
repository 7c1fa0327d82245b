// A tunnelling proxy on 127.0.0.1 for tests of what a client does with bytes that come in
// clear with the proxy's answer: it takes an HTTP CONNECT, a SOCKS4 or a SOCKS5 request (no
// authentication), connects to 127.0.0.1 at the port asked for, answers with success
// followed, in the same write, by the bytes it was given (a box on the path speaking in the
// destination's place), then relays both ways until either side closes or the proxy goes.
// Connections are served one at a time.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zelto::test {

enum class TunnelDialect { Http, Socks4, Socks5 };

class TunnelProxy {
public:
    explicit TunnelProxy(TunnelDialect dialect, std::string behindReply = "");
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    int port() const { return port_; }
    // The socket's proxy type for the dialect (TSOCK_PROXY_HTTP, ...).
    int type() const;
    // Tunnels opened so far.
    int tunnels() const { return tunnels_.load(); }

private:
    void run();
    void serve(int client);
    // The destination port of the request on client; -1 when it is unreadable.
    int read_request(int client);
    std::string reply(int port) const;
    // Reads n bytes into out; false when the client closes, stalls 10 s or the proxy goes.
    bool read_exact(int fd, size_t n, std::string& out);

    TunnelDialect dialect_;
    std::string behind_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> tunnels_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zelto::test
