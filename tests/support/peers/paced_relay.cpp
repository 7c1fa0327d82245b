/*
 * Relays one client to a server port on a single thread. The thread waits for a client, connects
 * to the server and then works in 10 ms slices. Client bytes go to the server at once, and server
 * bytes wait in pending until the pacing settings let them through. The test thread changes those
 * settings through set(), rate() and hold_client() under mu_, and the relay thread copies them
 * once per slice. The loop ends on stop_, at end_, on a failed send to the client, or when both
 * directions are finished.
 */
#include "support/peers/paced_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/peers/loopback_peer.h"
#include "support/peers/started_thread.h"

namespace zelto::test {

namespace {

using Clock = std::chrono::steady_clock;

// This also bounds how late a stop or the end of the lifetime is noticed.
constexpr int kSliceMs = 10;  // how often the relay looks at its settings and its clock

}  // namespace

// The lifetime counts from construction, so the wait for a client uses it up too.
PacedRelay::PacedRelay(int serverPort, int lifetimeMs) : end_(Clock::now() + std::chrono::milliseconds(lifetimeMs)) {
    listen_fd_ = listen_loopback("127.0.0.1", port_);
    thread_ = started_thread([this, serverPort] { run(serverPort); });
}

PacedRelay::~PacedRelay() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // stop_ is set under mu_ because the relay thread reads it in stopped().
        stop_ = true;
    }
    thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void PacedRelay::set(long budget, int dripMs) {
    std::lock_guard<std::mutex> lock(mu_);
    budget_ = budget;
    drip_ms_ = dripMs;
    // Every pacing call other than rate() turns a slow link off.
    rate_ = 0;
}

void PacedRelay::rate(long bytesPerSecond) {
    set(-1, 0);
    std::lock_guard<std::mutex> lock(mu_);
    rate_ = bytesPerSecond;
}

void PacedRelay::hold_client(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_client_ = on;
}

void PacedRelay::run(int serverPort) {
    if (listen_fd_ < 0) return;
    auto stopped = [this] {
        std::lock_guard<std::mutex> lock(mu_);
        return stop_ || Clock::now() >= end_;
    };
    int client = -1;
    while (client < 0 && !stopped()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) > 0) client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    // If the server cannot be reached, the client's first bytes or its close end the client side.
    // The client then sees end of stream at once.
    const int server = connect_loopback(serverPort);
    std::string pending;  // the server's bytes not yet passed on
    bool clientOpen = true, serverOpen = server >= 0, clientShut = false;
    auto lastDrip = Clock::now();
    // A slow link's allowance (a token bucket that holds at most a tenth of a second's
    // bytes, so an idle link does not save up a burst).
    double tokens = 0;
    auto lastFill = Clock::now();
    char buf[16384];
    while (!stopped()) {
        long budget, rate;
        int dripMs;
        bool holdClient;
        {
            std::lock_guard<std::mutex> lock(mu_);
            budget = budget_;
            dripMs = drip_ms_;
            holdClient = hold_client_;
            rate = rate_;
        }
        const auto now = Clock::now();
        // With rate 1000, a 10 ms slice adds 10 tokens, capped at 100. With rate 0 the tokens stay
        // at 0.
        tokens = std::min(tokens + std::chrono::duration<double>(now - lastFill).count() * static_cast<double>(rate),
                          static_cast<double>(rate) / 10);
        lastFill = now;
        // poll ignores a descriptor of -1, so a held or closed side is not read. A held client's
        // bytes stay in the kernel buffers.
        pollfd p[2] = {{clientOpen && !holdClient ? client : -1, POLLIN, 0}, {serverOpen ? server : -1, POLLIN, 0}};
        ::poll(p, 2, kSliceMs);
        if (p[0].revents) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(server, buf, static_cast<size_t>(n))) {
                clientOpen = false;
                // The client's end reaches the server as a half-close.
                if (server >= 0) ::shutdown(server, SHUT_WR);
            }
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0)
                serverOpen = false;
            else
                pending.append(buf, static_cast<size_t>(n));
        }
        // What of the pending bytes may go on now.
        size_t k = pending.size();
        // When dripping, at most one byte goes out per slice, and only once dripMs have passed
        // since the last sending, so drip(100) gives about one byte every 100 ms.
        if (dripMs > 0) k = std::min<size_t>(k, Clock::now() - lastDrip >= std::chrono::milliseconds(dripMs) ? 1 : 0);
        // A budget of 0 holds everything, and -1 leaves k unchanged.
        if (budget >= 0) k = std::min(k, static_cast<size_t>(budget));
        // Fractional tokens are cut off, so 10.7 allows 10 bytes.
        if (rate > 0) k = std::min(k, tokens > 0 ? static_cast<size_t>(tokens) : size_t{0});
        if (k > 0) {
            if (!send_all(client, pending.data(), k)) break;
            pending.erase(0, k);
            // Only a slow link spends its allowance: bytes passed at full speed before it
            // started leave no debt.
            if (rate > 0) tokens -= static_cast<double>(k);
            lastDrip = Clock::now();
            std::lock_guard<std::mutex> lock(mu_);
            // The shared budget counts down, for example from 5 to 2 after 3 bytes. The values -1
            // and 0 are left as they are.
            if (budget_ > 0) budget_ -= static_cast<long>(std::min<size_t>(k, static_cast<size_t>(budget_)));
        }
        // Once the server has ended and every pending byte has gone on, the client gets end of
        // stream.
        if (!serverOpen && pending.empty() && !clientShut) {
            ::shutdown(client, SHUT_WR);
            clientShut = true;
        }
        // Without this, the relay runs on until stop or the end of its lifetime.
        if (!clientOpen && clientShut) break;
    }
    ::close(client);
    if (server >= 0) ::close(server);
}

}  // namespace zelto::test
