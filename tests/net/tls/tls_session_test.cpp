// TLS sessions of TSOCK against `openssl s_server` and `s_client` on loopback: data both
// ways, the connection information, the peer name checks, time bound and abort of the
// handshake, and how the end of a session is reported to reads.
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <chrono>
#include <mutex>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/tls/tls_loader.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/paced_relay.h"
#include "support/peers/peer_process.h"
#include "support/peers/tls_fixture.h"
#include "support/peers/tls_peer.h"
#include "tls_layer.h"
#include "tsock.h"

namespace {

using zelto::test::OpensslClient;
using zelto::test::PeerProcess;
using zelto::test::tls_pki;

// `openssl s_server` on a free loopback port answering every line reversed (-rev, which
// never reads its standard input) with the fixture certificate <name>.pem.
std::unique_ptr<PeerProcess> tls_server(const std::string& name, std::vector<std::string> args = {}) {
    const int port = zelto::test::free_loopback_port();
    std::vector<std::string> argv = {zelto::test::find_program("openssl"),
                                     "s_server",
                                     "-accept",
                                     "127.0.0.1:" + std::to_string(port),
                                     "-cert",
                                     tls_pki(name + ".pem"),
                                     "-key",
                                     tls_pki(name + ".key"),
                                     "-rev",
                                     "-quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    auto peer = PeerProcess::start(argv, "127.0.0.1", port, &why);
    EXPECT_NE(peer, nullptr) << why;
    return peer;
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ctx {
    void* p = nullptr;
    ~Ctx() { Tsock_SSL_CTX_free(p); }
};

// A client context trusting the fixture CA (verify on) or trusting nothing (verify off).
int client_context(Ctx& c, bool verify) {
    std::string ca = tls_pki("ca.pem");
    return Tsock_SSL_CTX_create(&c.p, false, nullptr, nullptr, verify ? &ca[0] : nullptr, nullptr, verify, 4);
}

// A server context with the fixture's server certificate, CA file and CA folder.
int server_context(Ctx& c, int verify) {
    std::string key = tls_pki("server.key"), cert = tls_pki("server.pem"), ca = tls_pki("ca.pem"),
                dir = tls_pki("cadir");
    return Tsock_SSL_CTX_create(&c.p, true, &key[0], &cert[0], &ca[0], &dir[0], verify, 4);
}

// A client socket with a TLS session to the s_server on port.
void connect_tls(TSOCK& s, int port, Ctx& ctx, bool verify) {
    ASSERT_EQ(client_context(ctx, verify), 0);
    ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(port), 10), 0);
    ASSERT_EQ(s.ssl_connect(ctx.p), 0) << (s.sslError ? s.sslError : "");
}

std::vector<std::pair<int, std::string>> g_log;
void capture(int priority, const char* line) { g_log.emplace_back(priority, line); }

std::string read_line(TSOCK& s) {
    char line[256] = "";
    return s.ReadLine(line, sizeof line - 1) == 0 ? line : "<read failed>";
}

TEST(TlsSession, ClientExchangesDataAndReportsThePeer) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        auto server = tls_server("server", {version});
        ASSERT_NE(server, nullptr);
        Ctx ctx;
        TSOCK s;
        ASSERT_NO_FATAL_FAILURE(connect_tls(s, server->port(), ctx, true));
        EXPECT_TRUE(s.useSSL);
        const unsigned char hello[] = "hello TLS\n";
        ASSERT_EQ(s.WriteData(hello, sizeof hello - 1), 0);
        EXPECT_EQ(read_line(s), "SLT olleh");

        ASSERT_NE(s.sslInfo, nullptr);
        const SSL_CONNECT_INFO& info = *s.sslInfo;
        EXPECT_STREQ(info.protocol, std::strcmp(version, "-tls1_2") == 0 ? "TLS/1.2" : "TLS/1.3");
        ASSERT_NE(info.cipher, nullptr);
        EXPECT_STREQ(info.peerSubject, "C=KZ;O=Org;CN=localhost");
        ASSERT_EQ(info.peerSerialLen, 2);
        EXPECT_EQ(info.peerSerial[0], 0x10);
        EXPECT_EQ(info.peerSerial[1], 0x01);
        const auto der = read_file(tls_pki("server.der"));
        ASSERT_EQ(info.peerCertLen, static_cast<long>(der.size()));
        EXPECT_EQ(std::memcmp(info.peerCert, der.data(), der.size()), 0);
        EXPECT_EQ(info.ownSubject, nullptr);  // no client certificate
        EXPECT_EQ(info.ownCertLen, 0);

        // A subject longer than the caller's buffer is cut with "...".
        char cut[12];
        ASSERT_EQ(ssl_get_side_info(1, s.ssl, cut, sizeof cut, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_STREQ(cut, "/C=KZ/O=...");
        EXPECT_EQ(ssl_get_side_info(0, s.ssl, cut, sizeof cut, nullptr, nullptr, nullptr, nullptr), 1);
        s.ssl_free();
        EXPECT_FALSE(s.useSSL);
        EXPECT_EQ(s.ssl, nullptr);
        EXPECT_EQ(s.sslInfo, nullptr);
    }
}

TEST(TlsSession, PeerNameChecks) {
    struct Case {
        const char* cert;
        const char* host;  // nullptr: no name check
        bool verify;
        int rc;
    } cases[] = {
        {"server", "localhost", true, 0},  {"server", "127.0.0.1", true, 0}, {"server", "other.invalid", true, 48},
        {"server", "127.0.0.2", true, 48}, {"nosan", "localhost", true, 48}, {"nosan", nullptr, true, 0},
        {"other", "localhost", true, 48},  // another CA
        {"other", nullptr, false, 0},      // nothing checked without verify
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + (c.host ? c.host : "-"));
        auto server = tls_server(c.cert);
        ASSERT_NE(server, nullptr);
        const int port = server->port();
        Ctx ctx;
        ASSERT_EQ(client_context(ctx, c.verify), 0);
        TSOCK s;
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(port), 10), 0);
        testing::internal::CaptureStdout();
        zelto::tls::SetLogSink(capture);
        g_log.clear();
        EXPECT_EQ(tsock_ssl_connect_host(&s, ctx.p, c.host), c.rc);
        zelto::tls::SetLogSink(nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.lastCode, c.rc);
        EXPECT_EQ(s.useSSL, c.rc == 0);
        if (c.rc == 0) continue;
        // The refusal is reported on standard output and in the system log.
        EXPECT_EQ(out.rfind("ssl_connect : code = ", 0), 0u) << out;
        EXPECT_NE(out.find("certificate verify failed"), std::string::npos) << out;
        ASSERT_FALSE(g_log.empty());
        EXPECT_EQ(g_log[0].first, LOG_ALERT);
        EXPECT_EQ(g_log[0].second.rfind("ssl_connect: ", 0), 0u);
        EXPECT_NE(s.sslError, nullptr);
    }
}

// A TCP listener on loopback that never answers: the kernel completes the connection.
struct SilentPeer {
    int port = 0;
    int fd = zelto::test::listen_loopback("127.0.0.1", port);
    ~SilentPeer() {
        if (fd >= 0) close(fd);
    }
};

TEST(TlsSession, SilentPeerTimesOutAndAbortEndsTheWait) {
    SilentPeer peer;
    ASSERT_GE(peer.fd, 0);
    Ctx ctx;
    ASSERT_EQ(client_context(ctx, false), 0);
    {
        TSOCK s;
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(peer.port), 5), 0);
        s.SetTOut(1);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.ssl_connect(ctx.p), 48);
        testing::internal::GetCapturedStdout();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(s.useSSL);
    }
    {
        TSOCK s;
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(peer.port), 5), 0);
        s.SetTOut(30);
        std::thread stopper([&s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            s.Abort();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.ssl_connect(ctx.p), 35);
        stopper.join();
        // Well before the time-out of 30 s, however late a busy machine runs the stopper.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    // The server side has the same bound, against a client that connects and sends nothing.
    int port = 0;
    const int listen_fd = zelto::test::listen_loopback("127.0.0.1", port);
    ASSERT_GE(listen_fd, 0);
    TSOCK quiet;
    ASSERT_EQ(quiet.Connect("127.0.0.1", static_cast<unsigned short>(port), 5), 0);
    Ctx server_ctx;
    ASSERT_EQ(server_context(server_ctx, 0), 0);
    TSOCK accepted;
    accepted.fd = GetAcceptSocket(listen_fd);
    close(listen_fd);
    accepted.SetTOut(1);
    EXPECT_EQ(accepted.ssl_accept(server_ctx.p), 49);
}

// A server socket of this library on loopback with its peer s_client.
struct AcceptedSession {
    int listen_fd;
    int port;
    TSOCK sock;
    AcceptedSession() : port(0) { listen_fd = zelto::test::listen_loopback("127.0.0.1", port); }
    ~AcceptedSession() {
        if (listen_fd >= 0) close(listen_fd);
    }
    void accept_one() { sock.fd = GetAcceptSocket(listen_fd); }
};

TEST(TlsSession, ServerAcceptsClientWithCaFileAndCaDir) {
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        AcceptedSession session;
        ASSERT_GE(session.listen_fd, 0);
        Ctx ctx;
        ASSERT_EQ(server_context(ctx, verify), 0);
        OpensslClient client(session.port,
                             {"-CAfile", tls_pki("ca.pem"), "-cert", tls_pki("client.pem"), "-key", tls_pki("client.key")});
        ASSERT_TRUE(client.started());
        session.accept_one();
        ASSERT_GE(session.sock.fd, 0);
        session.sock.SetTOut(10);
        ASSERT_EQ(session.sock.ssl_accept(ctx.p), 0) << (session.sock.sslError ? session.sock.sslError : "");
        client.send("from the client\n");
        EXPECT_EQ(read_line(session.sock), "from the client");
        const unsigned char reply[] = "from the server\n";
        EXPECT_EQ(session.sock.WriteData(reply, sizeof reply - 1), 0);
        ASSERT_NE(session.sock.sslInfo, nullptr);
        EXPECT_STREQ(session.sock.sslInfo->ownSubject, "C=KZ;O=Org;CN=localhost");
        // The client's certificate is asked for only when the context verifies.
        if (verify)
            EXPECT_STREQ(session.sock.sslInfo->peerSubject, "C=KZ;O=Org;CN=Client");
        else
            EXPECT_EQ(session.sock.sslInfo->peerSubject, nullptr);
        session.sock.Disconnect();
        ASSERT_TRUE(client.wait_exit(60000));
        EXPECT_NE(client.output().find("from the server"), std::string::npos) << client.output();
    }
}

TEST(TlsSession, ServerRefusesAClientOfAnotherCa) {
    AcceptedSession session;
    Ctx ctx;
    ASSERT_EQ(server_context(ctx, 1), 0);
    OpensslClient client(session.port, {"-cert", tls_pki("other.pem"), "-key", tls_pki("other.key")});
    ASSERT_TRUE(client.started());
    session.accept_one();
    session.sock.SetTOut(10);
    EXPECT_EQ(session.sock.ssl_accept(ctx.p), 49);
    EXPECT_EQ(session.sock.lastErrno, 1u);  // SSL_get_error's protocol error
    ASSERT_NE(session.sock.sslError, nullptr);
    EXPECT_NE(std::string(session.sock.sslError).find("certificate"), std::string::npos) << session.sock.sslError;
}

// Plain talk ends where TLS begins: a side that read bytes ahead in clear behind the line that
// ended plain talk (here "go") refuses the handshake, the client with 48 and the server with
// 49, and sends nothing of it. The twins without those bytes start TLS and exchange a line.
TEST(TlsSession, BytesReadAheadInClearRefuseTheHandshake) {
    for (bool serverSide : {false, true}) {
        for (bool extra : {false, true}) {
            SCOPED_TRACE(std::string(serverSide ? "server" : "client") + (extra ? ", bytes behind the line" : ""));
            AcceptedSession session;
            ASSERT_GE(session.listen_fd, 0);
            TSOCK client;
            client.SetTOut(10);
            ASSERT_EQ(client.Connect("127.0.0.1", static_cast<unsigned short>(session.port), 10), 0);
            session.accept_one();
            session.sock.SetTOut(10);
            Ctx clientCtx, serverCtx;
            ASSERT_EQ(client_context(clientCtx, true), 0);
            ASSERT_EQ(server_context(serverCtx, 0), 0);
            TSOCK& reader = serverSide ? session.sock : client;
            TSOCK& writer = serverSide ? client : session.sock;
            const auto handshake = [&](TSOCK& s) {
                return &s == &client ? client.ssl_connect(clientCtx.p) : session.sock.ssl_accept(serverCtx.p);
            };
            const std::string said = extra ? "go\nforged answer\n" : "go\n";
            ASSERT_EQ(writer.WriteData(reinterpret_cast<const unsigned char*>(said.data()), static_cast<long>(said.size())), 0);
            ASSERT_EQ(read_line(reader), "go");
            if (extra) {
                EXPECT_EQ(handshake(reader), serverSide ? 49 : 48);
                EXPECT_FALSE(reader.useSSL);
                unsigned char b = 0;
                long one = 1;
                EXPECT_EQ(writer.PeekData(&b, &one, 0, 1, false), TSOCK_ERR_TIMEOUT) << "the refused side sent something";
                continue;
            }
            int writerRc = -1;
            std::thread other([&] { writerRc = handshake(writer); });
            EXPECT_EQ(handshake(reader), 0) << (reader.sslError ? reader.sslError : "");
            other.join();
            ASSERT_EQ(writerRc, 0);
            const unsigned char line[] = "over TLS\n";
            ASSERT_EQ(writer.WriteData(line, sizeof line - 1), 0);
            EXPECT_EQ(read_line(reader), "over TLS");
        }
    }
}

TEST(TlsSession, MemoryContextReportsAnyPeerCertificate) {
    AcceptedSession session;
    Ctx ctx;
    auto cert = read_file(tls_pki("server.der")), key = read_file(tls_pki("server.key.der"));
    ASSERT_EQ(Tsock_SSL_CTX_create_mem_ex(&ctx.p, true, 5, 6, key.data(), static_cast<int>(key.size()), cert.data(),
                                          static_cast<int>(cert.size())),
              0);
    OpensslClient client(session.port, {"-cert", tls_pki("other.pem"), "-key", tls_pki("other.key")});
    ASSERT_TRUE(client.started());
    session.accept_one();
    session.sock.SetTOut(10);
    ASSERT_EQ(session.sock.ssl_accept(ctx.p), 0) << session.sock.sslError;
    ASSERT_NE(session.sock.sslInfo, nullptr);
    EXPECT_STREQ(session.sock.sslInfo->peerSubject, "C=KZ;O=Other;CN=localhost");
    EXPECT_GT(session.sock.sslInfo->peerCertLen, 0);
}

TEST(TlsSession, WritingToAGonePeerFailsWithoutSigpipe) {
    signal(SIGPIPE, SIG_DFL);  // as in a program that never changed it
    auto server = tls_server("server");
    ASSERT_NE(server, nullptr);
    Ctx ctx;
    TSOCK s;
    ASSERT_NO_FATAL_FAILURE(connect_tls(s, server->port(), ctx, false));
    server.reset();
    const unsigned char data[] = "data\n";
    int rc = 0;
    // The first writes may still go into the socket's buffer; the peer's reset ends them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rc == 0 && std::chrono::steady_clock::now() < deadline) {
        rc = s.WriteData(data, 5);
        if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(rc, 0);
    s.Disconnect();  // the TLS close goes to a gone peer too
}

TEST(TlsSession, EndOfSessionCodes) {
    // A peer that dies closes without a TLS close: 8. A peer that ends the session: 47.
    auto server = tls_server("server");
    ASSERT_NE(server, nullptr);
    Ctx ctx;
    TSOCK s;
    ASSERT_NO_FATAL_FAILURE(connect_tls(s, server->port(), ctx, false));
    const unsigned char ping[] = "ping\n";
    ASSERT_EQ(s.WriteData(ping, 4 + 1), 0);
    EXPECT_EQ(read_line(s), "gnip");
    server.reset();  // the server dies without a TLS close
    unsigned char buf[16];
    long len = sizeof buf;
    EXPECT_EQ(s.ReadData(buf, &len, 0), 8);

    AcceptedSession session;
    Ctx server_ctx;
    ASSERT_EQ(server_context(server_ctx, 0), 0);
    TSOCK client;
    std::thread connector([&] {
        client.Connect("127.0.0.1", static_cast<unsigned short>(session.port), 10);
        client.ssl_connect(ctx.p);
    });
    session.accept_one();
    session.sock.SetTOut(10);
    EXPECT_EQ(session.sock.ssl_accept(server_ctx.p), 0);
    connector.join();
    ASSERT_TRUE(client.useSSL);
    session.sock.Disconnect();  // sends the TLS close first
    len = sizeof buf;
    EXPECT_EQ(client.ReadData(buf, &len, 0), 47);
}

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// However a TLS peer holds back its bytes after the handshake (nothing at all, a record one
// byte at a time, half a record and then nothing), every read of the socket ends with 7
// within its time-out: the bytes are waited for by the socket's loops, not inside the TLS
// library. A read drops the connection, a peek keeps it. The relay passes the bytes of an
// `s_server -rev` (TLS 1.2, so nothing follows the handshake unasked) as each case says.
TEST(TlsSession, ReadsEndWithinTheTimeOutWhateverThePeerHoldsBack) {
    auto server = tls_server("server", {"-tls1_2"});
    ASSERT_NE(server, nullptr);
    enum class Peer { Silent, Dripping, HalfRecord };
    enum class Call { ReadData, ReadLine, QueuedPeek, Shutdown };
    for (Peer peer : {Peer::Silent, Peer::Dripping, Peer::HalfRecord}) {
        for (Call call : {Call::ReadData, Call::ReadLine, Call::QueuedPeek, Call::Shutdown}) {
            SCOPED_TRACE(testing::Message() << "peer " << static_cast<int>(peer) << ", call " << static_cast<int>(call));
            // A minute's lifetime: the handshake through it may be slow on a busy machine.
            zelto::test::PacedRelay relay(server->port(), 60000);
            Ctx ctx;
            TSOCK s;
            ASSERT_NO_FATAL_FAILURE(connect_tls(s, relay.port(), ctx, false));
            s.SetTOut(1);
            if (peer == Peer::Silent) relay.hold();
            if (peer == Peer::Dripping) relay.drip(300);
            if (peer == Peer::HalfRecord) relay.pass_then_hold(10);  // the reply's record is over 30 bytes
            if (peer != Peer::Silent) {
                ASSERT_EQ(s.WriteData(reinterpret_cast<const unsigned char*>("hello\n"), 6), 0);
            }
            const auto start = Clock::now();
            unsigned char buf[64];
            long len = 6;
            char line[64];
            int rc = -1;
            switch (call) {
            case Call::ReadData: rc = s.ReadData(buf, &len, 0); break;
            case Call::ReadLine: rc = s.ReadLine(line, sizeof line - 1); break;
            case Call::QueuedPeek: rc = s.PeekData(buf, &len, 1, 0, true); break;
            case Call::Shutdown:
                s.Shutdown();
                rc = s.lastCode;
                break;
            }
            const long took = ms_since(start);
            EXPECT_EQ(rc, TSOCK_ERR_TIMEOUT);
            EXPECT_GE(took, 900);
            // Far below the relay's lifetime, which would end a call without a bound; a busy
            // machine wakes late.
            EXPECT_LT(took, 10000);
            EXPECT_EQ(s.fd != -1, call == Call::QueuedPeek);
        }
    }
}

// A TLS write to a peer that stops reading ends with 7 within the socket's time-out and drops
// the connection: the rest of the message must not follow later as the start of another.
TEST(TlsSession, WriteEndsWithinTheTimeOutWhenThePeerStopsReading) {
    auto server = tls_server("server", {"-tls1_2"});
    ASSERT_NE(server, nullptr);
    zelto::test::PacedRelay relay(server->port(), 60000);
    Ctx ctx;
    TSOCK s;
    ASSERT_NO_FATAL_FAILURE(connect_tls(s, relay.port(), ctx, false));
    s.SetTOut(1);
    relay.hold_client(true);
    const std::vector<unsigned char> big(16 << 20, 'w');
    const auto start = Clock::now();
    EXPECT_EQ(s.WriteData(big.data(), static_cast<long>(big.size())), TSOCK_ERR_TIMEOUT);
    const long took = ms_since(start);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 10000);  // far below the relay's lifetime of a minute
    EXPECT_EQ(s.fd, -1);
}

// Calls Abort on a socket when the test has not said done within a time: a call that would
// never end without it ends with 35, and its test fails instead of hanging.
class AbortAfter {
public:
    AbortAfter(TSOCK& s, int ms)
        : thread_([this, &s, ms] {
              std::unique_lock<std::mutex> lock(mu_);
              if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) s.Abort();
          }) {}
    ~AbortAfter() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

long thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// An exact peek of bytes that came in two TLS records: the queued peek gathers both records
// by reads into the queue; a peek on the connection sees one record at a time, so it ends at
// its time-out with 7 and keeps the connection. Neither spins while it waits.
TEST(TlsSession, ExactPeekOverTwoRecords) {
    AcceptedSession session;
    ASSERT_GE(session.listen_fd, 0);
    Ctx server_ctx, ctx;
    ASSERT_EQ(server_context(server_ctx, 0), 0);
    ASSERT_EQ(client_context(ctx, false), 0);
    struct Joined {
        std::thread t;
        ~Joined() { t.join(); }
    };
    // Set once the server has sent both records (or given up): on loopback they are then in
    // the client's receive buffer.
    std::promise<void> sent;
    std::future<void> bothSent = sent.get_future();
    Joined server{std::thread([&] {
        session.accept_one();
        session.sock.SetTOut(10);
        if (session.sock.ssl_accept(server_ctx.p) != 0) {
            sent.set_value();
            return;
        }
        session.sock.WriteData(reinterpret_cast<const unsigned char*>("hello\n"), 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        session.sock.WriteData(reinterpret_cast<const unsigned char*>("world\n"), 6);
        sent.set_value();
        unsigned char b[16];
        long n = sizeof b;
        session.sock.ReadData(b, &n, 0);  // until the client goes
    })};
    TSOCK client;
    ASSERT_EQ(client.Connect("127.0.0.1", static_cast<unsigned short>(session.port), 10), 0);
    ASSERT_EQ(client.ssl_connect(ctx.p), 0);
    ASSERT_EQ(bothSent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    {
        // A peek that never ended would be stopped here; the bounds below are far from it
        // and from the peek's own time-out, for a busy machine's late wake-ups.
        AbortAfter watchdog(client, 30000);
        unsigned char buf[16] = {};
        long len = 12;
        const long cpu = thread_cpu_ms();
        const auto start = Clock::now();
        EXPECT_EQ(client.PeekData(buf, &len, 1, 1000, false), TSOCK_ERR_TIMEOUT);
        const long took = ms_since(start);
        EXPECT_GE(took, 900);
        EXPECT_LT(took, 10000);
        EXPECT_LT(thread_cpu_ms() - cpu, 300) << "the peek waited without spinning";
        EXPECT_NE(client.fd, -1);

        len = 12;
        ASSERT_EQ(client.PeekData(buf, &len, 1, 20000, true), 0);
        ASSERT_EQ(len, 12);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 12), "hello\nworld\n");
        long all = 12;
        ASSERT_EQ(client.ReadData(buf, &all, 1), 0) << "the queued peek consumed nothing";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 12), "hello\nworld\n");
    }
}

}  // namespace
