// A CA rollover through a session's SetCA and SetCRL (DER forms): TAUTH's, or the exchange
// client's, which are TAUTH's. The old CA and its CRL are loaded; 700 s later (the old CA has
// expired, nothing has dropped it yet) the new CA's CRL and the new CA are given, in either
// order. Given first, the CRL is refused (285) rather than reported loaded; given after the
// new CA, it is taken, and frank, whom it revokes, answers 278. Each order runs in a child
// with a verifier of its own and the verifier's clock moved.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "crt_verify.h"
#include "crypto/cms_profile_fixture.h"
#include "pki/verify/crt_verify_clock.h"
#include "support/env/ipc_isolation.h"
#include "testpki/testpki.h"

namespace zelto::test {

inline std::atomic<long> g_rolloverLater{0};
inline time_t rollover_clock() { return time(nullptr) + g_rolloverLater.load(); }

template <typename Session>
void check_session_crl_rollover(const testpki::Rollover& r) {
    const struct {
        const char* name;
        bool crlFirst;  // the new CA's CRL given before the new CA
        int crl;        // its answer
        int frank;      // frank verified then
        int inForce;    // CA and CRL in force then, as ChkVerify asks
    } rows[] = {
        {"the new CA's CRL, then the new CA", true, CRTV_ERR_NO_CA, 0, 0},
        {"the new CA, then its CRL", false, 0, CRTV_ERR_REVOKED, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_child([&] {
                      ScopedVerifier own;
                      g_rolloverLater = 0;
                      crt_verify_set_clock(rollover_clock);
                      Session s;
                      auto setCA = [&s](const testpki::Bytes& der) {
                          return s.SetCA(const_cast<unsigned char*>(der.data()), der.size());
                      };
                      auto setCRL = [&s](const testpki::Bytes& der) {
                          return s.SetCRL(const_cast<unsigned char*>(der.data()), der.size());
                      };
                      ASSERT_EQ(setCA(r.oldCa), 0);
                      ASSERT_EQ(setCRL(r.oldCrl), 0);
                      g_rolloverLater = 700;
                      if (row.crlFirst) {
                          EXPECT_EQ(setCRL(r.newCrl), row.crl);
                          EXPECT_EQ(setCA(r.newCa), 0);
                      } else {
                          EXPECT_EQ(setCA(r.newCa), 0);
                          EXPECT_EQ(setCRL(r.newCrl), row.crl);
                      }
                      const testpki::Bytes& frank = r.frank.sig;
                      EXPECT_EQ(cert_vrf->Verify(frank.data(), frank.size()), row.frank);
                      EXPECT_EQ(cert_vrf->CheckCA() == 1 && cert_vrf->CheckCRL() == 1 ? 1 : 0, row.inForce);
                      // Given (again) under the new CA, the CRL is in force.
                      EXPECT_EQ(setCRL(r.newCrl), 0);
                      EXPECT_EQ(cert_vrf->Verify(frank.data(), frank.size()), CRTV_ERR_REVOKED);
                  }),
                  0);
    }
}

}  // namespace zelto::test
