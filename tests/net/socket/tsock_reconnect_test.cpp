// A socket connected again reads only the new connection's bytes: whatever the connection
// before left in the read-ahead queue is gone, whichever connect opens the new one and
// however the old one ended.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/peers/loopback_peer.h"
#include "support/env/scratch_dir.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

// Runs nine cases: each way the first connection ends (Disconnect, Shutdown, or no call, so that
// Connect itself replaces it) crossed with each form of the second connect (numeric port, port as
// text, or a local path in a scratch directory). In each case the first peer sends two lines at
// once. After ReadLine returns OLD1, the five bytes of OLD2 and its newline sit in readQueue. The
// second peer sends only NEW, so a ReadLine that gives NEW shows the queue was emptied.
// SCOPED_TRACE tags failures with the two enum numbers, and an ASSERT ends the whole test at the
// first failing case.
TEST(TsockReconnect, ANewConnectionStartsWithAnEmptyQueue) {
    enum class End { Disconnect, Shutdown, ConnectAgain };
    enum class Form { Port, PortText, LocalPath };
    ScratchDir dir;
    const std::string path = dir / "peer.sock";
    for (End end : {End::Disconnect, End::Shutdown, End::ConnectAgain}) {
        for (Form form : {Form::Port, Form::PortText, Form::LocalPath}) {
            SCOPED_TRACE("end " + std::to_string(static_cast<int>(end)) + ", connect form " +
                         std::to_string(static_cast<int>(form)));
            ScriptedPeer first({send("OLD1\nOLD2\n")});
            TSOCK s;
            s.SetTOut(2);
            ASSERT_EQ(s.Connect("127.0.0.1", static_cast<unsigned short>(first.port()), 2), 0);
            char line[64];
            ASSERT_EQ(s.ReadLine(line, 63), 0);
            EXPECT_STREQ(line, "OLD1");
            ASSERT_EQ(s.readQueue.size, 5) << "OLD2 came with OLD1 and waits in the queue";
            if (end == End::Disconnect) s.Disconnect();
            if (end == End::Shutdown) s.Shutdown();

            std::unique_ptr<ScriptedPeer> second;
            int rc = -1;
            if (form == Form::LocalPath) {
                second = std::make_unique<ScriptedPeer>(std::vector<PeerStep>{send("NEW\n")}, LocalPath{path});
                rc = s.Connect(path.c_str(), 2);
            } else {
                second = std::make_unique<ScriptedPeer>(std::vector<PeerStep>{send("NEW\n")});
                rc = form == Form::Port ? s.Connect("127.0.0.1", static_cast<unsigned short>(second->port()), 2)
                                        : s.Connect("127.0.0.1", std::to_string(second->port()).c_str(), 2);
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(s.ReadLine(line, 63), 0);
            EXPECT_STREQ(line, "NEW");
            s.Disconnect();
        }
    }
}

}  // namespace
