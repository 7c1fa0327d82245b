// Reads, peeks, lines, BER elements and writes over the read-ahead queue.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "net/socket/transfer_scope.h"
#include "net/socket/tsock_fixture.h"
#include "support/peers/loopback_peer.h"

namespace {

using zelto::test::PairedSock;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Writes piece to the socket's peer every everyMs until a write fails (the socket went
// away) or limitMs have passed, then closes the peer: a peer that drips (or, with everyMs 0,
// floods) without end, held to a limit so a test of a missing bound ends anyway.
std::thread endless_peer(PairedSock& p, std::string piece, int everyMs, int limitMs = 4000) {
    return std::thread([&p, piece, everyMs, limitMs] {
        const auto start = Clock::now();
        while (ms_since(start) < limitMs && p.feed(piece))
            if (everyMs > 0) usleep(static_cast<useconds_t>(everyMs) * 1000);
        p.close_peer();
    });
}

TEST(TsockIo, ReadDataPartialServesTheQueueWithoutReading) {
    PairedSock p;
    bufchain_add(&p.s.readQueue, "0123456789", 10);
    p.feed("socket bytes");
    unsigned char buf[100];
    long len = 100;
    ASSERT_EQ(p.s.ReadData(buf, &len, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "0123456789");
    EXPECT_EQ(p.s.bytesReceived, 0u) << "nothing read from the socket";
    len = 100;
    ASSERT_EQ(p.s.ReadData(buf, &len, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "socket bytes");
    EXPECT_EQ(p.s.bytesReceived, 12u);
}

TEST(TsockIo, ReadDataExactGathersQueueAndLargeReads) {
    PairedSock p;
    std::string data(3 * 4096 + 77, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    bufchain_add(&p.s.readQueue, data.data(), 5);
    std::thread writer([&] { p.feed(data.substr(5) + "tail"); });
    std::vector<unsigned char> buf(data.size());
    long len = static_cast<long>(buf.size());
    ASSERT_EQ(p.s.ReadData(buf.data(), &len, 1), 0);
    writer.join();
    EXPECT_EQ(len, static_cast<long>(data.size()));
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
    long rest = 4;
    unsigned char tail[4];
    ASSERT_EQ(p.s.ReadData(tail, &rest, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tail), 4), "tail");
}

TEST(TsockIo, ReadDataFailureKeepsWhatWasReadQueued) {
    PairedSock p;
    p.s.SetTOut(1);
    const std::string part(5000, 'q');
    p.feed(part);
    p.close_peer();
    std::vector<unsigned char> buf(9000);
    long len = 9000;
    EXPECT_EQ(p.s.ReadData(buf.data(), &len, 1), TSOCK_ERR_CLOSED);
    EXPECT_EQ(p.s.fd, -1);
    EXPECT_EQ(p.s.readQueue.size, 5000);
    long again = 5000;
    EXPECT_EQ(p.s.ReadData(buf.data(), &again, 1), 0) << "the queue still answers";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 5000), part);
}

TEST(TsockIo, ReadLine) {
    PairedSock p;
    p.feed("abc\r\n" + std::string(300, 'x') + "\n" + std::string("nul\0after\n", 10) + "last");
    char out[4096];
    ASSERT_EQ(p.s.ReadLine(out, 255), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(p.s.ReadLine(out, 255), TSOCK_ERR_TOO_LONG);
    EXPECT_EQ(p.s.fd != -1, true) << "a long line keeps the connection";
    ASSERT_EQ(p.s.ReadLine(out, 4095), 0) << "the long line stayed queued";
    EXPECT_EQ(std::string(out), std::string(300, 'x'));
    ASSERT_EQ(p.s.ReadLine(out, 4095), 0);
    EXPECT_STREQ(out, "nul");
    ASSERT_EQ(p.s.ReadLine(out, 4095), 0);
    EXPECT_STREQ(out, "after");
    p.s.SetTOut(1);
    EXPECT_EQ(p.s.ReadLine(out, 4095), TSOCK_ERR_TIMEOUT) << "no terminator yet";
}

TEST(TsockIo, ReadLineStopsQueueingAnEndlessLine) {
    PairedSock p;
    p.s.SetTOut(5);
    std::thread writer([&] {
        const std::string junk(64 * 1024, 'z');
        for (int i = 0; i < 16 && p.feed(junk); ++i) {
        }
    });
    char out[256];
    EXPECT_EQ(p.s.ReadLine(out, 255), TSOCK_ERR_TOO_LONG);
    EXPECT_LE(p.s.readQueue.size, 255 + 1 + 4096) << "at most one chunk beyond the limit";
    EXPECT_NE(p.s.fd, -1);
    p.s.Disconnect();
    writer.join();
}

// A read whose call's clock has passed ends with the time-out, the connection dropped, even
// when its bytes are already there, queued or waiting on the descriptor: a peer that always
// has more must not hold a call past its clock. Under a clock with time left (the twins) the
// same reads are served.
TEST(TsockIo, AReadAnswersToTheCallsClockWhenItsBytesAreWaiting) {
    enum class Call { ReadData, ReadLine, GetTL };
    struct Row {
        const char* what;
        Call call;
        bool queued;  // the bytes are in the read-ahead queue, else on the descriptor
    } const rows[] = {
        {"ReadData from the queue", Call::ReadData, true},
        {"ReadData from the descriptor", Call::ReadData, false},
        {"ReadLine from the queue", Call::ReadLine, true},
        {"GetTL from the queue", Call::GetTL, true},
    };
    const std::string bytes("\x04\x02ok\n", 5);
    for (const Row& row : rows) {
        for (const bool passed : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (passed ? ", the clock passed" : ", time left"));
            PairedSock p;
            p.s.SetTOut(5);
            if (row.queued)
                bufchain_add(&p.s.readQueue, bytes.data(), static_cast<long>(bytes.size()));
            else
                ASSERT_TRUE(p.feed(bytes));
            const zelto::net::TransferScope scope(p.s, passed ? 0 : 5000);
            int rc;
            if (row.call == Call::ReadData) {
                unsigned char buf[4];
                long len = sizeof buf;
                rc = p.s.ReadData(buf, &len, 1);
            } else if (row.call == Call::ReadLine) {
                char line[16];
                rc = p.s.ReadLine(line, sizeof line - 1);
            } else {
                unsigned char tag = 0;
                long total = 0;
                rc = p.s.GetTL(&tag, &total);
            }
            EXPECT_EQ(rc, passed ? TSOCK_ERR_TIMEOUT : 0);
            EXPECT_EQ(p.s.IsConnected(), !passed);
        }
    }
}

TEST(TsockIo, GetTL) {
    struct Case {
        std::string bytes;
        int rc;
        unsigned char tag;
        long total;
    };
    const Case cases[] = {
        {std::string("\x30\x84\x00\x00\x01\x00", 6), 0, 0x30, 262},
        {std::string("\x02\x01\x05", 3), 0, 0x02, 3},
        {std::string("\x04\x81\xff", 3), 0, 0x04, 258},
        {std::string("\x30\x85", 2), TSOCK_ERR_TOO_LONG, 0, 0},
        {std::string("\x30\x80", 2), TSOCK_ERR_TOO_LONG, 0, 0},  // indefinite: no element to take
    };
    for (const Case& c : cases) {
        PairedSock p;
        p.feed(c.bytes);
        unsigned char tag = 0;
        long total = 0;
        EXPECT_EQ(p.s.GetTL(&tag, &total), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(total, c.total);
        }
        EXPECT_EQ(p.s.readQueue.size, static_cast<long>(c.bytes.size())) << "nothing consumed";
    }
}

TEST(TsockIo, GetTLWaitsForSplitLengthOctets) {
    PairedSock p;
    std::thread writer([&] {
        p.feed(std::string("\x30", 1));
        usleep(20000);
        p.feed(std::string("\x82\x01", 2));
        usleep(20000);
        p.feed(std::string("\x00", 1));
    });
    unsigned char tag = 0;
    long total = 0;
    EXPECT_EQ(p.s.GetTL(&tag, &total), 0);
    writer.join();
    EXPECT_EQ(total, 4 + 256);
}

TEST(TsockIo, PeekData) {
    PairedSock p;
    p.feed("peekable");
    unsigned char buf[32];
    long len = 4;
    ASSERT_EQ(p.s.PeekData(buf, &len, 1, 1000, true), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "peek");
    EXPECT_EQ(p.s.readQueue.size, 4) << "an exact peek asks only for what is missing";
    len = 32;
    ASSERT_EQ(p.s.ReadData(buf, &len, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "peek");

    // Straight from the descriptor: the bytes stay and are not counted.
    const uint64_t before = p.s.bytesReceived;
    len = 32;
    ASSERT_EQ(p.s.PeekData(buf, &len, 0, 1000, false), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "able");
    EXPECT_EQ(p.s.bytesReceived, before);

    // A peek that waits in vain keeps the connection; a read does not.
    len = 32;
    ASSERT_EQ(p.s.ReadData(buf, &len, 0), 0);
    len = 8;
    EXPECT_EQ(p.s.PeekData(buf, &len, 0, 50, false), TSOCK_ERR_TIMEOUT);
    EXPECT_NE(p.s.fd, -1);
    EXPECT_EQ(p.s.PeekData(buf, &len, 0, 1, false), TSOCK_ERR_TIMEOUT) << "1 ms polls without waiting";
    EXPECT_NE(p.s.fd, -1);
    p.s.SetTOut(1);
    len = 8;
    EXPECT_EQ(p.s.ReadData(buf, &len, 0), TSOCK_ERR_TIMEOUT);
    EXPECT_EQ(p.s.fd, -1);
    EXPECT_EQ(p.s.ReadData(buf, &len, 0), TSOCK_ERR_NOT_CONNECTED);
}

// One time-out for the whole call: a peer that drips the bytes of a line or a block that
// never completes cannot keep a read going past it.
TEST(TsockIo, ReadsEndWithinTheTimeOutWhateverThePeerDrips) {
    for (bool line : {true, false}) {
        SCOPED_TRACE(line ? "ReadLine" : "ReadData exact");
        PairedSock p;
        p.s.SetTOut(1);
        // The drip goes on for 30 s unless the read drops the connection; a read ended by the
        // drip's end would take that long, far above the bound a busy machine needs.
        std::thread peer = endless_peer(p, "x", 200, 30000);
        const auto start = Clock::now();
        char out[256];
        unsigned char block[100];
        long len = sizeof block;
        const int rc = line ? p.s.ReadLine(out, 255) : p.s.ReadData(block, &len, 1);
        const long took = ms_since(start);
        EXPECT_EQ(rc, TSOCK_ERR_TIMEOUT);
        EXPECT_LT(took, 10000);
        EXPECT_EQ(p.s.fd, -1) << "a read that timed out drops the connection";
        peer.join();
    }
}

// A queued peek waits until the queue holds the count asked, with or without exact, all of
// it within the call's one time-out; a time-out keeps the connection and loses no byte.
TEST(TsockIo, QueuedPeekWaitsForTheWholeCount) {
    for (int exact : {0, 1}) {
        SCOPED_TRACE(exact);
        {
            PairedSock p;
            p.feed("ab");
            std::thread late([&p] {
                usleep(100000);
                p.feed("cdefg");
            });
            unsigned char buf[16];
            long len = 5;
            ASSERT_EQ(p.s.PeekData(buf, &len, exact, 2000, true), 0);
            late.join();
            ASSERT_EQ(len, 5);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");
            long all = 7;
            ASSERT_EQ(p.s.ReadData(buf, &all, 1), 0) << "the peek consumed nothing";
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "abcdefg");
        }
        {
            PairedSock p;
            std::thread peer = endless_peer(p, "d", 150, 1500);
            unsigned char buf[16];
            long len = 10;
            const auto start = Clock::now();
            EXPECT_EQ(p.s.PeekData(buf, &len, exact, 600, true), TSOCK_ERR_TIMEOUT);
            const long took = ms_since(start);
            EXPECT_GE(took, 550);
            EXPECT_LT(took, 1000) << "one time-out for the whole peek, not one per byte";
            EXPECT_NE(p.s.fd, -1);
            long got = sizeof buf;
            ASSERT_EQ(p.s.ReadData(buf, &got, 0), 0) << "the bytes that came are still there";
            EXPECT_GT(got, 0);
            EXPECT_LT(got, 10);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(got)), std::string(got, 'd'));
            peer.join();
        }
    }
}

TEST(TsockIo, WriteDataCountsAndFailsOnAClosedPeer) {
    PairedSock p;
    const std::string msg = "hello, server";
    ASSERT_EQ(p.s.WriteData(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<long>(msg.size())), 0);
    EXPECT_EQ(p.take(), msg);
    EXPECT_EQ(p.s.bytesSent, msg.size());
    EXPECT_EQ(p.s.bytesWritten, msg.size());
    p.close_peer();
    // The process must survive the broken pipe: the write gives 14 and disconnects.
    EXPECT_EQ(p.s.WriteData(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<long>(msg.size())),
              TSOCK_ERR_SEND);
    EXPECT_EQ(p.s.fd, -1);
    EXPECT_EQ(p.s.lastCode, TSOCK_ERR_SEND);
    EXPECT_EQ(p.s.bytesWritten, msg.size());
    EXPECT_EQ(p.s.WriteData(reinterpret_cast<const unsigned char*>("x"), 1), TSOCK_ERR_NOT_CONNECTED);
}

// The time-out is the longest wait for the peer to take more. A peer that stops taking
// ends a large write with 7 one time-out after it stopped, the connection dropped; a slow
// but steady reader takes a write that lasts several time-outs whole.
TEST(TsockIo, WriteWaitsForAPeerThatTakesAndEndsWithOneThatStops) {
    struct Case {
        const char* name;
        long chunk;     // bytes the peer takes each round; 0 takes nothing
        int everyMs;    // a round's pause
        long size;      // bytes written
        int expected;
    };
    const Case cases[] = {
        {"stalled", 0, 100, 32L << 20, TSOCK_ERR_TIMEOUT},
        {"slow but steady", 16 * 1024, 100, 600 * 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        const int listen_fd = zelto::test::listen_loopback("127.0.0.1", port);
        ASSERT_GE(listen_fd, 0);
        // Small buffers on both sides, so what the peer takes is what the write can add (on
        // loopback they would grow to megabytes).
        const int kBuffer = 16 * 1024;
        ::setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer);
        std::atomic<bool> done{false};
        std::atomic<long> taken{0};
        std::thread peer([&] {
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            std::vector<char> b(static_cast<size_t>(std::max(c.chunk, 1L)));
            // The limit (from the accept, which comes after the data is built) ends a test of a
            // missing bound.
            const auto start = Clock::now();
            while (fd >= 0 && !done && ms_since(start) < 20000) {
                usleep(static_cast<useconds_t>(c.everyMs) * 1000);
                for (long got = 0; got < c.chunk;) {
                    const ssize_t n = ::recv(fd, b.data(), static_cast<size_t>(c.chunk - got), MSG_DONTWAIT);
                    if (n <= 0) break;
                    got += n;
                    taken += n;
                }
            }
            if (fd >= 0) ::close(fd);
        });
        const std::vector<unsigned char> big(static_cast<size_t>(c.size), 'w');
        TSOCK s;
        ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(port), 5), 0);
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
        s.SetTOut(2);
        const auto start = Clock::now();
        EXPECT_EQ(s.WriteData(big.data(), static_cast<long>(big.size())), c.expected);
        const long took = ms_since(start);
        done = true;
        peer.join();
        ::close(listen_fd);
        if (c.expected == 0) {
            EXPECT_EQ(s.bytesWritten, static_cast<uint64_t>(c.size));
            EXPECT_NE(s.fd, -1);
        } else {
            EXPECT_GE(took, 1900) << "one whole time-out without progress";
            EXPECT_LT(took, 6000);
            EXPECT_EQ(s.fd, -1);
            EXPECT_EQ(s.bytesWritten, 0u);
        }
    }
}

TEST(TsockIo, ShutdownDrainsUntilThePeerCloses) {
    PairedSock p;
    p.feed("late bytes");
    std::thread peer([&] {
        char b[64];
        while (::recv(p.peer, b, sizeof b, 0) > 0) {
        }
        p.close_peer();  // the other side saw our end of sending
    });
    p.s.Shutdown();
    peer.join();
    EXPECT_EQ(p.s.fd, -1);
}

// A peer that keeps sending after the close began is cut off: a flood by the drain's byte
// bound (34), a drip by its time, here the socket's time-out of one second (7).
TEST(TsockIo, ShutdownDrainIsBoundedInBytesAndTime) {
    struct Case {
        const char* name;
        std::string piece;
        int everyMs;
        int code;
    };
    const Case cases[] = {
        {"flood", std::string(4096, 'f'), 0, TSOCK_ERR_TOO_LONG},
        {"drip", "d", 100, TSOCK_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedSock p;
        p.s.SetTOut(1);
        // Sending for 30 s unless the close ends first: far above the bound below.
        std::thread peer = endless_peer(p, c.piece, c.everyMs, 30000);
        const auto start = Clock::now();
        p.s.Shutdown();
        EXPECT_LT(ms_since(start), 10000);
        EXPECT_EQ(p.s.fd, -1);
        EXPECT_EQ(p.s.lastCode, c.code);
        peer.join();
    }
}

}  // namespace
