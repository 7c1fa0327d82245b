// Trace lines of the exchange functions in the debug builds, written to a folder of the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exchange/exchange_fixture.h"
#include "exchange/api/vc_handle.h"

namespace zelto::test {
namespace {

#if defined(ZELTO_DEBUG_TRACE) && ZELTO_DEBUG_TRACE

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { zelto::exchange::trace_dir = traces_.path().c_str(); }
    void TearDown() override { zelto::exchange::trace_dir = nullptr; }
    std::string trace() const { return file_text(traces_.path() + "/debugx/vclient_debug.txt"); }

    static std::string id(const void* h) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", zelto::exchange::trace_id(h));
        return text;
    }

    ScratchDir traces_;
};

TEST_F(TraceTest, EntryAndResultLinesNameTheHandle) {
    ScratchDir dir;
    Handle h;
    ASSERT_EQ(h.openLocal(dir.path()), 0);
    const std::string hid = id(h.get());
    VcListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(vcList(h.get(), nullptr, &items, &n), 0);
    char dwn[] = "dwn";
    EXPECT_EQ(vcChangeDir(h.get(), dwn), 2001);
    int seconds = 3;
    EXPECT_EQ(vcSetParam(h.get(), 3, &seconds, 0, 0), 0);
    ASSERT_EQ(h.close(), 0);

    const std::string t = trace();
    for (const std::string& line :
         {"vcOpenLocal [" + hid + "]:  location=" + dir.path(), "-vcOpenLocal [" + hid + "]:  Result code(OK)=0:0",
          "vcList [" + hid + "]", "-vcList [" + hid + "]:  Result code(OK)=0:0",
          "-vcChangeDir [" + hid + "]:  Result code(ERR)=2001:127", "vcSetParam [" + hid + "]:  dwParam=3",
          "vcClose [" + hid + "]", "-vcClose [" + hid + "]:  Result code(OK)=0:0"})
        EXPECT_NE(t.find(line + "\n"), std::string::npos) << line << "\n" << t;
}

TEST_F(TraceTest, ProxyPasswordNeverReachesTheTrace) {
    void* h = nullptr;
    char host[] = "127.0.0.1", port[] = "1", prof[] = "nobody", mydn[] = "C=KZ;O=Zelto Test;CN=nobody";
    char reply[VC_DN_SIZE] = "";
    char storeHost[] = "127.0.0.1", proxyHost[] = "127.0.0.1", user[] = "proxyuser", pass[] = "S3cr3t-pass",
         exclude[] = "";
    const int rc = vcOpenRemote(&h, host, port, prof, mydn, 0, 5, 60, reply, storeHost, 389, 3600, 1, proxyHost, 1,
                                user, pass, exclude);
    EXPECT_GT(rc, 1000);  // nothing listens there
    EXPECT_EQ(h, nullptr);
    const std::string t = trace();
    EXPECT_EQ(t.find("S3cr3t"), std::string::npos) << t;
    EXPECT_NE(t.find("proxy: type=1, server=127.0.0.1/1, login=proxyuser/"), std::string::npos) << t;
    EXPECT_NE(t.find("host=127.0.0.1, port=1, prof=nobody, mydn=C=KZ;O=Zelto Test;CN=nobody, timeout=5/60, "
                     "store=127.0.0.1/389, valid_time=3600"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("Result code(ERR)=" + std::to_string(rc) + ":0"), std::string::npos) << t;
}

// A store host without a port is the whole store URL, with one the URL's authority: a
// password written into either never reaches the trace.
TEST_F(TraceTest, StorePasswordNeverReachesTheTrace) {
    struct Case {
        const char* storeHost;
        int storePort;
        const char* shown;
    } cases[] = {
        {"ldap://cn=admin:S3cr3t-store@127.0.0.1:389", 0, "store=ldap://cn=admin:"},
        {"cn=admin:S3cr3t-store@127.0.0.1", 389, "store=cn=admin:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.storeHost);
        void* h = nullptr;
        char host[] = "127.0.0.1", port[] = "1", prof[] = "nobody", mydn[] = "C=KZ;O=Zelto Test;CN=nobody";
        char reply[VC_DN_SIZE] = "";
        std::string storeHost = k.storeHost;
        char empty[] = "";
        EXPECT_GT(vcOpenRemote(&h, host, port, prof, mydn, 0, 5, 60, reply, c(storeHost), k.storePort, 3600, 0, empty,
                               0, empty, empty, empty),
                  1000);  // nothing listens there
        const std::string t = trace();
        EXPECT_EQ(t.find("S3cr3t"), std::string::npos) << t;
        EXPECT_NE(t.find(k.shown), std::string::npos) << t;
        EXPECT_NE(t.find("@127.0.0.1"), std::string::npos) << t;
    }
}

TEST_F(TraceTest, CopyTracesItsStepsInOrder) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0700), 0);
    put_file(dir / "a/m", std::vector<uint8_t>(5000, 7));
    Handle src, dst;
    ASSERT_EQ(src.openLocal(dir / "a"), 0);
    ASSERT_EQ(dst.openLocal(dir / "b"), 0);
    std::string name = "m";
    ASSERT_EQ(vcCopyMessage(dst.get(), c(name), src.get(), nullptr, nullptr, nullptr), 0);
    const std::string pair = "[" + id(dst.get()) + "]<--[" + id(src.get()) + "]";
    const std::string t = trace();
    size_t at = 0;
    for (const std::string& line :
         {"vcCopyMessage " + pair + ", file=m", "  CopyNodeEx :: 1 " + pair + ", file=m, types: to=0, fr=0",
          "  CopyNodeEx :: 2 " + pair + ", file=m", "  CopyNodeEx :: 3 " + pair + ", file=m, open(fr,read)=0",
          "  CopyNodeEx :: 4 " + pair + ", file=m, open(to,read)=142",
          "  CopyNodeEx :: 5 " + pair + ", file=m, flag=1, size=5000",
          "  CopyNodeEx :: 6 " + pair + ", file=m, open(to,write)=0",
          "  CopyNodeEx :: 7 " + pair + ", file=m, block=1, ost=904", "  CopyNodeEx :: 7.0 " + pair + ", code=0, size=5000",
          "  CopyNodeEx :: 8 " + pair + ", file=m, finished", "-vcCopyMessage [" + id(dst.get()) + "]:  Result code(OK)=0:0"}) {
        const size_t found = t.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << t;
        at = found;
    }
}

#endif

}  // namespace
}  // namespace zelto::test
