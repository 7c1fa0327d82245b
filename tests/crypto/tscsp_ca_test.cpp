// TSCSP::SetCA: the CA kept with the user's signature key reaches the global verifier.
#include <gtest/gtest.h>

#include <string>

#include "crt_verify.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "testpki/testpki.h"
#include "tscsp.h"

namespace {

namespace tp = zelto::testpki;
using zelto::test::standinHook;

class TscspCa : public zelto::test::StandinTest {};

int init(TSCSP& csp, const char* container) {
    return csp.InitCSP(container, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

TEST_F(TscspCa, LoadsTheKeptCaIntoTheGlobalVerifierOnce) {
    tp::TestPki pki(root());
    tp::UserCerts alice;
    ASSERT_EQ(pki.MintCAAndUser("alice", nullptr, &alice), 0) << pki.lastError();
    ASSERT_EQ(cert_vrf->CheckCA(), 0);

    TSCSP none;
    EXPECT_EQ(none.SetCA(), 153);  // no provider context
    // A container whose signature key keeps no CA.
    const zelto::test::GostCa otherCa;
    ASSERT_NE(makeUser("bob", otherCa, 10), 0u);
    TSCSP bob;
    ASSERT_EQ(init(bob, "bob"), 0);
    EXPECT_EQ(bob.SetCA(), 168);
    EXPECT_EQ(cert_vrf->CheckCA(), 0);

    TSCSP csp;
    ASSERT_EQ(init(csp, "alice"), 0);
    EXPECT_EQ(csp.SetCA(), 0);
    EXPECT_EQ(cert_vrf->CheckCA(), 1);
    EXPECT_EQ(cert_vrf->Verify(alice.sig.data(), alice.sig.size()), 0);

    // A complete CA in force: answered without asking the provider.
    standinHook<standin_log_clear_fn>("standin_log_clear")();
    standinHook<standin_log_enable_fn>("standin_log_enable")(1);
    EXPECT_EQ(bob.SetCA(), 0);
    EXPECT_TRUE(logLines().empty());
}

}  // namespace
