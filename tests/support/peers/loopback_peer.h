// In-process peers on loopback for the socket tests: a scripted peer that plays one
// connection step by step (what it expects, what it sends, pauses, bytes dripped or sent
// without end), and an echo server that counts the connections it accepts.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::test {

// A listening TCP socket on ip with a free port; -1 on failure. port receives the port.
int listen_loopback(const char* ip, int& port, int backlog = 16);
// A blocking TCP connection to 127.0.0.1 at port; -1 on failure.
int connect_loopback(int port);
// Sends all n bytes (no SIGPIPE); false once the other side is gone.
bool send_all(int fd, const char* p, size_t n);

struct PeerStep {
    enum Kind { Expect, Send, Pause, Echo, Close, Drip } kind;
    size_t count = 0;    // Expect: bytes to read; Drip: how many times
    std::string bytes;   // Send, Drip
    int ms = 0;          // Pause; Drip: the pause before each sending
};
// Pauses (also those of Drip) end early once the other side has closed.
inline PeerStep expect(size_t n) { return {PeerStep::Expect, n, {}, 0}; }
inline PeerStep send(std::string b) { return {PeerStep::Send, 0, std::move(b), 0}; }
inline PeerStep pause(int ms) { return {PeerStep::Pause, 0, {}, ms}; }
// Sends back everything that arrives until the other side closes.
inline PeerStep echo() { return {PeerStep::Echo, 0, {}, 0}; }
inline PeerStep close_now() { return {PeerStep::Close, 0, {}, 0}; }
// Sends bytes times times, pausing ms before each, until the other side goes away: a peer
// that drips its reply (ms above 0) or floods without end (ms 0, many times).
inline PeerStep drip(std::string b, int ms, size_t times) { return {PeerStep::Drip, times, std::move(b), ms}; }

// The path of a local (AF_UNIX) socket for ScriptedPeer to listen on.
struct LocalPath {
    std::string path;
};

// Accepts one connection and plays the steps on it; then reads until the other side closes.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<PeerStep> steps, const char* ip = "127.0.0.1");
    // The same on a local socket at path (an old file there is replaced).
    ScriptedPeer(std::vector<PeerStep> steps, const LocalPath& path);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // Waits for the script to end and returns every byte received.
    std::string received();

private:
    void run(std::vector<PeerStep> steps);
    int listen_fd_ = -1;
    int port_ = 0;
    std::string got_;
    std::thread thread_;
};

// Echoes every connection on ip until destroyed; counts the accepted connections.
class EchoServer {
public:
    explicit EchoServer(const char* ip = "127.0.0.2", std::string greeting = "");
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::string greeting_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

}  // namespace zelto::test
