// The server node store against the test message server on loopback, each beside its anchor:
//  - TSVNodes::List of 10,000 listing lines (protected command, lines parsed into nodes)
//    against a plain TSOCK::ReadLine loop over the same lines from a thread that sends them;
//  - a 64 MiB node read with TSVNodes (RETR, SEND, ReadBlock in 1 MiB blocks) against raw
//    receives of the same file served by socat.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "listing_line.h"
#include "msgserver/msgserver.h"
#include "support/peers/peer_process.h"
#include "support/env/standin_env.h"
#include "testpki/testpki.h"
#include "crt_verify.h"
#include "tsock.h"
#include "tsvnodes.h"

namespace {

// Number of listing lines after the first one; the ReadLine anchor expects kEntries + 1 non-empty
// lines per round.
constexpr int kEntries = 10000;
// 64 << 20 = 67,108,864 bytes, which is exactly 64 blocks of kBlock.
constexpr size_t kBigNode = 64ul << 20;
constexpr size_t kBlock = 1ul << 20;
// The same DN goes into the server's user table and into the client's Connect, so both sides agree
// on who alice is.
constexpr const char* kAliceDn = "C=KZ;O=Zelto Test;CN=alice";

// Returns a writable char* to a copy of s for the APIs that take char*. Each copy is kept for the
// whole run and never freed, so every pointer handed out stays valid. Each string lives behind its
// own unique_ptr, so vector growth moves the pointers but never the characters.
char* c(const std::string& s) {
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.push_back(std::make_unique<std::string>(s));
    return &(*keep.back())[0];
}

// The listing the server sends: its first line, the lines and the closing empty line.
std::vector<std::string> listing_lines() {
    // The first line reads "+10000 entries" for kEntries = 10,000.
    std::vector<std::string> lines = {"+" + std::to_string(kEntries) + " entries"};
    for (int i = 0; i < kEntries; ++i) {
        VNode n{};
        std::string name = "message-" + std::to_string(i) + ".zip";
        // name is declared inside the loop, so it outlives the VNode2Str call that reads it.
        n.name = &name[0];
        n.owner = c("alice");
        n.group = c("users");
        // Octal mode in st_mode form: a regular file (0100000) with owner read and write (0600).
        n.mode = 0100600;
        n.nlink = 1;
        // Size and mtime differ on every line, for example i = 2 gives size 1002 and mtime
        // 1700000074, so no two formatted lines are alike.
        n.size = 1000 + static_cast<uint64_t>(i);
        n.mtime = 1700000000 + static_cast<uint64_t>(i) * 37;
        char out[LISTING_LINE_SIZE] = "";
        VNode2Str(&n, out, 1);
        lines.push_back(out);
    }
    return lines;
}

// The test PKI, the server and a logged-in client, made once.
struct World {
    zelto::test::TempDir dir;
    std::unique_ptr<zelto::msgserver::MsgServer> server;
    TSVNodes client;
    // Built by the member initializer before the constructor body runs; both listing benchmarks
    // share it.
    std::vector<std::string> lines = listing_lines();
    std::string error;

    World() {
        // A private IPC namespace: the host-wide certificate cache may hold another PKI's
        // certificates under the serials this test PKI gives out.
        if (unshare(CLONE_NEWIPC) != 0) {
            error = "unshare(CLONE_NEWIPC) needs root";
            return;
        }
        const std::string pki = dir.path() + "/containers", folders = dir.path() + "/folders";
        mkdir(pki.c_str(), 0700);
        mkdir(folders.c_str(), 0700);
        zelto::testpki::TestPki p(pki);
        zelto::testpki::Bytes ca;
        zelto::testpki::UserCerts certs;
        for (const char* name : {"srv", "alice"}) {
            zelto::testpki::UserSpec spec;
            spec.container = name;
            // Short-circuit mints the CA only while ca is still empty, that is on the "srv" pass;
            // the "alice" pass only runs MintUser. A nonzero return from either call aborts with
            // the PKI's message.
            if ((ca.empty() && p.MintCA(zelto::testpki::CaSpec{}, &ca)) || p.MintUser(spec, &certs)) {
                error = p.lastError();
                return;
            }
        }
        // The server's key is verified at login, which takes the CA that issued it.
        if (cert_vrf->SetCA(ca.data(), ca.size()) != 0) {
            error = "the verifier refused the CA";
            return;
        }
        zelto::msgserver::Config cfg;
        cfg.root = folders;
        cfg.server = {"srv", "C=KZ;O=Zelto Test;CN=srv"};
        cfg.users = {{"alice", kAliceDn}};
        server = std::make_unique<zelto::msgserver::MsgServer>(cfg);
        if (server->Start()) {
            error = server->error();
            return;
        }
        // Byte i is (i * 131) >> 7 cut to a char, for example i = 1 gives 1 and i = 2 gives 2; the
        // file is filled before any client connects.
        std::vector<char> big(kBigNode);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 >> 7);
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // before OpenNode can read the file.
        std::ofstream(server->folder("alice", "dwn") + "/big.bin", std::ios::binary).write(big.data(), big.size());
        client.SetStore(c("ldap://"), 0, 3600);
        char out[SVN_MAX_REPLY + 1];
        // The port goes in as a decimal string made by c(); the reply text lands in out.
        int rc = client.Connect(c("127.0.0.1"), c(std::to_string(server->port())), c("alice"), c(kAliceDn), 60, 3600,
                                out, 0, c(""), 0, c(""), c(""), c(""));
        // ChangeDir runs only after a successful login; either nonzero code becomes the error that
        // makes every benchmark skip.
        if (rc == 0) rc = client.ChangeDir(c("dwn"));
        if (rc) error = "login: " + std::to_string(rc);
    }
    std::string bigPath() const { return server->folder("alice", "dwn") + "/big.bin"; }
};

// A function-local static: the PKI, server and login are set up on the first benchmark that calls
// it and are then shared by all four.
World& world() {
    static World w;
    return w;
}

void BM_TSVNodes_List(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // Done with timing paused so only List is measured; each round installs the prepared lines
        // as the server's reply to "LIST V".
        w.server->faults([&](zelto::msgserver::Faults& f) { f.listing["LIST V"] = w.lines; });
        state.ResumeTiming();
        // Both a zero return and exactly kEntries parsed nodes are required, so a short listing
        // cannot pass as a fast one.
        if (w.client.List(1) != 0 || w.client.count != kEntries) return state.SkipWithError("listing failed");
    }
    // The parsed nodes are released once, after the last round.
    w.client.ListFree();
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Sends the listing's bytes on one connection each time a byte arrives.
class LineSender {
public:
    // The payload is each line plus CRLF, then one more CRLF as the closing empty line.
    explicit LineSender(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) payload_ += l + "\r\n";
        payload_ += "\r\n";
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // With the port left at 0 the kernel picks a free one, and getsockname reads it back.
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Accepts one connection only. Each byte received triggers one full payload, and the loop
        // ends when recv stops returning a byte, that is when the client closes.
        thread_ = std::thread([this] {
            const int fd = accept(listen_, nullptr, nullptr);
            char b;
            while (recv(fd, &b, 1, 0) == 1)
                for (size_t off = 0; off < payload_.size();) {
                    const ssize_t n = send(fd, payload_.data() + off, payload_.size() - off, MSG_NOSIGNAL);
                    // The break leaves only the send loop; the thread goes back to waiting for the
                    // next request byte.
                    if (n <= 0) break;
                    off += static_cast<size_t>(n);
                }
            close(fd);
        });
    }
    // join returns only after the client side has closed, which is why the TSOCK lives in an inner
    // scope that ends before this destructor runs.
    ~LineSender() {
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }

private:
    std::string payload_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_plain_ReadLine_loop(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    LineSender sender(w.lines);
    {
        TSOCK s;
        if (s.Connect("127.0.0.1", static_cast<unsigned short>(sender.port()), 10))
            return state.SkipWithError("connect failed");
        // One byte more than ReadLine is allowed to fill, leaving room for the terminator.
        std::vector<char> line(SVN_MAX_REPLY + 1);
        const unsigned char ask = '?';
        for (auto _ : state) {
            // One request byte makes the thread send the whole listing once.
            s.WriteData(&ask, 1);
            int n = 0;
            while (s.ReadLine(line.data(), SVN_MAX_REPLY) == 0 && line[0]) ++n;
            if (n != kEntries + 1) return state.SkipWithError("lines lost");
        }
        s.Disconnect();
    }
    // Counts kEntries items per round, as BM_TSVNodes_List does, so the two rows can be compared.
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_TSVNodes_Read64MiB(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    std::vector<unsigned char> block(kBlock);
    for (auto _ : state) {
        unsigned long size = 0;
        // The reported size must be exactly 64 MiB, or the read loop below would read a different
        // number of blocks.
        if (w.client.OpenNode(c("big.bin"), &size, VN_OPEN_READ) || size != kBigNode)
            return state.SkipWithError("open failed");
        // done goes 0, 1 MiB, … 63 MiB: 64 ReadBlock calls of 1 MiB each, which cover the file
        // exactly because its size is a multiple of kBlock.
        for (size_t done = 0; done < size; done += kBlock)
            if (w.client.ReadBlock(block.data(), kBlock)) return state.SkipWithError("read failed");
        w.client.CloseNode();
        benchmark::DoNotOptimize(block.data());
    }
    // Bytes per round equal the file size, the same as in BM_socat_raw_64MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigNode));
}

void BM_socat_raw_64MiB(benchmark::State& state) {
    World& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const std::string socat = zelto::test::find_program("socat");
    if (socat.empty()) return state.SkipWithError("socat is not installed");
    const int port = zelto::test::free_loopback_port();
    std::string why;
    // socat gets 1 MiB transfer blocks, and with fork every accepted connection opens the file
    // anew and streams all of it. On failure, why holds the reason used for the skip.
    auto peer = zelto::test::PeerProcess::start(
        {socat, "-b", std::to_string(kBlock), "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
         "OPEN:" + w.bigPath() + ",rdonly"},
        "127.0.0.1", port, &why);
    if (!peer) return state.SkipWithError(why.c_str());
    std::vector<unsigned char> block(kBlock);
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) return state.SkipWithError("connect failed");
        size_t got = 0;
        // Receives until socat closes the connection (recv returns 0), summing the bytes; the
        // total must be the whole file.
        for (ssize_t n; (n = recv(fd, block.data(), block.size(), 0)) > 0;) got += static_cast<size_t>(n);
        close(fd);
        if (got != kBigNode) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigNode));
}

}  // namespace

// Wall time is reported because part of the work runs in the server, the sender thread or socat,
// outside this thread's CPU time.
BENCHMARK(BM_TSVNodes_List)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_ReadLine_loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TSVNodes_Read64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_socat_raw_64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
