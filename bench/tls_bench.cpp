// TLS throughput on loopback: 64 MiB from a client to a server over TLS 1.3, both ends in
// this process on one connection kind (TSOCK connect/accept, the library's handshakes).
//   TSOCK::WriteData / TSOCK::ReadData in 1 MiB calls
//   vs  a plain SSL_write / SSL_read loop (the anchor) on a blocking descriptor
// The certificates come from tests/fixtures/make_tls_pki.sh (run at start-up).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tls_layer.h"
#include "tsock.h"

namespace {

// 64 MiB per round, moved in 64 calls of kChunk (1 MiB).
constexpr long kTotal = 64L << 20;
constexpr long kChunk = 1L << 20;

struct Contexts {
    void* server = nullptr;
    void* client = nullptr;
    bool ok = false;
    Contexts() {
        const std::string dir = std::string(ZELTO_BINARY_DIR) + "/tls_pki_bench";
        // Runs the fixture script into a build-tree folder; a nonzero exit leaves ok false and
        // both benchmarks skip.
        const std::string cmd =
            "bash '" + std::string(ZELTO_SOURCE_DIR) + "/tests/fixtures/make_tls_pki.sh' '" + dir + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        std::string key = dir + "/server.key", cert = dir + "/server.pem", ca = dir + "/ca.pem", cadir = dir + "/cadir";
        // ok needs both the server context (key, certificate, CA file and CA folder) and the
        // client context (CA file only).
        ok = Tsock_SSL_CTX_create(&server, true, &key[0], &cert[0], &ca[0], &cadir[0], 0, 0) == 0 &&
             Tsock_SSL_CTX_create(&client, false, nullptr, nullptr, &ca[0], nullptr, 1, 4) == 0;
    }
};

// Built once, on first use, and shared by both benchmarks.
const Contexts& contexts() {
    static const Contexts c;
    return c;
}

// One TLS connection on loopback: a client TSOCK and the server TSOCK that accepted it.
struct Pair {
    TSOCK client, server;
    bool ok = false;
    Pair() {
        // Base port 20000 + pid mod 20000, which falls in 20000..39999 (pid 12345 gives 32345); up
        // to 100 ports are tried until one listens.
        const int port = 20000 + (getpid() % 20000);
        int lfd = -1;
        for (int p = port; lfd < 0 && p < port + 100; ++p) {
            lfd = GetListenSocket("127.0.0.1", p);
            if (lfd >= 0) {
                // The client connects and handshakes on its own thread while this thread accepts
                // and runs ssl_accept, since each handshake waits for the other side.
                std::thread t([&] {
                    if (client.Connect("127.0.0.1", static_cast<unsigned short>(p), 10) == 0)
                        client.ssl_connect(contexts().client);
                });
                server.fd = GetAcceptSocket(lfd);
                ok = server.fd >= 0 && server.ssl_accept(contexts().server) == 0;
                t.join();
            }
        }
        if (lfd >= 0) close(lfd);
        // The pair counts as ready only if the client ended up on TLS and the negotiated protocol
        // is "TLS/1.3".
        ok = ok && client.useSSL && std::string(client.sslInfo->protocol) == "TLS/1.3";
    }
};

// Clears O_NONBLOCK, so the plain SSL calls wait for data or buffer space instead of returning
// early.
void set_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

void BM_TsockReadWrite(benchmark::State& state) {
    if (!contexts().ok) return state.SkipWithError("no TLS contexts");
    Pair pair;
    if (!pair.ok) return state.SkipWithError("no TLS connection");
    std::vector<unsigned char> out(kChunk, 0x5A), in(kChunk);
    for (auto _ : state) {
        // Writer and reader run at once because both ends live in this process; a single thread
        // would stall once the socket buffers fill.
        std::thread writer([&] {
            for (long sent = 0; sent < kTotal; sent += kChunk) pair.client.WriteData(out.data(), kChunk);
        });
        for (long got = 0; got < kTotal; got += kChunk) {
            long len = kChunk;
            if (pair.server.ReadData(in.data(), &len, 1) != 0) state.SkipWithError("read failed");
        }
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_PlainSslReadWrite(benchmark::State& state) {
    if (!contexts().ok) return state.SkipWithError("no TLS contexts");
    Pair pair;
    if (!pair.ok) return state.SkipWithError("no TLS connection");
    set_blocking(pair.client.fd);
    set_blocking(pair.server.fd);
    std::vector<unsigned char> out(kChunk, 0x5A), in(kChunk);
    for (auto _ : state) {
        std::thread writer([&] {
            // The inner loop resends from off until the whole 1 MiB chunk is written, even if
            // SSL_write reports a partial count.
            for (long sent = 0; sent < kTotal; sent += kChunk)
                for (long off = 0; off < kChunk;) {
                    const int n = p_SSL_write(pair.client.ssl, out.data() + off, static_cast<int>(kChunk - off));
                    if (n <= 0) return;
                    off += n;
                }
        });
        // SSL_read returns at most one TLS record (16 KiB at most), so got grows by the amounts
        // actually read until it reaches 64 MiB.
        for (long got = 0; got < kTotal;) {
            const int n = p_SSL_read(pair.server.ssl, in.data(), static_cast<int>(kChunk));
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += n;
        }
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// MinTime(2) runs each benchmark for at least 2 seconds.
BENCHMARK(BM_TsockReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainSslReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
