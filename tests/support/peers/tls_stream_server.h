// A TLS 1.3 server on OpenSSL in the test process, on a free loopback port: it accepts one
// connection, makes the handshake with the fixture's server certificate, waits for the
// client's first bytes (its request), then sends a number of key updates (each a record without application bytes) and then its data; a negative
// number floods key updates until the client goes or the lifetime ends. It reads until the
// client closes. For tests of what the socket does with records that carry no data.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zelto::test {

class TlsStreamServer {
public:
    struct Script {
        long keyUpdates = 0;  // key updates before the data; below 0 without end
        std::string data;
        int lifetimeMs = 10000;
    };
    explicit TlsStreamServer(Script script);
    ~TlsStreamServer();
    TlsStreamServer(const TlsStreamServer&) = delete;
    TlsStreamServer& operator=(const TlsStreamServer&) = delete;

    int port() const { return port_; }
    // Key updates sent so far, and whether the handshake was made.
    long key_updates() const { return updates_.load(); }
    bool handshaken() const { return handshaken_.load(); }

private:
    void run(Script script);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<long> updates_{0};
    std::atomic<bool> handshaken_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zelto::test
