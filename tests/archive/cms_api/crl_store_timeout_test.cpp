// GetCRLEx from a certificate store that never answers, or drips its answers, ends within the
// store time-out given to the archive API, once, however many binds and reads the fetch makes.
// A fetch that waited the time-out twice (or once per read) would take twice the time-out or
// longer: that is the bound checked, which leaves the fetch's own set-up a whole time-out of
// room on a loaded machine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

#include "carch_api.h"
#include "pki_utility.h"
#include "support/env/ipc_isolation.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/loopback.h"
#include "support/env/scratch_dir.h"
#include "tcrtsimple.h"

namespace zelto::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStoreTimeOut = 3;

TEST(GetCrlFromAStalledStore, EndsWithinTheStoreTimeOut) {
    const LdapReply stalled = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); };
    int port = 0;
    const int silent = listen_loopback(&port);  // accepts in the kernel, answers nothing
    ASSERT_GE(silent, 0);
    LdapResponder binding({reply_bind(0), stalled, reply_bind(0), stalled});
    binding.drip(60000, 1);  // binds at once, reads with one byte and then nothing
    LdapResponder dripping({reply_bind(0), stalled, reply_bind(0), stalled});
    dripping.drip(400, 0);  // every answer a byte at a time, each well within the time-out
    ScratchDir dir;
    struct Case {
        const char* what;
        int port;
    } const cases[] = {{"never answers", port},
                       {"binds and stalls on every read", binding.port()},
                       {"drips every answer", dripping.port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a child, which a fetch that outlives its bound cannot hold up for long, and
        // whose store time-out stays its own.
        const int rc = run_child([&] {
            alarm(kStoreTimeOut + 10);
            void* h = nullptr;
            const std::string path = dir.path() + "/plain.tbz";
            ASSERT_EQ(CArchCreate(&h, 0, const_cast<char*>(path.c_str()), nullptr, 0), 0);
            int seconds = kStoreTimeOut;
            ASSERT_EQ(CArchSetParam(h, CARCH_PARAM_TIMEOUT, &seconds, 0, 0), 0);
            ASSERT_EQ(CArchClose(h), 0);

            const std::string url = "ldap://127.0.0.1:" + std::to_string(c.port) + "/cn=crl,o=Zelto,c=KZ";
            void* crl = nullptr;
            long len = 0;
            int ext = -1;
            const auto start = Clock::now();
            EXPECT_EQ(GetCRLEx(&crl, PKIU_CRL_FROM_STORE, url.c_str(), nullptr, nullptr, &len, &ext),
                      PKIU_ERR_CRL_FETCH);
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 * kStoreTimeOut));
            EXPECT_TRUE(ext == CRTS_ERR_CONNECT || ext == CRTS_ERR_READ) << ext;
        });
        EXPECT_EQ(rc, 0);
    }
    close(silent);
}

}  // namespace
}  // namespace zelto::test
