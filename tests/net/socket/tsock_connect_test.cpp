// Connects, settings, addresses, listening sockets, the local-address list and aborts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/tsock_fixture.h"
#include "support/peers/fake_resolver.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"
#include <sys/un.h>

namespace {

using zelto::test::EchoServer;
using zelto::test::FakeResolver;
using zelto::test::echo_round_trip;

// Counts open descriptors by asking fcntl for the descriptor flags of each number from 0 to 1023;
// only an open descriptor answers without -1. Any descriptor numbered 1024 or above is not
// counted.
int fd_count() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}


// Each host gets a fresh TSOCK, so a failed attempt cannot leave state behind for the next case.
// The return code must also be stored in lastCode.
TEST(TsockConnect, ResolvesAndRefusesHosts) {
    FakeResolver dns;
    dns.add("echo.test", {"127.0.0.2"});
    const int before = fd_count();
    {
    // The echo server lives only inside the inner block, so its own descriptors are closed before
    // the final count is compared with the starting one.
    EchoServer echo("127.0.0.2");
    struct Case {
        const char* host;
        int rc;
    };
    const Case cases[] = {
        {"1.2.3.4.", 2},         // four dots: a name, which does not resolve
        {"999.0.0.1", 2},        // dotted but not an address: no socket is made
        {"unknown.test", 2},
        {"", 2},
        {"echo.test", 0},
        {"127.0.0.2", 0},
    };
    for (const Case& c : cases) {
        TSOCK s;
        // Casting the port to unsigned short picks the numeric-port form of Connect, with a
        // connect time-out of 5.
        EXPECT_EQ(s.Connect(c.host, static_cast<unsigned short>(echo.port()), 5), c.rc) << c.host;
        EXPECT_EQ(s.lastCode, c.rc);
        // Only a successful connect is exercised with a round trip. A failed one must leave fd at
        // -1, which the descriptor count at the end backs up.
        if (c.rc == 0)
            EXPECT_EQ(echo_round_trip(s, "ping"), "ping");
        else
            EXPECT_EQ(s.fd, -1);
    }
    }
    // Any socket that a failing connect opened and never closed would make this count higher than
    // the count taken at the start.
    EXPECT_EQ(fd_count(), before) << "no descriptor left behind";
}

TEST(TsockConnect, PortTextAndRefusedConnection) {
    EchoServer echo("127.0.0.2");
    TSOCK s;
    // The port is passed as text here, which selects the overload that parses the port.
    EXPECT_EQ(s.Connect("127.0.0.2", std::to_string(echo.port()).c_str(), 5), 0);
    // If the text were cut to 16 bits, the port plus 65536 would land on the same port. For
    // example, 40000 becomes "105536", whose low 16 bits are 40000 again, and the connect would
    // succeed. The test expects a refusal instead.
    EXPECT_EQ(s.Connect("127.0.0.2", std::to_string(echo.port() + 65536).c_str(), 5), TSOCK_ERR_SOCKET)
        << "a port above 65535 is refused, not cut";
    EXPECT_EQ(s.fd, -1);
    // A negative port text is refused with the same code as an out-of-range one.
    EXPECT_EQ(s.Connect("127.0.0.2", "-1", 5), TSOCK_ERR_SOCKET);
    // A port on which nothing is expected to listen, so the kernel answers the handshake with a
    // reset. That reset surfaces as ECONNREFUSED in lastErrno.
    const int closedPort = zelto::test::free_loopback_port("127.0.0.2");
    EXPECT_EQ(s.Connect("127.0.0.2", static_cast<unsigned short>(closedPort), 5), TSOCK_ERR_CONNECT);
    EXPECT_EQ(s.lastErrno, static_cast<uint64_t>(ECONNREFUSED));
    EXPECT_EQ(s.fd, -1);
}

TEST(TsockConnect, Datagrams) {
    const int rfd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    socklen_t len = sizeof sa;
    // The port is still 0 from the memset, so the kernel picks one. getsockname then reads the
    // chosen port back into sa.
    ASSERT_EQ(bind(rfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(rfd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    TSOCK s;
    // The test expects SetTypeIP(1) to set sockType to 2 and SetTypeIP(0) to set it back to 1. The
    // write below then arrives as a single datagram.
    s.SetTypeIP(1);
    EXPECT_EQ(s.sockType, 2);
    ASSERT_EQ(s.Connect("127.0.0.2", ntohs(sa.sin_port), 5), 0);
    ASSERT_EQ(s.WriteData(reinterpret_cast<const unsigned char*>("datagram"), 8), 0);
    char buf[16] = {};
    // One recv takes the whole 8-byte datagram. The buffer was zero-filled and holds 16 bytes, so
    // the text stays terminated for STREQ.
    EXPECT_EQ(recv(rfd, buf, sizeof buf, 0), 8);
    EXPECT_STREQ(buf, "datagram");
    close(rfd);
    s.SetTypeIP(0);
    EXPECT_EQ(s.sockType, 1);
}

TEST(TsockConnect, TimeOutOnAFullBacklog) {
    int port = 0;
    const int lfd = zelto::test::listen_loopback("127.0.0.3", port, 0);
    ASSERT_GE(lfd, 0);
    // Fill the accept queue: later handshakes stay unanswered.
    std::vector<int> fillers;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
    // The eight non-blocking connects are never accepted, and their results are ignored. They only
    // occupy the listener's queue.
    for (int i = 0; i < 8; ++i) {
        const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(f);
    }
    // The 100 ms pause lets the filler handshakes settle, so the queue is already full when TSOCK
    // tries.
    usleep(100000);
    TSOCK s;
    const auto t0 = std::chrono::steady_clock::now();
    // A 1-second connect time-out. The check against 900 ms below leaves room for timer
    // granularity.
    EXPECT_EQ(s.Connect("127.0.0.3", static_cast<unsigned short>(port), 1), TSOCK_ERR_TIMEOUT);
    EXPECT_EQ(s.fd, -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(s.timeOut, 1) << "a positive connect time-out becomes the socket's";
    // With the socket's own time-out set to 1 second, a connect time-out of 0 must fall back to
    // it.
    s.SetTOut(1);
    // A connect time-out of 0 waits the socket's time-out instead of not waiting at all.
    EXPECT_EQ(s.Connect("127.0.0.3", static_cast<unsigned short>(port), 0), TSOCK_ERR_TIMEOUT);
    // Measured from the same t0, so reaching 1800 ms means the second attempt also waited about a
    // second.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1800));
    for (int f : fillers) close(f);
    close(lfd);
}

TEST(TsockConnect, LocalSocketPath) {
    zelto::test::ScratchDir dir;
    const std::string path = dir / "srv.sock";
    // The permission argument is checked on the socket file itself; masking with 0777 drops the
    // file-type bits from st_mode.
    const int lfd = GetListenUnSocket(path.c_str(), 0600);
    ASSERT_GE(lfd, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TSOCK s;
    // The two-argument Connect takes a filesystem path instead of a host and port.
    ASSERT_EQ(s.Connect(path.c_str(), 5), 0);
    const int c = GetAcceptUnSocket(lfd);
    ASSERT_GE(c, 0);
    ASSERT_EQ(s.WriteData(reinterpret_cast<const unsigned char*>("line\n"), 5), 0);
    char buf[8] = {};
    // The five bytes written arrive whole at the accepted descriptor.
    EXPECT_EQ(read(c, buf, sizeof buf), 5);
    close(c);
    close(lfd);
    // A path the socket address cannot hold whole is refused instead of cut.
    const std::string longPath = "/tmp/" + std::string(120, 'p');
    EXPECT_EQ(s.Connect(longPath.c_str(), 5), TSOCK_ERR_SOCKET);
    EXPECT_EQ(GetListenUnSocket(longPath.c_str(), 0), -1);
    // A stale socket file is replaced; one that is listened on stays its listener's, and any
    // other file stays.
    const int again = GetListenUnSocket(path.c_str(), 0);
    ASSERT_GE(again, 0);
    struct stat listened, after;
    ASSERT_EQ(stat(path.c_str(), &listened), 0);
    // A second listen on a path that is actively listened on must fail. If it wrongly succeeds,
    // its descriptor is closed so it does not leak.
    const int second = GetListenUnSocket(path.c_str(), 0);
    EXPECT_EQ(second, -1);
    if (second >= 0) close(second);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // An unchanged inode shows the live listener's file was neither unlinked nor rebound.
    ASSERT_EQ(after.st_ino, listened.st_ino) << "the listener lost its name";
    TSOCK late;
    // A fresh client still reaches the first listener, `again`, through the path.
    ASSERT_EQ(late.Connect(path.c_str(), 5), 0);
    const int reached = GetAcceptUnSocket(again);
    EXPECT_GE(reached, 0);
    close(reached);
    close(again);
    const std::string plain = dir / "plain.txt";
    std::ofstream(plain) << "keep me";
    // A regular file at the path is refused as a listening name and must keep its contents.
    EXPECT_EQ(GetListenUnSocket(plain.c_str(), 0), -1);
    std::ifstream in(plain);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

// A stale socket file is replaced only from that stale socket: a server that took the path
// over right before this call acts on it (it removed the stale file and listens there now)
// keeps the path, and the call fails. The twin: alone, the stale socket is replaced.
TEST(TsockConnect, AStaleSocketPathIsTakenOnlyFromTheStaleSocket) {
    // Both rounds use the same setup and differ only in whether the parent replaces the stale file
    // while the child is held.
    for (const bool takenOver : {false, true}) {
        SCOPED_TRACE(takenOver ? "another server took the path over" : "alone");
        zelto::test::ScratchDir dir;
        const std::string path = dir / "srv.sock";
        // Listening and then closing at once leaves a socket file with no listener behind it,
        // which is the stale socket.
        const int stale = GetListenUnSocket(path.c_str(), 0);
        ASSERT_GE(stale, 0);
        close(stale);
        // The child's result is the text "listening" or "refused". The parent acts between
        // server.reached() and server.result(), while the child is held at the step the helper
        // sets up.
        zelto::test::SteppedChild server([&](zelto::test::StepGate& gate) {
            zelto::test::faults::hold_before_name_goes("srv.sock", gate.descriptor(), gate.descriptor());
            const int fd = GetListenUnSocket(path.c_str(), 0);
            return std::string(fd >= 0 ? "listening" : "refused");
        });
        ASSERT_TRUE(server.reached());
        int other = -1;
        // The takeover imitates another server: it unlinks the stale file and binds and listens at
        // the same path, so a different socket now owns that name.
        if (takenOver) {
            other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::strcpy(sa.sun_path, path.c_str());
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
            ASSERT_EQ(listen(other, 4), 0);
        }
        // Alone, the held child replaces the stale file. After the takeover it must refuse instead
        // of removing the other server's name.
        EXPECT_EQ(server.result(), takenOver ? "refused" : "listening");
        if (takenOver) {
            TSOCK s;
            // A successful connect shows the path still leads to `other`.
            EXPECT_EQ(s.Connect(path.c_str(), 5), 0) << "the other server lost its path";
            close(other);
        }
    }
}

TEST(TsockConnect, ListenAndAcceptTcp) {
    FakeResolver dns;
    dns.add("listen.test", {"127.0.0.4"});
    const int port = zelto::test::free_loopback_port("127.0.0.4");
    // Port 0 is refused rather than letting the kernel pick a port.
    EXPECT_EQ(GetListenSocket("127.0.0.4", 0), -1);
    // As with Connect, a port above 65535 is not reduced to its low 16 bits.
    EXPECT_EQ(GetListenSocket("127.0.0.4", port + 65536), -1) << "not cut to another port";
    EXPECT_EQ(GetListenSocket("no.such.test", port), -1);
    EXPECT_EQ(GetListenSocket("300.0.0.1", port), -1);
    TSOCK owner;
    // The member form resolves the host through the fake resolver and takes the port as text.
    const int lfd = owner.getListenSocket("listen.test", std::to_string(port).c_str());
    ASSERT_GE(lfd, 0);
    TSOCK client;
    ASSERT_EQ(client.Connect("127.0.0.4", static_cast<unsigned short>(port), 5), 0);
    const int c = owner.getAcceptSocket(lfd);
    ASSERT_GE(c, 0);
    char peerIp[TSOCK_ADDR_SIZE], localIp[TSOCK_ADDR_SIZE];
    int peerPort = 0, localPort = 0;
    // Null pointers skip the outputs that are not needed. The final argument, the error output, is
    // also null here.
    ASSERT_EQ(GetAddressEx(c, nullptr, peerIp, nullptr, &peerPort, localIp, nullptr, &localPort, nullptr), 0);
    EXPECT_STREQ(localIp, "127.0.0.4");
    EXPECT_EQ(localPort, port);
    EXPECT_STREQ(peerIp, "127.0.0.1");
    close(c);
    close(lfd);
}

TEST(TsockConnect, SetProxy) {
    TSOCK s;
    // Type 0 with no earlier proxy succeeds without creating one.
    EXPECT_EQ(s.SetProxy(0, "ignored", 1, "", "", "", 0, 0, ""), 0);
    EXPECT_EQ(s.proxy, nullptr);
    // A valid setting also sets proxyError, which the test expects to be non-null afterwards.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "p.test", 1080, "u", "pw", "a,b", 1, 0, "cmd"), 0);
    ASSERT_NE(s.proxyError, nullptr);
    EXPECT_EQ(s.SetProxy(0, "other", 2, "", "", "", 0, 0, ""), 0);
    EXPECT_EQ(s.proxy->type, TSOCK_PROXY_SOCKS5) << "type 0 keeps the earlier proxy";
    // Types 5 and -1 are out of range, and an empty or null host is refused.
    EXPECT_EQ(s.SetProxy(5, "p.test", 1, "", "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(-1, "p.test", 1, "", "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, "", 1, "", "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, nullptr, 1, "", "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    // Texts longer than their fields are refused whole, and nothing changes.
    const std::string host260(260, 'h'), user128(128, 'u'), excl260(260, 'e');
    EXPECT_EQ(s.SetProxy(1, host260.c_str(), 1, "", "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, "p.test", 1, user128.c_str(), "", "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, "p.test", 1, "", user128.c_str(), "", 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, "p.test", 1, "", "", excl260.c_str(), 0, 0, ""), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.SetProxy(1, "p.test", 1, "", "", "", 0, 0, excl260.c_str()), TSOCK_ERR_PROXY_SETTINGS);
    EXPECT_EQ(s.proxy->type, TSOCK_PROXY_SOCKS5);
    EXPECT_STREQ(s.proxy->user, "u");
    // For the same proxy, empty texts keep the earlier values; the rest is replaced.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, "p.test", 1080, "", nullptr, "", 0, 1, nullptr), 0);
    EXPECT_EQ(s.proxy->type, TSOCK_PROXY_HTTP);
    EXPECT_EQ(s.proxy->loop, 1);
    EXPECT_EQ(s.proxy->remoteDns, 0);
    EXPECT_STREQ(s.proxy->user, "u");
    EXPECT_STREQ(s.proxy->pass, "pw");
    EXPECT_STREQ(s.proxy->exclude, "a,b");
    EXPECT_STREQ(s.proxy->telnetCommand, "cmd");
    // Another proxy (host or port) takes nothing of the one before: its password would go to
    // the new proxy, and its exclude list would let destinations around it.
    const std::string longHost(259, 'h');
    const struct {
        const char* host;
        int port;
    } others[] = {{"q.test", 1080}, {"p.test", 3128}, {longHost.c_str(), 3128}};
    // Each round first restores the full SOCKS5 setting, then changes only the host, only the
    // port, or both. Every text must come out empty.
    for (const auto& o : others) {
        SCOPED_TRACE(o.port);
        ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "p.test", 1080, "u", "pw", "a,b", 1, 0, "cmd"), 0);
        ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, o.host, o.port, "", nullptr, "", 0, 1, nullptr), 0);
        EXPECT_STREQ(s.proxy->host, o.host);
        EXPECT_EQ(s.proxy->port, o.port);
        EXPECT_STREQ(s.proxy->user, "");
        EXPECT_STREQ(s.proxy->pass, "");
        EXPECT_STREQ(s.proxy->exclude, "");
        EXPECT_STREQ(s.proxy->telnetCommand, "");
    }
    // Its own texts are taken as given.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, "r.test", 8080, "v", "pw2", "c", 0, 0, ""), 0);
    EXPECT_STREQ(s.proxy->user, "v");
    EXPECT_STREQ(s.proxy->pass, "pw2");
    EXPECT_STREQ(s.proxy->exclude, "c");
}

TEST(TsockConnect, Addresses) {
    FakeResolver dns;
    // The third argument gives proxy.test an official name. bare.test below has none.
    dns.add("proxy.test", {"127.0.0.9"}, "proxy.official.test");
    dns.add("bare.test", {"127.0.0.8"});
    dns.add_reverse("127.0.0.1", "loop.test");
    EchoServer echo("127.0.0.1");
    TSOCK s;
    ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(echo.port()), 5), 0);
    char ip[TSOCK_ADDR_SIZE], name[TSOCK_NAME_SIZE], lip[TSOCK_ADDR_SIZE], lname[TSOCK_NAME_SIZE];
    int port = -1, lport = -1;

    // With REMOTE_ADDR absent, the peer address comes from the connected descriptor.
    unsetenv("REMOTE_ADDR");
    ASSERT_EQ(s.getAddressEx(s.fd, ip, name, &port, lip, lname, &lport), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_STREQ(name, "loop.test");
    EXPECT_EQ(port, echo.port());
    EXPECT_STREQ(lip, "127.0.0.1");
    EXPECT_GT(lport, 0);

    // The environment value replaces only the address. The name is still looked up from the
    // descriptor.
    setenv("REMOTE_ADDR", "192.0.2.44", 1);
    ASSERT_EQ(s.getAddress(s.fd, ip, name), 0);
    EXPECT_STREQ(ip, "192.0.2.44");
    EXPECT_STREQ(name, "loop.test") << "the name still comes from the descriptor";
    // A value the output cannot hold is not taken.
    setenv("REMOTE_ADDR", std::string(100, '9').c_str(), 1);
    ASSERT_EQ(s.getAddress(s.fd, ip, nullptr), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    // The environment is process-wide, so it is cleared before later tests run.
    unsetenv("REMOTE_ADDR");

    // With a proxy the peer is the proxy host, port 0.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "proxy.test", 1080, "", "", "", 0, 0, ""), 0);
    ASSERT_EQ(s.getAddressEx(s.fd, ip, name, &port, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(ip, "127.0.0.9");
    EXPECT_STREQ(name, "proxy.official.test");
    EXPECT_EQ(port, 0);
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "bare.test", 1080, "", "", "", 0, 0, ""), 0);
    ASSERT_EQ(s.getAddress(s.fd, ip, name), 0);
    EXPECT_STREQ(name, "127.0.0.8") << "no official name: the dotted address";
    // gone.test is not registered with the fake resolver, so the lookup fails. The failure is
    // reported both as the return code and in lastCode.
    ASSERT_EQ(s.SetProxy(TSOCK_PROXY_SOCKS5, "gone.test", 1080, "", "", "", 0, 0, ""), 0);
    EXPECT_EQ(s.getAddress(s.fd, ip, name), TSOCK_ERR_RESOLVE);
    EXPECT_EQ(s.lastCode, TSOCK_ERR_RESOLVE);

    int err = 0;
    // With an invalid descriptor, asking for the peer address fails with the peer code, which is
    // also written to err. Asking only for the local address fails with the local code.
    EXPECT_EQ(GetAddressEx(-1, nullptr, ip, nullptr, nullptr, nullptr, nullptr, nullptr, &err), TSOCK_ERR_PEER_ADDRESS);
    EXPECT_EQ(err, TSOCK_ERR_PEER_ADDRESS);
    EXPECT_EQ(GetAddressEx(-1, nullptr, nullptr, nullptr, nullptr, lip, nullptr, nullptr, &err),
              TSOCK_ERR_LOCAL_ADDRESS);
}

TEST(TsockConnect, LocalAddressList) {
    FakeResolver dns;
    char host[256] = {};
    // Passing one less than the buffer size keeps the zero-filled last byte, so the name is always
    // terminated.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    dns.add(host, {"192.0.2.10"});
    dns.add("alias.test", {"192.0.2.10"});
    dns.add("far.test", {"198.51.100.1"});
    LOCAL_IPS list;
    load_local_ips(&list);
    // Six entries are expected. Only positions 0, 3, 4 and 5 are checked.
    ASSERT_EQ(list.count, 6);
    EXPECT_STREQ(list.name[0], "127.0.0.1");
    EXPECT_STREQ(list.name[3], "ldapi");
    EXPECT_STREQ(list.name[4], host);
    EXPECT_STREQ(list.name[5], "192.0.2.10");
    // Matching ignores case, and a name that resolves to a listed address, as alias.test does,
    // counts as local.
    EXPECT_TRUE(is_local_host(&list, "LOCALHOST"));
    EXPECT_TRUE(is_local_host(&list, "alias.test"));
    EXPECT_FALSE(is_local_host(&list, "far.test"));
    EXPECT_FALSE(is_local_host(&list, "10.0.0.1"));
    EXPECT_FALSE(is_local_host(&list, "unknown.test"));
    EXPECT_FALSE(is_local_host(&list, ""));
    EXPECT_FALSE(is_local_host(&list, nullptr));
    free_local_ips(&list);

    // Many addresses: the list stops at 32 entries, without repeats.
    std::vector<std::string> many = {"192.0.2.10", "192.0.2.10"};
    for (int i = 0; i < 40; ++i) many.push_back("198.18.0." + std::to_string(i));
    dns.add(host, many);
    load_local_ips(&list);
    EXPECT_EQ(list.count, LOCAL_IPS_MAX);
    EXPECT_STREQ(list.name[5], "192.0.2.10");
    EXPECT_STREQ(list.name[6], "198.18.0.0");
}

TEST(TsockConnect, IsIpAndReport) {
    struct Case {
        const char* text;
        bool ip;
    };
    const Case cases[] = {{"1.2.3.4", true},    {"255.255.255.255", true}, {"1.2.3", false},
                          {"1.2.3.4.5", false}, {"a.b.c.d", false},        {"1234.1.1.1", true},
                          {"1.2.3.", false},    {"0000.0000.0000.0", false}, {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(tsock_is_ip(c.text), c.ip) << (c.text ? c.text : "NULL");
    TSOCK s;
    // EReport reads errno at the time of the call, so errno is set right before it. The report
    // combines lastCode with strerror of that errno.
    s.lastCode = 7;
    errno = ETIMEDOUT;
    const std::string r = s.EReport();
    EXPECT_EQ(r, "TSOCK : Error = 7 : " + std::string(strerror(ETIMEDOUT)) + " \r\n");
}

// Abort from another thread: with the descriptor also shut down the read ends at once,
// without it within one wait (three seconds, so that a late abort still comes inside it).
TEST(TsockParallel, AbortEndsABlockedRead) {
    for (bool withShutdown : {true, false}) {
        zelto::test::PairedSock p;
        // With the shutdown, the time-out is 30 s, so an early end can only come from the abort
        // plus shutdown. Without it, the 3-second wait bounds the read.
        p.s.SetTOut(withShutdown ? 30 : 3);
        const int fd = p.s.fd;
        // The 100 ms delay lets the read block before the abort arrives.
        std::thread aborter([&] {
            usleep(100000);
            p.s.Abort();
            if (withShutdown) shutdown(fd, SHUT_RDWR);
        });
        const auto t0 = std::chrono::steady_clock::now();
        unsigned char buf[16];
        long len = sizeof buf;
        EXPECT_EQ(p.s.ReadData(buf, &len, 1), TSOCK_ERR_ABORTED);
        const auto took = std::chrono::steady_clock::now() - t0;
        aborter.join();
        // The bound is half of the 30 s time-out in the first round and twice the 3 s wait in the
        // second.
        EXPECT_LT(took, std::chrono::milliseconds(withShutdown ? 15000 : 6000));
        EXPECT_EQ(p.s.fd, -1) << "the owner's failed read disconnects";
        EXPECT_TRUE(p.s.isAborted());
    }
}

TEST(TsockParallel, AbortIsClearedByTheNextConnect) {
    EchoServer echo("127.0.0.2");
    TSOCK s;
    // Joining before the check ensures the abort flag is already set.
    std::thread other([&] { s.Abort(); });
    other.join();
    EXPECT_TRUE(s.isAborted());
    ASSERT_EQ(s.Connect("127.0.0.2", static_cast<unsigned short>(echo.port()), 5), 0);
    EXPECT_FALSE(s.isAborted());
    EXPECT_EQ(echo_round_trip(s, "after abort"), "after abort");
}

// After GlobalAbort every read, write and connect of every socket gives 35; 0 when so.
int global_abort_failures() {
    // Each failed check sets its own bit, so a nonzero result says which checks failed. Nonzero
    // connect codes are ORed in as well, so any connect failure also makes the result nonzero.
    EchoServer echo("127.0.0.2");
    TSOCK a, w;
    int bad = a.Connect("127.0.0.2", static_cast<unsigned short>(echo.port()), 5) |
              w.Connect("127.0.0.2", static_cast<unsigned short>(echo.port()), 5);
    TSOCK::GlobalAbort();
    if (w.WriteData(reinterpret_cast<const unsigned char*>("x"), 1) != TSOCK_ERR_ABORTED) bad |= 16;
    unsigned char b[4] = {};
    long n = 4;
    if (a.ReadData(b, &n, 0) != TSOCK_ERR_ABORTED) bad |= 1;
    // The aborted read disconnected the socket, so a later write reports "not connected" rather
    // than "aborted".
    if (a.WriteData(b, 4) != TSOCK_ERR_NOT_CONNECTED) bad |= 2;  // the aborted read disconnected
    TSOCK c;
    // A socket created after GlobalAbort is refused as well, and it must open no descriptor.
    if (c.Connect("127.0.0.2", static_cast<unsigned short>(echo.port()), 5) != TSOCK_ERR_ABORTED) bad |= 4;
    if (c.fd != -1 || !TSOCK::isGlobalAborted()) bad |= 8;
    return bad;
}

// The process-wide flag is never cleared, so it is tried in a child process.
TEST(TsockConnect, GlobalAbortStopsEverySocket) {
    // EXPECT_EXIT runs the body in a child process, so the parent's process-wide flag stays clear.
    // Exit code 0 means every check passed.
    EXPECT_EXIT(std::exit(global_abort_failures()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
