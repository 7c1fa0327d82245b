// Receiving on loopback TCP: TSOCK::ReadData of 10 MiB and TSOCK::ReadLine over 100,000
// lines, each beside its anchor, a plain recv loop with the same 4096-byte chunks (for the
// lines also splitting at LF and copying each line out). A server thread sends the payload
// on every connection and closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tsock.h"

namespace {

// Receive size of the plain anchors, the same as the chunk named in the socket benchmarks'
// description.
constexpr size_t kChunk = 4096;
// 10 × 1024 × 1024 = 10,485,760 bytes per connection.
constexpr long kDataBytes = 10L * 1024 * 1024;
constexpr int kLines = 100000;

// Sends payload to every connection it accepts on 127.0.0.1, until destroyed.
class Sender {
public:
    explicit Sender(std::string payload) : payload_(std::move(payload)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        socklen_t len = sizeof sa;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listen_, 16);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // The 50 ms poll timeout lets the thread see stop_ within about 50 ms even when no client
        // connects. Connections are served one at a time: the full payload, then close.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listen_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = GetAcceptSocket(listen_);
                if (c < 0) continue;
                size_t off = 0;
                while (off < payload_.size()) {
                    const ssize_t n = ::send(c, payload_.data() + off, payload_.size() - off, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    off += static_cast<size_t>(n);
                }
                ::close(c);
            }
        });
    }
    // stop_ is set before join so the polling loop exits; a send already in progress finishes
    // first.
    ~Sender() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    unsigned short port() const { return static_cast<unsigned short>(port_); }

private:
    std::string payload_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int plain_connect(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

std::string lines_payload() {
    std::string s;
    char line[96];
    for (int i = 0; i < kLines; ++i) {
        // Each line ends in CRLF, and i * 37 fills an 8-wide field, for example i = 3 gives "
        // 111".
        std::snprintf(line, sizeof line, "-rw-r--r-- 1 user group %8d Dec 14 12:00 message-%06d.tbz\r\n", i * 37, i);
        s += line;
    }
    return s;
}

void BM_TSOCK_ReadData(benchmark::State& state) {
    // Each round opens a new connection and receives all 10 MiB of 'd' bytes into buf.
    Sender sender(std::string(static_cast<size_t>(kDataBytes), 'd'));
    std::string buf(static_cast<size_t>(kDataBytes), '\0');
    for (auto _ : state) {
        TSOCK s;
        if (s.Connect("127.0.0.1", sender.port(), 10) != 0) state.SkipWithError("connect");
        long len = kDataBytes;
        if (s.ReadData(reinterpret_cast<unsigned char*>(&buf[0]), &len, 1) != 0) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDataBytes);
}

void BM_plain_recv(benchmark::State& state) {
    Sender sender(std::string(static_cast<size_t>(kDataBytes), 'd'));
    std::string buf(static_cast<size_t>(kDataBytes), '\0');
    for (auto _ : state) {
        const int fd = plain_connect(sender.port());
        long got = 0;
        while (got < kDataBytes) {
            // Asks for min(4096, bytes left); with 100 bytes left, the last recv asks for 100.
            const ssize_t n = ::recv(fd, &buf[static_cast<size_t>(got)],
                                     std::min<size_t>(kChunk, static_cast<size_t>(kDataBytes - got)), 0);
            if (n <= 0) break;
            got += n;
        }
        ::close(fd);
        if (got != kDataBytes) state.SkipWithError("short");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kDataBytes);
}

void BM_TSOCK_ReadLine(benchmark::State& state) {
    Sender sender(lines_payload());
    char line[4096];
    for (auto _ : state) {
        TSOCK s;
        if (s.Connect("127.0.0.1", sender.port(), 10) != 0) state.SkipWithError("connect");
        // Reads exactly kLines lines per connection; one byte of line is kept back for the
        // terminator.
        for (int i = 0; i < kLines; ++i)
            if (s.ReadLine(line, sizeof line - 1) != 0) state.SkipWithError("line");
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}

// The anchor splits 4096-byte receives at LF, copies each line out and drops CR and LF.
void BM_plain_recv_lines(benchmark::State& state) {
    Sender sender(lines_payload());
    char line[4096];
    // Holds bytes after the last LF of earlier receives, so a line split across two recv calls is
    // joined.
    std::string pending;
    char chunk[kChunk];
    for (auto _ : state) {
        const int fd = plain_connect(sender.port());
        int lines = 0;
        pending.clear();
        // Stops at kLines lines, or earlier when recv reports close or error, which the count
        // check below catches.
        while (lines < kLines) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (const char* nl; (nl = static_cast<const char*>(
                                      std::memchr(pending.data() + start, '\n', pending.size() - start)));) {
                // The line runs from start up to, but not including, the LF.
                size_t len = static_cast<size_t>(nl - pending.data()) - start;
                std::memcpy(line, pending.data() + start, len);
                while (len > 0 && line[len - 1] == '\r') --len;
                line[len] = '\0';
                start = static_cast<size_t>(nl - pending.data()) + 1;
                ++lines;
            }
            // Removes the consumed lines and keeps any partial line at the front for the next
            // receive.
            pending.erase(0, start);
        }
        ::close(fd);
        if (lines != kLines) state.SkipWithError("short");
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
}

}  // namespace

// Wall time in milliseconds, since the sending thread's work is part of each round.
BENCHMARK(BM_TSOCK_ReadData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_recv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TSOCK_ReadLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_recv_lines)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
