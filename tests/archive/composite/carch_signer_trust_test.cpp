// Whom a received message's signer report vouches for: a signer reads as verified only
// through a loaded, current CA, whatever the message carries; a forged signer of the right
// name, a revoked one and any signer without such a CA read as not verified, while the
// message still opens so that the receiver can say why it refuses it.
#include <atomic>

#include "archive/api/carch_store_fixture.h"
#include "carch_composite.h"
#include "crt_verify.h"
#include "dn_norm.h"
#include "pki/verify/crt_verify_clock.h"
#include "pki_utility.h"

namespace zelto::test {
namespace {

std::atomic<long> g_later{0};
time_t later_clock() { return time(nullptr) + g_later.load(); }

class CArchSignerTrustTest : public CArchCryptoTest {
protected:
    void SetUp() override {
        CArchCryptoTest::SetUp();
        if (HasFatalFailure()) return;
        // A rogue CA with the real CA's name, and its "alice": same subject, her own key,
        // a certificate that outlives the real CA.
        rogue_ = std::make_unique<tp::TestPki>(root());
        tp::CaSpec rogueCa;
        rogueCa.container = "rogue-ca";
        ASSERT_EQ(rogue_->MintCA(rogueCa, nullptr), 0) << rogue_->lastError();
        tp::UserSpec forged = spec_for("rogue-alice");
        forged.cn = "alice";
        forged.notAfterOffset = 20L * 365 * 86400;
        ASSERT_EQ(rogue_->MintUser(forged, &rogueAlice_), 0) << rogue_->lastError();
        ASSERT_EQ(compare_dn(cert_fields(rogueAlice_.sig).subject.c_str(), kAlice), 0);
        // The real CA's own certificate without a subject key identifier.
        tp::CaSpec noKid;
        noKid.container = "no-kid-ca";
        noKid.keyIdLen = 0;
        noKidPki_ = std::make_unique<tp::TestPki>(root());
        ASSERT_EQ(noKidPki_->MintCA(noKid, &noKidCa_), 0) << noKidPki_->lastError();
        // A CRL of the real CA that revokes carol's signature certificate.
        tp::CrlSpec crl;
        TCertificate c;
        ASSERT_EQ(c.SetCertificate(carol_.sig.data(), len_of(carol_.sig)), 0);
        unsigned serial = 0;
        ASSERT_EQ(c.GetSerialNumber(&serial), 0);
        crl.entries = {{serial, tp::kReasonKeyCompromise}};
        ASSERT_EQ(pki_->MintCRL(crl, &revokingCarol_), 0) << pki_->lastError();
        zelto::crt_verify_set_clock(later_clock);
    }
    void TearDown() override {
        g_later = 0;
        zelto::crt_verify_set_clock(nullptr);
        CArchCryptoTest::TearDown();
    }

    // Bob opens the message with its signatures checked: the one signer's verified flag, or
    // -1 when the message does not open.
    int verifiedAsBob() {
        void* h = nullptr;
        SignData* out = nullptr;
        int count = -1;
        const int rc = OpenCArchSignInfoEx(&h, const_cast<char*>(arch_.c_str()), const_cast<char*>("bob"),
                                           const_cast<char*>(kBob), const_cast<char*>("127.0.0.1"), port_,
                                           const_cast<char*>(""), 3600, 1, nullptr, &out, &count);
        EXPECT_EQ(rc, 0) << CArchSmpLastError;
        if (rc != 0) return -1;
        EXPECT_EQ(count, 1);
        const int verified = count == 1 ? out[0].verified : -1;
        if (count == 1) {
            EXPECT_EQ(compare_dn(out[0].sender, signerDN_), 0);
        }
        CloseCArchSignInfo(h);
        return verified;
    }

    std::unique_ptr<tp::TestPki> rogue_, noKidPki_;
    tp::UserCerts rogueAlice_;
    tp::Bytes noKidCa_, revokingCarol_;
    const char* signerDN_ = kAlice;
};

TEST_F(CArchSignerTrustTest, ASignerIsVerifiedOnlyThroughALoadedCurrentCa) {
    enum Verifier { kNoCa, kRealCa, kRealCaWithCrl, kRealCaExpired, kCaWithoutKeyId };
    struct Row {
        const char* name;
        const char* signer;  // container; its certificate travels in the message
        Verifier verifier;
        int verified;
    } rows[] = {
        {"forged alice, no CA", "rogue-alice", kNoCa, 0},
        {"forged alice, the real CA", "rogue-alice", kRealCa, 0},
        {"forged alice, the real CA expired and dropped", "rogue-alice", kRealCaExpired, 0},
        {"forged alice, a CA without a key identifier", "rogue-alice", kCaWithoutKeyId, 0},
        {"alice, no CA", "alice", kNoCa, 0},
        {"alice, a CA without a key identifier", "alice", kCaWithoutKeyId, 0},
        {"alice, the real CA", "alice", kRealCa, 1},
        {"alice, the real CA and its CRL", "alice", kRealCaWithCrl, 1},
        {"revoked carol, neither CA nor CRL", "carol", kNoCa, 0},
        {"revoked carol, the real CA and its CRL", "carol", kRealCaWithCrl, 0},
        // Without a CRL revocation is not checked, and ChkVerify says so.
        {"revoked carol, the real CA without a CRL", "carol", kRealCa, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool carol = std::string(r.signer) == "carol";
        signerDN_ = carol ? kCarol : kAlice;
        // Signed only: the forger's own exchange certificate would not pass the suite's
        // verifier as an envelope's author.
        write(2, {}, 1, signerDN_, 0, r.signer);
        ScopedVerifier receiver;
        switch (r.verifier) {
        case kNoCa:
            break;
        case kRealCa:
        case kRealCaExpired:
            ASSERT_EQ(receiver.trust(ca_), 0);
            break;
        case kRealCaWithCrl:
            ASSERT_EQ(receiver.trust(ca_), 0);
            ASSERT_EQ(cert_vrf->SetCRL(revokingCarol_.data(), revokingCarol_.size(), 1), 0);
            break;
        case kCaWithoutKeyId:
            ASSERT_EQ(receiver.trust(noKidCa_), 0);
            break;
        }
        if (r.verifier == kRealCaExpired) {
            ASSERT_EQ(cert_vrf->CheckCA(), 1);
            g_later = 11L * 365 * 86400;  // past the real CA, inside the forged certificate
            EXPECT_EQ(ChkVerify(), 0);    // drops the CA
            EXPECT_EQ(cert_vrf->CheckCA(), 0);
        }
        EXPECT_EQ(ChkVerify(), r.verifier == kRealCaWithCrl ? 1 : 0);
        EXPECT_EQ(verifiedAsBob(), r.verified);
        g_later = 0;
    }
}

// The CRL given to SetVerify while no CA is loaded, with its check asked for, and then again
// with the CA: the first is refused (18, detail 285) and never stays in force, so a CRL forged
// under the CA's name (with another key, or with zero signature bits) neither hides carol's
// revocation nor revokes alice; the CA's own CRL given before and after the CA revokes carol
// only.
TEST_F(CArchSignerTrustTest, ACrlIsInForceOnlyUnderTheCaThatCheckedIt) {
    auto crl = [](tp::TestPki& by, std::vector<unsigned> serials, bool zeroSignature) {
        tp::CrlSpec spec;
        for (unsigned s : serials) spec.entries.push_back({s, tp::kReasonKeyCompromise});
        spec.zeroSignature = zeroSignature;
        tp::Bytes out;
        EXPECT_EQ(by.MintCRL(spec, &out), 0) << by.lastError();
        return out;
    };
    const tp::Bytes clean = crl(*pki_, {}, false);
    const tp::Bytes rogueEmpty = crl(*rogue_, {}, false), zeroEmpty = crl(*pki_, {}, true);
    const tp::Bytes rogueAlice = crl(*rogue_, {alice_.sigSerial}, false);
    const tp::Bytes zeroAlice = crl(*pki_, {alice_.sigSerial}, true);
    struct Row {
        const char* name;
        const tp::Bytes& first;   // given alone, before the CA
        const tp::Bytes& second;  // given with the CA from alice's container
        int alice, carol;         // verified flags of their messages
    } rows[] = {
        {"forged empty CRL by another key", rogueEmpty, revokingCarol_, 1, 0},
        {"forged empty CRL without signature", zeroEmpty, revokingCarol_, 1, 0},
        {"forged CRL listing alice by another key", rogueAlice, clean, 1, 1},
        {"forged CRL listing alice without signature", zeroAlice, clean, 1, 1},
        {"the CA's own CRL before and after the CA", revokingCarol_, revokingCarol_, 1, 0},
    };
    for (const char* signer : {"alice", "carol"}) {
        const bool carol = std::string(signer) == "carol";
        signerDN_ = carol ? kCarol : kAlice;
        write(2, {}, 1, signerDN_, 0, signer);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(signer) + ": " + r.name);
            ScopedVerifier receiver;
            int ext = -1;
            tp::Bytes first = r.first, second = r.second;
            EXPECT_EQ(SetVerify(nullptr, first.data(), first.size(), 1, &ext), PKIU_ERR_CRL);
            EXPECT_EQ(ext, CRTV_ERR_NO_CA);
            EXPECT_EQ(ChkVerify(), 0);
            ASSERT_EQ(SetVerify("alice", second.data(), second.size(), 1, &ext), 0) << ext;
            EXPECT_EQ(ChkVerify(), 1);
            const tp::Bytes& cert = carol ? carol_.sig : alice_.sig;
            EXPECT_EQ(cert_vrf->Verify(cert.data(), cert.size()), (carol ? r.carol : r.alice) ? 0 : CRTV_ERR_REVOKED);
            EXPECT_EQ(verifiedAsBob(), carol ? r.carol : r.alice);
        }
    }
}

}  // namespace
}  // namespace zelto::test
