// The start of real peer programs for the tests: a peer counts as started only when its own
// process listens, so the first connection of a test meets it; and a peer never outlives the
// test program that started it.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "net/socket/tsock_fixture.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/peer_process.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

// The socat echo server of tests/peers/echo.sh on free ports of 127.0.0.1.
std::unique_ptr<PeerProcess> echo_peer(std::string* why) {
    return PeerProcess::launch(
        [](const std::vector<int>& ports) {
            return std::vector<std::string>{"/bin/bash", peer_script("echo.sh"), "127.0.0.1", std::to_string(ports[0])};
        },
        1, "127.0.0.1", why);
}

// A process that exists and is not a zombie.
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(PeerProcess, StartsOnlyWhenThePeerItselfListens) {
    if (find_program("socat").empty()) GTEST_SKIP() << "socat is not installed";
    // Something else answers on the port, and the program never listens: no started peer.
    ScriptedPeer foreign({});
    std::string why;
    auto idle = PeerProcess::start({find_program("sleep"), "5"}, "127.0.0.1", foreign.port(), &why, 1000);
    EXPECT_EQ(idle, nullptr);
    EXPECT_NE(why.find("did not listen"), std::string::npos) << why;

    // A started peer answers the first connection at once, every time.
    for (int i = 0; i < 5; ++i) {
        auto echo = echo_peer(&why);
        ASSERT_NE(echo, nullptr) << why;
        TSOCK s;
        // A generous time-out: the echo's forked handler may start late on a busy machine.
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(echo->port()), 30), 0);
        EXPECT_EQ(echo_round_trip(s, "first\n"), "first\n");
    }
}

// What the crashed program tells of its peer.
struct CrashedProgramsPeer {
    pid_t peer;
    char log[256];
};

// A test program that ends without stopping its peer (it crashed) leaves no peer behind, and
// no peer log (removed before the peer is stopped).
TEST(PeerProcess, APeerDoesNotOutliveItsTestProgram) {
    if (find_program("socat").empty()) GTEST_SKIP() << "socat is not installed";
    int link[2];
    ASSERT_EQ(::pipe(link), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        std::string why;
        auto echo = echo_peer(&why);
        CrashedProgramsPeer said{echo ? echo->pid() : 0, {}};
        if (echo) std::snprintf(said.log, sizeof said.log, "%s", echo->logPath().c_str());
        (void)!::write(link[1], &said, sizeof said);
        ::_exit(0);  // no destructors: the peer is not stopped here
    }
    ::close(link[1]);
    CrashedProgramsPeer said{};
    ASSERT_EQ(::read(link[0], &said, sizeof said), static_cast<ssize_t>(sizeof said));
    ::close(link[0]);
    ::waitpid(program, nullptr, 0);
    const pid_t peer = said.peer;
    ASSERT_GT(peer, 0);
    ASSERT_NE(said.log[0], '\0');
    // The watcher looks once a second and gives the peer two seconds to stop; a busy machine
    // may take much longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool gone = false;
    while (!(gone = !running(peer)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gone) << "the peer is stopped once its test program has ended";
    if (!gone) ::kill(-peer, SIGKILL);
    EXPECT_NE(::access(said.log, F_OK), 0) << said.log << " is left behind";
}

// A peer (and the watcher that stops it) holds none of the test program's descriptors: a
// listening socket the test closes is closed, whether or not it was to be closed on exec.
TEST(PeerProcess, APeerHoldsNoDescriptorOfItsTestProgram) {
    if (find_program("socat").empty()) GTEST_SKIP() << "socat is not installed";
    for (const bool closeOnExec : {true, false}) {
        SCOPED_TRACE(closeOnExec ? "closed on exec" : "inherited on exec");
        const int listener = ::socket(AF_INET, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
        ASSERT_GE(listener, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);

        std::string why;
        auto echo = echo_peer(&why);
        ASSERT_NE(echo, nullptr) << why;
        ::close(listener);

        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(probe, 0);
        const int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        const int err = errno;
        ::close(probe);
        EXPECT_EQ(rc, -1) << "the closed listening socket still accepts: a peer process holds it";
        EXPECT_EQ(err, ECONNREFUSED);
    }
}

}  // namespace
