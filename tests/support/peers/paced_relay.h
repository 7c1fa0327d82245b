// A TCP relay on loopback between one client and a server port, for tests of peers that hold
// back their bytes below a protocol (a TLS peer that stalls in the middle of a record, say):
// what the client sends goes on to the server at once; what the server sends goes on at
// once, one byte at a time, up to a count, or not at all, as the test sets it. Both
// connections are closed when the relay's lifetime ends, so a call without a bound of its
// own ends anyway (and its test fails instead of hanging).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace zelto::test {

class PacedRelay {
public:
    explicit PacedRelay(int serverPort, int lifetimeMs = 6000);
    ~PacedRelay();
    PacedRelay(const PacedRelay&) = delete;
    PacedRelay& operator=(const PacedRelay&) = delete;

    int port() const { return port_; }

    // How the server's bytes go on from now: all at once (as at the start), none, one every
    // ms milliseconds, n more and then none, or steadily at bytesPerSecond (a slow link).
    void pass() { set(-1, 0); }
    void hold() { set(0, 0); }
    void drip(int ms) { set(-1, ms); }
    void pass_then_hold(long n) { set(n, 0); }
    void rate(long bytesPerSecond);
    // While held, nothing is read from the client, so what it sends fills the buffers.
    void hold_client(bool on);

private:
    void set(long budget, int dripMs);
    void run(int serverPort);

    int listen_fd_ = -1;
    int port_ = 0;
    std::chrono::steady_clock::time_point end_;
    std::mutex mu_;
    long budget_ = -1;  // bytes of the server that may still go on; -1 without limit
    int drip_ms_ = 0;
    long rate_ = 0;  // bytes a second of a slow link; 0 without
    bool hold_client_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zelto::test
