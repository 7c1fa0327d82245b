// A TLS 1.3 server that floods key updates (records without application bytes) after the
// handshake: reads, line reads and peeks end with 7 within the time-out plus a margin, since
// such records bring no progress; the honest twin, whose data follows a short run of key
// updates (which, bringing no progress either, must all come within one time-out), is read
// whole by each of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/peers/tls_stream_server.h"
#include "tls_layer.h"
#include "tsock.h"

namespace {

using zelto::test::TlsStreamServer;
using Clock = std::chrono::steady_clock;

struct Ctx {
    void* p = nullptr;
    ~Ctx() { Tsock_SSL_CTX_free(p); }
};

constexpr long kHonestUpdates = 20;

enum class Call { ReadData, ReadLine, QueuedPeek, Peek };

const char* name(Call c) {
    switch (c) {
    case Call::ReadData: return "ReadData";
    case Call::ReadLine: return "ReadLine";
    case Call::QueuedPeek: return "queued PeekData";
    case Call::Peek: return "PeekData on the connection";
    }
    return "";
}

// One call for the six bytes "hello\n"; its code, and what it gave in text.
int call(TSOCK& s, Call c, std::string& text) {
    unsigned char buf[64] = {};
    long len = 6;
    int rc = -1;
    switch (c) {
    case Call::ReadData: rc = s.ReadData(buf, &len, 1); break;
    case Call::ReadLine: {
        char line[64] = "";
        rc = s.ReadLine(line, sizeof line - 1);
        text = line;
        return rc;
    }
    case Call::QueuedPeek: rc = s.PeekData(buf, &len, 1, 0, true); break;
    case Call::Peek: rc = s.PeekData(buf, &len, 0, 1000 * s.timeOut, false); break;
    }
    text.assign(reinterpret_cast<char*>(buf), rc == 0 ? static_cast<size_t>(len) : 0);
    return rc;
}

TEST(TlsRecordFlood, KeyUpdatesBringNoProgressAndTheHonestTwinIsRead) {
    for (Call c : {Call::ReadData, Call::ReadLine, Call::QueuedPeek, Call::Peek}) {
        for (bool flood : {true, false}) {
            SCOPED_TRACE(testing::Message() << name(c) << (flood ? ", flood" : ", honest"));
            TlsStreamServer server({flood ? -1 : kHonestUpdates, "hello\n", 20000});
            Ctx ctx;
            ASSERT_EQ(Tsock_SSL_CTX_create(&ctx.p, false, nullptr, nullptr, nullptr, nullptr, 0, 4), 0);
            TSOCK s;
            ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(server.port()), 10), 0);
            ASSERT_EQ(s.ssl_connect(ctx.p), 0) << (s.sslError ? s.sslError : "");
            s.SetTOut(flood ? 1 : 2);
            ASSERT_EQ(s.WriteData(reinterpret_cast<const unsigned char*>("go"), 2), 0);
            std::string text;
            const auto start = Clock::now();
            const int rc = call(s, c, text);
            const long took = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            if (!flood) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(text, c == Call::ReadLine ? "hello" : "hello\n");
                EXPECT_EQ(server.key_updates(), kHonestUpdates);
                continue;
            }
            EXPECT_EQ(rc, TSOCK_ERR_TIMEOUT);
            EXPECT_GT(server.key_updates(), 0);
            EXPECT_LT(took, 10000) << "the time-out plus a margin (the flood lasts 20 s)";
            const bool peek = c == Call::QueuedPeek || c == Call::Peek;
            EXPECT_EQ(s.fd != -1, peek) << "a read that timed out drops the connection, a peek keeps it";
        }
    }
}

}  // namespace
