// TCMS_ENVELOPED and TCMS_SIGNED against a private slapd holding the parties' certificates:
// recipients by DN and by host-like name, and no directory search for a signer whose
// included certificate is accepted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/cms_profile_fixture.h"
#include "support/pki/cert_store_ldif.h"
#include "support/peers/slapd_peer.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"

namespace zelto::test {
namespace {

// Publishes alice's and bob's two certificates and carol's exchange certificate in a private
// slapd, then runs the CMS builders against that store. The first test resolves three recipient
// names through the store URL and exports one session key to two of the resolved certificates. It
// then checks that bob and carol each decrypt alice's ciphertext from the reloaded envelope. The
// signing tests sign as alice and reload the message, telling a directory lookup from use of the
// included certificate by counting search lines in the slapd log. They also check that a
// certificate from another CA, carrying her serial and subject, is refused.
constexpr const char* kHost = "carol.zelto.kz";

class CmsBuildersSlapdTest : public CmsProfileTest {
protected:
    // Subjects under the directory's suffix o=Zelto,c=KZ; carol is a host.
    tp::UserSpec spec_for(const char* container) override {
        tp::UserSpec spec = CmsProfileTest::spec_for(container);
        spec.org = "Zelto";
        // Only the container named carol gets the host name as CN, so her subject matches the
        // directory entry built in SetUp; alice and bob keep the base fixture's CN.
        if (spec.container == "carol") spec.cn = kHost;
        return spec;
    }

    void SetUp() override {
        CmsProfileTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that call, so without this check
        // setup would go on without the parties' keys.
        if (HasFatalFailure()) return;
        ASSERT_EQ(verifier_.trust(ca_), 0);
        // People's entries hold both their certificates; a host's entry its exchange one
        // (a fetch by CN does not look at the key algorithm).
        std::vector<StoreEntry> entries;
        // Each person's entry is keyed by cn=<name>,o=Zelto,c=KZ, and its serialNumber comes from
        // the signature certificate. The exchange certificate is listed before the signature one
        // under the same attribute.
        for (auto [cn, user] : {std::pair{"alice", &alice_}, {"bob", &bob_}})
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", text_value(cn)},
                                {"serialNumber", cert_fields(user->sig).serial},
                                {"userCertificate;binary", user->exch},
                                {"userCertificate;binary", user->sig}}});
        // Carol's entry holds only her exchange certificate, so a lookup by the host name has
        // exactly one certificate to return.
        entries.push_back({std::string("cn=") + kHost + ",o=Zelto,c=KZ",
                           {{"cn", text_value(kHost)}, {"userCertificate;binary", carol_.exch}}});
        // The store is written under root() before the peer is built on that same directory, so it
        // exists by the time slapd is started.
        ASSERT_TRUE(write_cert_store(root(), entries, ca_));
        slapd_ = std::make_unique<SlapdPeer>(root());
        ASSERT_TRUE(slapd_->ok());
        url_ = "ldap://127.0.0.1:" + std::to_string(slapd_->ldapPort());
    }

    std::unique_ptr<SlapdPeer> slapd_;
    std::string url_;
    ScopedVerifier verifier_;
};

TEST_F(CmsBuildersSlapdTest, RecipientsByDnAndByHostLikeNameUnwrapTheirKeys) {
    TCMS_ENVELOPED env;
    env.SetStoreURL(&url_[0]);
    // The names mix an upper-case DN, a lower-case DN and a bare host name, and the expected
    // certificates below are listed in this same order.
    const char* names[] = {"CN=alice,O=Zelto,C=KZ", "cn=bob,o=Zelto,c=KZ", kHost};
    ASSERT_EQ(env.Prepare(0, names, 3, alice_.exch.data(), len_of(alice_.exch)), 0);
    ASSERT_EQ(env.count, 3);
    const tp::Bytes* expected[] = {&alice_.exch, &bob_.exch, &carol_.exch};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tp::Bytes(env.parties[i].certificate, env.parties[i].certificate + env.parties[i].certificateLen),
                  *expected[i])
            << i;
    // The host name is looked up with a cn prefix filter that also requires a userCertificate
    // value.
    EXPECT_GT(slapd_->countLog("filter=\"(&(userCertificate=*)(cn=carol.zelto.kz*))\""), 0);

    TSCSP author;
    ASSERT_EQ(author.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    // The 100 bytes of value 7 are kept in plain, and data is encrypted in place.
    tp::Bytes plain(100, 7), data = plain;
    ASSERT_EQ(author.Encrypt(data.data(), static_cast<int>(data.size()), true), 0);
    // Only bob (index 1) and carol (index 2) get key blobs. Each goes into its own
    // TSCSP_BLOB_BUFFER-sized buffer, and its length starts at 0 for ExportSesKeys to set.
    std::vector<tp::Bytes> keys(2, tp::Bytes(TSCSP_BLOB_BUFFER));
    unsigned char* certs[] = {env.parties[1].certificate, env.parties[2].certificate};
    long lens[] = {env.parties[1].certificateLen, env.parties[2].certificateLen};
    unsigned char* k[] = {keys[0].data(), keys[1].data()};
    long kl[] = {0, 0};
    ASSERT_EQ(author.ExportSesKeys(certs, lens, 2, k, kl), 0);
    ASSERT_EQ(env.Create(k, kl, 2), 0);
    // GetSize sizes the buffer before GetData fills it.
    tp::Bytes der(static_cast<size_t>(env.GetSize()));
    ASSERT_EQ(env.GetData(der.data()), 0);

    TCMS_ENVELOPED reader;
    reader.SetStoreURL(&url_[0]);
    CMS_ENVP* p = nullptr;
    ASSERT_EQ(reader.LoadPacket(der.data(), len_of(der), &p), 0);
    // The loaded packet has two recipients, in the order the keys were exported, so recipients[0]
    // is bob's and recipients[1] carol's.
    ASSERT_EQ(p->count, 2);
    const char* who[] = {"bob", "carol"};
    for (int i = 0; i < 2; ++i) {
        TSCSP csp;
        ASSERT_EQ(csp.InitCSP(who[i], nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        // Alice's exchange certificate is passed as the sender's when each recipient imports the
        // session key.
        ASSERT_EQ(csp.ImportSesKey(p->recipients[i]->encryptedKey, static_cast<int>(p->recipients[i]->encryptedKeyLen),
                                   alice_.exch.data(), static_cast<int>(alice_.exch.size())),
                  0);
        // Each recipient decrypts its own copy of the ciphertext; decrypting data in place would
        // leave plaintext for the second one.
        tp::Bytes copy = data;
        ASSERT_EQ(csp.Decrypt(copy.data(), static_cast<int>(copy.size()), true), 0);
        EXPECT_EQ(copy, plain) << who[i];
    }
}

TEST_F(CmsBuildersSlapdTest, AnAcceptedIncludedCertificateNeedsNoSearch) {
    // The CA is set on the verifier so that alice's included certificate is accepted.
    ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
    TCMS_SIGNED s;
    s.SetStoreURL(&url_[0]);
    s.UseIncCert(true);
    ASSERT_EQ(s.Create(nullptr, 0), 0);
    // A 32-byte digest whose first byte is 5 and the rest zero stands as the signed content's
    // digest.
    unsigned char digest[32] = {5};
    unsigned char* attrs = nullptr;
    long len = 0;
    ASSERT_EQ(s.GetAttribute(alice_.sig.data(), len_of(alice_.sig), digest, 32, &attrs, &len), 0);
    tp::Bytes sig = sign_with("alice", attrs, len);
    ASSERT_EQ(s.AddSignature(attrs, len, sig.data(), len_of(sig)), 0);
    tp::Bytes der(static_cast<size_t>(s.GetSize()));
    ASSERT_EQ(s.GetData(der.data()), 0);

    // The same DER is read twice, once using the included certificate and once with it ignored.
    for (bool include : {true, false}) {
        SCOPED_TRACE(include);
        // The search count is taken before loading so each pass compares only its own searches.
        const int before = slapd_->countLog(" SRCH ");
        TCMS_SIGNED reader;
        reader.SetStoreURL(&url_[0]);
        reader.UseIncCert(include);
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
        ASSERT_NE(info->signers[0]->certificate, nullptr);
        EXPECT_EQ(tp::Bytes(info->signers[0]->certificate,
                            info->signers[0]->certificate + info->signers[0]->certificateLen),
                  alice_.sig);
        // With the included certificate used, the search count must not change. Without it,
        // waitLog is given before + 1 as the count to reach, and at least one new search must
        // show.
        if (include)
            EXPECT_EQ(slapd_->countLog(" SRCH "), before);
        else
            EXPECT_GT(slapd_->waitLog(" SRCH ", before + 1), before);
    }
}

// A certificate taken for a signer, included in the message or from the directory, must
// have the issuer the SignerInfo names: alice's signature under the identifier of another
// CA's certificate with her serial and subject is refused either way, while the same
// message naming her own certificate loads it.
TEST_F(CmsBuildersSlapdTest, ASignerCertificateOfAnotherIssuerIsRefusedIncludedOrFromTheStore) {
    ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
    // A second PKI under the same root mints its own CA, then a certificate with alice's subject
    // spec and her signature serial.
    tp::TestPki nextPki(root());
    tp::CaSpec nextCa;
    nextCa.container = "zelto-next-ca";
    nextCa.dn = "C=KZ;O=Zelto Test;CN=Zelto Next CA";
    tp::Bytes nextCaCert, sameSerial;
    ASSERT_EQ(nextPki.MintCA(nextCa, &nextCaCert), 0) << nextPki.lastError();
    tp::UserSpec twin = spec_for("alice");
    twin.serial = alice_.sigSerial;
    ASSERT_EQ(nextPki.MintCertificate(twin, &sameSerial), 0) << nextPki.lastError();

    // alice's signed attributes and signature under the identifier of named, with her own
    // certificate included.
    auto signed_naming = [&](const tp::Bytes& named) {
        TCMS_SIGNED s;
        EXPECT_EQ(s.Create(nullptr, 0), 0);
        unsigned char digest[32] = {9};
        unsigned char* attrs = nullptr;
        long len = 0;
        EXPECT_EQ(s.GetAttribute(alice_.sig.data(), len_of(alice_.sig), digest, 32, &attrs, &len), 0);
        tp::Bytes sig = sign_with("alice", attrs, len);
        tp::Bytes cert = named;
        // Unlike the builder's AddSignature, the packet's call takes the named certificate, which
        // sets the signer identifier's issuer and serial.
        EXPECT_EQ(s.packet->AddSignature(cert.data(), len_of(cert), attrs, len, sig.data(), len_of(sig)), 0);
        tp::Bytes own = alice_.sig;
        // Alice's real certificate is included in both messages, so the two differ only in the
        // issuer that the SignerInfo names.
        EXPECT_EQ(s.packet->add_cert(own.data(), len_of(own)), 0);
        tp::Bytes der(static_cast<size_t>(s.packet->GetSize()));
        EXPECT_EQ(s.packet->GetData(der.data()), 0);
        return der;
    };
    const tp::Bytes genuine = signed_naming(alice_.sig), forged = signed_naming(sameSerial);

    // The rows hold references to genuine and forged, which outlive both loops.
    const struct {
        const char* what;
        const tp::Bytes& der;
        int rc;
    } rows[] = {{"naming her certificate", genuine, 0},
                {"naming the other CA's certificate", forged, CMSB_ERR_SIGNER_ISSUER}};
    for (bool include : {true, false}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (include ? ", included certificates used" : ", from the store"));
            TCMS_SIGNED reader;
            reader.SetStoreURL(&url_[0]);
            reader.UseIncCert(include);
            CMS_SIGN_INFO* info = nullptr;
            tp::Bytes in = r.der;
            ASSERT_EQ(reader.LoadSigned(-1, in.data(), len_of(in), &info), r.rc);
            // A refused row ends at its return code, since there is no signer certificate to
            // compare.
            if (r.rc != 0) continue;
            ASSERT_NE(info->signers[0]->certificate, nullptr);
            EXPECT_EQ(tp::Bytes(info->signers[0]->certificate,
                                info->signers[0]->certificate + info->signers[0]->certificateLen),
                      alice_.sig);
        }
    }
}

}  // namespace
}  // namespace zelto::test
