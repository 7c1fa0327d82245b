// The certificate store client over a real connection to a scripted directory: a search
// stopped after ten entries leaves nothing behind for the next fetch on the same object, and
// a directory that never ends its answer cannot hold the fetch that gave up on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/peers/ldap_responder.h"
#include "support/env/scratch_dir.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"

namespace {

namespace tp = zelto::testpki;
using namespace zelto::test;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A searchResultEntry with one userCertificate value.
Bytes entry(long id, const std::string& dn, const Bytes& value) {
    const Bytes attrs =
        tlv(0x30, tlv(0x30, cat({tlv(0x04, text("userCertificate;binary")), tlv(0x31, tlv(0x04, value))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text(dn)), attrs})));
}

// count entries with junk values of 926 bytes (entries of about 1000 bytes, so the reads of
// 4096 bytes that take eleven of them stop inside the thirteenth), then the search's end.
LdapReply many_entries(int count) {
    return [count](const LdapRequest& r) {
        Bytes all;
        for (int i = 0; i < count; ++i) {
            const Bytes e = entry(r.msgId, "cn=many" + std::to_string(i) + ",o=Zelto,c=KZ", Bytes(926, 'j'));
            all.insert(all.end(), e.begin(), e.end());
        }
        const Bytes done = ldap_message(r.msgId, ldap_result(0x65, 0));
        all.insert(all.end(), done.begin(), done.end());
        return all;
    };
}

class StoreResponderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        tp::TestPki pki(dir_->path());
        Bytes ca;
        ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
        tp::UserSpec u;
        u.cn = u.container = "ravenholm";
        u.notBeforeOffset = -3 * 86400;
        ASSERT_EQ(pki.MintCertificate(u, &cert_), 0) << pki.lastError();
    }
    static void TearDownTestSuite() { delete dir_; }

    // A store client of the directory on port with a time-out of two seconds.
    static std::unique_ptr<TCRTSIMPLE> client(int port) {
        std::unique_ptr<TCRTSIMPLE> s(new TCRTSIMPLE);
        std::string url = "ldap://127.0.0.1:" + std::to_string(port);
        s->SetStoreURL(&url[0]);
        s->SetTimeOut(2);
        return s;
    }

    static ScratchDir* dir_;
    static Bytes cert_;
};

ScratchDir* StoreResponderTest::dir_ = nullptr;
Bytes StoreResponderTest::cert_;

TEST_F(StoreResponderTest, TheFetchAfterAnAbandonedSearchReadsOnlyItsOwnConnection) {
    const Bytes cert = cert_;
    LdapResponder directory({
        reply_bind(0),
        many_entries(15),
        reply_bind(0),
        [cert](const LdapRequest& r) {
            return cat({entry(r.msgId, "cn=ravenholm,o=Zelto,c=KZ", cert), ldap_message(r.msgId, ldap_result(0x65, 0))});
        },
    });
    auto store = client(directory.port());
    unsigned char* out = nullptr;
    long len = 0;
    EXPECT_EQ(store->GetCertByCN(0, "many", &out, &len), CRTS_ERR_READ) << "ten entries read, the rest abandoned";
    const auto start = Clock::now();
    ASSERT_EQ(store->GetCertByCN(0, "ravenholm", &out, &len), CRTS_OK);
    EXPECT_LT(ms_since(start), 1000) << "answered at once, not after a time-out";
    EXPECT_EQ(Bytes(out, out + len), cert_);
}

// After ten entries the client abandons the search and unbinds; a directory that goes on
// sending entries, flooding or dripping, is cut off by the bounds of the closing drain.
TEST_F(StoreResponderTest, ADirectoryThatNeverEndsItsAnswerCannotHoldTheFetch) {
    for (int pauseMs : {0, 200}) {
        SCOPED_TRACE(pauseMs ? "drip" : "flood");
        auto directory = std::make_unique<LdapResponder>(std::vector<LdapReply>{reply_bind(0), many_entries(15)});
        directory->endless(
            [](const LdapRequest& r) { return entry(r.msgId, "cn=more,o=Zelto,c=KZ", Bytes(700, 'm')); }, pauseMs);
        auto store = client(directory->port());
        std::atomic<bool> done{false};
        int rc = -1;
        std::thread fetch([&] {
            unsigned char* out = nullptr;
            long len = 0;
            rc = store->GetCertByCN(0, "many", &out, &len);
            done = true;
        });
        const auto start = Clock::now();
        while (!done && ms_since(start) < 8000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long took = ms_since(start);
        directory.reset();  // ends an answer that nothing else would end
        fetch.join();
        EXPECT_LT(took, 3500) << "the drain ends within its bounds (two seconds here)";
        EXPECT_EQ(rc, CRTS_ERR_READ);
    }
}

}  // namespace
