// The store client's reads against a directory that stalls or answers slowly: binds, reads,
// their retries and pauses together end within one time-out of the client.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "tcrtsimple.h"
#include "tldapclient.h"

namespace {

using namespace zelto::test;
using Clock = std::chrono::steady_clock;

constexpr int kTimeOut = 2;

TEST(StoreClientDeadline, CaAndCrlReadsEndWithinOneTimeOut) {
    const LdapReply stalled = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); };
    struct Case {
        const char* what;
        bool crl;           // GetCRL, else GetCA
        bool answersBinds;  // the directory binds and stalls on the read, else it never answers
    } const cases[] = {
        {"CRL, a directory that never answers", true, false},
        {"CRL, a directory that binds and stalls on every read", true, true},
        {"CA, a directory that binds and stalls on every read", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        const int silent = listen_loopback(&port);  // accepts in the kernel, answers nothing
        ASSERT_GE(silent, 0);
        // Binds are answered at once, reads with one byte and then nothing: a lost read binds
        // again and reads once more, each as slow as the first.
        LdapResponder dir({reply_bind(0), stalled, reply_bind(0), stalled});
        dir.drip(60000, 1);
        if (c.answersBinds) port = dir.port();
        std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/cn=crl,o=Zelto,c=KZ";

        TCRTSIMPLE s;
        s.SetTimeOut(kTimeOut);
        unsigned char* out = nullptr;
        long len = 0;
        const auto start = Clock::now();
        const int rc = c.crl ? s.GetCRL(&url[0], &out, &len) : s.GetCA(&url[0], &out, &len);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(kTimeOut) + std::chrono::milliseconds(1000));
        EXPECT_TRUE(rc == CRTS_ERR_CONNECT || rc == CRTS_ERR_READ) << rc;
        EXPECT_EQ(s.result, nullptr);
        close(silent);
    }
}

// The equality search pauses a second before each further entry: the pauses count against
// the same time-out as its bind and reads, so five entries cannot stretch it to five seconds.
TEST(StoreClientDeadline, TheEqualitySearchWithItsPausesEndsWithinOneTimeOut) {
    const LdapReply fiveEntries = [](const LdapRequest& r) {
        Bytes all;
        for (int i = 0; i < 5; ++i) {
            const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, text("ivanov")))})));
            all = cat({all, ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text("cn=ivanov")), attrs})))});
        }
        return cat({all, ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
    LdapResponder dir({reply_bind(0), fiveEntries});
    std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
    TCRTSIMPLE s;
    s.SetTimeOut(1);
    s.SetStoreURL(&url[0]);
    int count = -1;
    const auto start = Clock::now();
    EXPECT_EQ(s.getDataFromLdap("cn", "cn", "ivanov", nullptr, &count), LDAPC_ERR_SOCK_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1) + std::chrono::milliseconds(1000));
    EXPECT_EQ(count, 1);  // the attributes of the one entry read before the time ran out
}

}  // namespace
