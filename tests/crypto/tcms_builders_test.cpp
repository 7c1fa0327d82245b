// TCMS_ENVELOPED and TCMS_SIGNED with certificates from a node store (the store client's
// fallback when the directory cannot be bound) and from the messages themselves.
#include "tcms_builders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "crypto/cms_profile_fixture.h"
#include "support/archive/mem_vnodes.h"
#include "support/pki/der_build.h"
#include "tcms.h"
#include "tcrtsimple.h"
#include "textutil.h"

namespace zelto::test {
namespace {

// A loopback port nothing listens on: binds fail at once and the node store serves.
std::string closed_store_url() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return "ldap://127.0.0.1:" + std::to_string(port);
}

std::string base64(const tp::Bytes& b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    long n = 0;
    Bin2Base(b.data(), len_of(b), reinterpret_cast<unsigned char*>(&out[0]), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

const char* const kAlice = "C=KZ;O=Zelto Test;CN=alice";
const char* const kBob = "C=KZ;O=Zelto Test;CN=bob";

class CmsBuildersTest : public CmsProfileTest {
protected:
    void SetUp() override {
        CmsProfileTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(verifier_.trust(ca_), 0);
        url_ = closed_store_url();
        ASSERT_EQ(nodes_.Connect(const_cast<char*>("mem")), 0);
        // Exchange certificates by key OID, every certificate by serial.
        for (auto [cn, user] : {std::pair{"alice", &alice_}, {"bob", &bob_}, {"carol", &carol_}}) {
            const std::string dn = std::string("C=KZ;O=Zelto Test;CN=") + cn;
            nodes_.nodes()["$$Certificate$$" + dn + "$OID$" + tp::kSystemExchKeyOid].data = user->exch;
            for (const tp::Bytes* c : {&user->exch, &user->sig})
                nodes_.nodes()["$$Certificate$$" + dn + "$SER$" + base64(cert_fields(*c).serial)].data = *c;
        }
    }

    template <typename T>
    void useNodes(T& builder, bool withNodes = true) {
        builder.SetStoreURL(&url_[0]);
        builder.store->SetSFTP(withNodes ? &nodes_ : nullptr);
    }

    ScopedVerifier verifier_;
    std::string url_;
    MemVNodes nodes_;
};

TEST_F(CmsBuildersTest, EnvelopedPartiesComeFromTheStoreAndThePacketReadsBack) {
    TCMS_ENVELOPED env;
    useNodes(env);
    EXPECT_EQ(env.Prepare(kBob), 71);
    tp::Bytes sn = cert_fields(alice_.exch).serial;
    const char* names[] = {kAlice, "CN=bob;O=Zelto Test;C=KZ", "C=KZ;O=Zelto Test;CN=carol"};
    const char* bad[] = {kAlice, "Ivan"};
    EXPECT_EQ(env.Prepare(1, bad, 2, sn.data(), len_of(sn)), 1);
    EXPECT_EQ(env.state, 0);
    EXPECT_EQ(env.count, 0);
    ASSERT_EQ(env.Prepare(1, names, 3, sn.data(), len_of(sn)), 0);
    EXPECT_EQ(env.state, 1);
    ASSERT_EQ(env.count, 3);
    EXPECT_STREQ(env.keyOid, tp::kSystemExchKeyOid);
    const tp::Bytes* expected[] = {&alice_.exch, &bob_.exch, &carol_.exch};
    for (int i = 0; i < 3; ++i) {
        unsigned char* c = nullptr;
        long n = 0;
        ASSERT_EQ(env.GetOkey(i, &c, &n), 0);
        EXPECT_EQ(tp::Bytes(c, c + n), *expected[i]);
        EXPECT_EQ(env.parties[i].dn, cert_fields(*expected[i]).subject);
        EXPECT_EQ(env.parties[i].publicKeyLen > 0, true);
    }
    unsigned char* c = nullptr;
    long n = 0;
    EXPECT_EQ(env.GetOkey(3, &c, &n), 72);
    EXPECT_EQ(env.GetOkey(const_cast<char*>("CN=carol;C=KZ;O=Zelto Test"), &c, &n), 0);
    EXPECT_EQ(tp::Bytes(c, c + n), carol_.exch);
    EXPECT_EQ(env.GetOkey(const_cast<char*>("C=KZ;O=Zelto Test;CN=eve"), &c, &n), 73);
    // A recipient the store does not hold.
    EXPECT_NE(env.Prepare("C=KZ;O=Zelto Test;CN=eve"), 0);
    EXPECT_EQ(env.count, 3);

    // The store's certificate for the key-exchange algorithm (one whose key carries that OID),
    // into a buffer of the caller.
    tp::UserSpec kx;
    kx.container = "bob";
    kx.signKeyOid = CMSS_OID_KEY_ENCRYPTION;
    tp::Bytes bobKx;
    ASSERT_EQ(pki_->MintCertificate(kx, &bobKx), 0) << pki_->lastError();
    nodes_.nodes()[std::string("$$Certificate$$") + kBob + "$OID$" + CMSS_OID_KEY_ENCRYPTION].data = bobKx;
    tp::Bytes key(CMSB_CERT_BUFFER);
    long keyLen = 0;
    ASSERT_EQ(env.GetUserKey(0, const_cast<char*>(kBob), key.data(), &keyLen), 0);
    EXPECT_EQ(tp::Bytes(key.begin(), key.begin() + keyLen), bobKx);
    EXPECT_EQ(env.GetUserKey(0, const_cast<char*>(kBob), key.data(), 100, &keyLen), CMSB_ERR_BUFFER);
    EXPECT_EQ(keyLen, len_of(bobKx));

    TSCSP author;
    ASSERT_EQ(author.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    std::vector<tp::Bytes> keys = wrap_for(author, {&bob_.exch, &carol_.exch});
    unsigned char* k[] = {keys[0].data(), keys[1].data()};
    long kl[] = {len_of(keys[0]), len_of(keys[1])};
    EXPECT_EQ(env.GetSize(), 71);
    EXPECT_EQ(env.Create(k, kl, 1), 74);
    ASSERT_EQ(env.Create(k, kl, 2), 0);
    tp::Bytes der(static_cast<size_t>(env.GetSize()));
    ASSERT_EQ(env.GetData(der.data()), 0);

    // A reader without any store: the author's certificate comes from the packet.
    TCMS_ENVELOPED reader;
    useNodes(reader, false);
    CMS_ENVP* p = nullptr;
    ASSERT_EQ(reader.LoadPacket(der.data(), len_of(der), &p), 0);
    EXPECT_EQ(reader.state, 2);
    ASSERT_EQ(p->count, 2);
    EXPECT_EQ(p->recipients[1]->name, cert_fields(carol_.exch).subject);
    tp::Bytes out(CMSB_CERT_BUFFER);
    long outLen = 0;
    ASSERT_EQ(reader.GetUserKeyBySN(1, p->authorDN, p->authorSerial, p->authorSerialLen, out.data(), &outLen), 0);
    EXPECT_EQ(tp::Bytes(out.begin(), out.begin() + outLen), alice_.exch);
    // The sized form refuses a buffer that is too small and tells the size it needs.
    EXPECT_EQ(reader.GetUserKeyBySN(1, p->authorDN, p->authorSerial, p->authorSerialLen, out.data(), 10, &outLen),
              CMSB_ERR_BUFFER);
    EXPECT_EQ(outLen, len_of(alice_.exch));
    // bob's certificate is not in the packet, and the store cannot be reached.
    tp::Bytes bobSn = cert_fields(bob_.exch).serial;
    EXPECT_EQ(reader.GetUserKeyBySN(1, nullptr, bobSn.data(), len_of(bobSn), out.data(), &outLen), CRTS_ERR_CONNECT);

    TSCSP bob;
    ASSERT_EQ(bob.InitCSP("bob", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(bob.ImportSesKey(p->recipients[0]->encryptedKey, static_cast<int>(p->recipients[0]->encryptedKeyLen),
                               out.data(), static_cast<int>(outLen)),
              0);
}

TEST_F(CmsBuildersTest, AnAuthorAloneAndAnAuthorGivenByCertificate) {
    TCMS_ENVELOPED env;
    useNodes(env);
    const char* names[] = {kAlice};
    ASSERT_EQ(env.Prepare(0, names, 1, alice_.exch.data(), len_of(alice_.exch)), 0);
    EXPECT_EQ(env.count, 1);
    EXPECT_STREQ(env.keyOid, tp::kSystemExchKeyOid);
    unsigned char key[] = {1};
    unsigned char* k[] = {key};
    long kl[] = {1};
    EXPECT_EQ(env.Create(k, kl, 1), 74);
    EXPECT_EQ(env.Create(nullptr, nullptr, 0), 0);
    EXPECT_EQ(env.state, 2);
    EXPECT_EQ(env.Prepare(kBob), 71);  // a written packet takes no more recipients
    env.Clear();
    EXPECT_EQ(env.state, 0);
    EXPECT_EQ(env.Prepare(kBob), 71);
}

class CmsSignedBuilderTest : public CmsBuildersTest {
protected:
    static void signWith(TCMS_SIGNED& s, const char* container,
                         const std::function<int(TCMS_SIGNED&, unsigned char**, long*)>& rcAttrs) {
        unsigned char* attrs = nullptr;
        long len = 0;
        ASSERT_EQ(rcAttrs(s, &attrs, &len), 0);
        tp::Bytes sig = sign_with(container, attrs, len);
        ASSERT_EQ(s.AddSignature(attrs, len, sig.data(), len_of(sig)), 0);
    }
    static tp::Bytes der_of(TCMS_SIGNED& s) {
        tp::Bytes der(static_cast<size_t>(s.GetSize()));
        EXPECT_EQ(s.GetData(der.data()), 0);
        return der;
    }
    // A detached message signed by the container's user, its signed attributes built for
    // attrsCert (the author attribute names that certificate's subject), its SignerInfo and
    // included certificate sidCert.
    static tp::Bytes included_message(const char* container, const tp::Bytes& attrsCert, const tp::Bytes& sidCert);
};

unsigned char g_digest[32] = {3, 1, 4};

tp::Bytes CmsSignedBuilderTest::included_message(const char* container, const tp::Bytes& attrsCert,
                                                 const tp::Bytes& sidCert) {
    TCMSSIMPLE msg;
    msg.UseIncCert(true);
    EXPECT_EQ(msg.CreateCMSSigned(nullptr, 0), 0);
    unsigned char* attrs = nullptr;
    long len = 0;
    tp::Bytes a = attrsCert, sid = sidCert;
    EXPECT_EQ(msg.GetAttribute(a.data(), len_of(a), g_digest, 32, &attrs, &len), 0);
    tp::Bytes sig = sign_with(container, attrs, len);
    EXPECT_EQ(msg.AddSignature(sid.data(), len_of(sid), attrs, len, sig.data(), len_of(sig)), 0);
    tp::Bytes der(static_cast<size_t>(msg.GetSize()));
    EXPECT_EQ(msg.GetData(der.data()), 0);
    return der;
}

TEST_F(CmsSignedBuilderTest, SignersFromTheStoreOrGivenAndLoadingWithTheirCertificates) {
    TCMS_SIGNED s;
    useNodes(s);
    unsigned char* attrs = nullptr;
    long len = 0;
    EXPECT_EQ(s.GetAttribute(alice_.sig.data(), len_of(alice_.sig), g_digest, 32, &attrs, &len), 71);
    tp::Bytes content(1000, 'x');
    ASSERT_EQ(s.Create(content.data(), len_of(content)), 0);
    EXPECT_EQ(s.AddSignature(g_digest, 32, g_digest, 32), 75);
    EXPECT_EQ(s.GetSize(), 71);

    // alice from the store by DN and serial; bob given by certificate; carol checked as sender.
    tp::Bytes aliceSn = cert_fields(alice_.sig).serial, bobCert = bob_.sig, carolCert = carol_.sig;
    signWith(s, "alice", [&](TCMS_SIGNED& m, unsigned char** a, long* l) {
        return m.GetAttribute(kAlice, aliceSn.data(), len_of(aliceSn), g_digest, 32, a, l);
    });
    EXPECT_EQ(tp::Bytes(s.signerCert, s.signerCert + s.signerCertLen), alice_.sig);
    EXPECT_EQ(s.AddSignature(g_digest, 32, g_digest, 32), 75);
    signWith(s, "bob", [&](TCMS_SIGNED& m, unsigned char** a, long* l) {
        return m.GetAttribute(bobCert.data(), len_of(bobCert), g_digest, 32, a, l);
    });
    EXPECT_EQ(s.GetAttributeEx(kAlice, carolCert.data(), len_of(carolCert), g_digest, 32, &attrs, &len), 68);
    signWith(s, "carol", [&](TCMS_SIGNED& m, unsigned char** a, long* l) {
        return m.GetAttributeEx("CN=carol;C=KZ;O=Zelto Test", carolCert.data(), len_of(carolCert), g_digest, 32, a, l);
    });
    tp::Bytes der = der_of(s);
    EXPECT_EQ(s.packet->cms->GetAdditionalInfosCount(0) > 0, false);  // no certificates by default

    TCMS_SIGNED reader;
    useNodes(reader);
    CMS_SIGN_INFO* info = nullptr;
    EXPECT_EQ(reader.LoadSigned(3, der.data(), len_of(der), &info), 76);
    EXPECT_EQ(reader.LoadSigned(-3, der.data(), len_of(der), &info), 76);
    ASSERT_EQ(reader.LoadSigned(-2, der.data(), len_of(der), &info), 0);
    ASSERT_EQ(info->count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info->signers[i]->certificate, nullptr);
    ASSERT_EQ(reader.LoadSigned(1, der.data(), len_of(der), &info), 0);
    EXPECT_EQ(info->signers[0]->certificate, nullptr);
    ASSERT_NE(info->signers[1]->certificate, nullptr);
    ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
    EXPECT_EQ(reader.state, 2);
    const tp::Bytes* certs[] = {&alice_.sig, &bob_.sig, &carol_.sig};
    for (int i = 0; i < 3; ++i) {
        CMS_SIGNER* sg = info->signers[i];
        ASSERT_NE(sg->certificate, nullptr);
        EXPECT_EQ(tp::Bytes(sg->certificate, sg->certificate + sg->certificateLen), *certs[i]);
        EXPECT_EQ(check_with(*certs[i], sg->signedAttrs, sg->signedAttrsLen, sg->signature, sg->signatureLen), 0);
    }
    // Without the node store the signers' certificates cannot be fetched.
    TCMS_SIGNED lost;
    useNodes(lost, false);
    EXPECT_EQ(lost.LoadSigned(-1, der.data(), len_of(der), &info), CRTS_ERR_CONNECT);
    EXPECT_EQ(lost.state, 0);
}

TEST_F(CmsSignedBuilderTest, IncludedCertificatesAreUsedOnlyWhenVerifiedAndNamingTheSender) {
    // mallory: a CA of the same name and a certificate copying alice's subject and serial.
    tp::TestPki forger(root());
    tp::CaSpec fakeCa;
    fakeCa.container = "forger-ca";
    tp::Bytes fakeCaCert;
    ASSERT_EQ(forger.MintCA(fakeCa, &fakeCaCert), 0) << forger.lastError();
    tp::UserSpec m;
    m.container = "mallory";
    m.cn = "alice";
    m.serial = alice_.sigSerial;
    tp::UserCerts mallory;
    ASSERT_EQ(forger.MintUser(m, &mallory), 0) << forger.lastError();
    ASSERT_EQ(cert_fields(mallory.sig).serial, cert_fields(alice_.sig).serial);

    const tp::Bytes genuine = included_message("alice", alice_.sig, alice_.sig);
    const tp::Bytes forged = included_message("mallory", mallory.sig, mallory.sig);
    // bob's own certificate under a sender attribute that names alice.
    const tp::Bytes misnamed = included_message("bob", alice_.sig, bob_.sig);

    ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
    ASSERT_EQ(cert_vrf->CheckCA(), 1);
    const struct {
        const char* what;
        const tp::Bytes& der;
        const tp::Bytes* cert;  // expected certificate, nullptr: none (not verified)
    } cases[] = {
        {"genuine", genuine, &alice_.sig},
        {"forged", forged, nullptr},
        {"misnamed", misnamed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The node store holds alice's genuine certificate: a refused included one must not
        // be replaced by it.
        TCMS_SIGNED reader;
        useNodes(reader);
        reader.UseIncCert(true);
        tp::Bytes der = c.der;
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
        ASSERT_EQ(info->count, 1);
        CMS_SIGNER* sg = info->signers[0];
        if (c.cert) {
            ASSERT_NE(sg->certificate, nullptr);
            EXPECT_EQ(tp::Bytes(sg->certificate, sg->certificate + sg->certificateLen), *c.cert);
        } else {
            EXPECT_EQ(sg->certificate, nullptr);
        }
    }
    // Where no CA is loaded nothing tells who issued a certificate: the forged one and the
    // genuine one alike are refused, and neither stands for the signer.
    ScopedVerifier noCa;
    for (const tp::Bytes* msg : {&forged, &genuine}) {
        TCMS_SIGNED reader;
        useNodes(reader, false);
        reader.UseIncCert(true);
        tp::Bytes der = *msg;
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
        ASSERT_EQ(info->count, 1);
        EXPECT_EQ(info->signers[0]->certificate, nullptr);
    }
}

// Certificates of the one CA whose CN values spell bob's DN: neither stands for bob, when bob's
// DN is required of the signer's own certificate (the archive's signature at close) nor when
// a received message names bob as its sender; bob's own certificate does.
TEST_F(CmsSignedBuilderTest, ACertificateWhoseValuesSpellAnotherDnIsNotThatParty) {
    using zelto::test::cat;
    using zelto::test::name_attr;
    using zelto::test::text;
    using zelto::test::tlv;
    const auto subject = [](const std::string& o, const std::string& cn) {
        return tlv(0x30, cat({tlv(0x31, name_attr(6, 0x13, text("KZ"))), tlv(0x31, name_attr(10, 0x13, text(o))),
                              tlv(0x31, name_attr(3, 0x0C, text(cn)))}));
    };
    const struct {
        const char* container;
        tp::Bytes name;
    } forgers[] = {
        {"mallory", subject("Zelto Test", "mallory+CN=bob")},
        {"trudy", subject("Evil", "bob;O=Zelto Test;C=KZ")},
    };
    ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
    for (const auto& f : forgers) {
        SCOPED_TRACE(f.container);
        tp::UserSpec spec;
        spec.container = f.container;
        spec.subjectName = f.name;
        tp::UserCerts forger;
        ASSERT_EQ(pki_->MintUser(spec, &forger), 0) << pki_->lastError();
        tp::Bytes cert = forger.sig;

        // Signing as bob with the forger's certificate is refused before anything is signed.
        TCMS_SIGNED s;
        useNodes(s);
        ASSERT_EQ(s.Create(g_digest, 32), 0);
        unsigned char* attrs = nullptr;
        long len = 0;
        EXPECT_EQ(s.GetAttributeEx(kBob, cert.data(), len_of(cert), g_digest, 32, &attrs, &len), 68);
        EXPECT_EQ(s.GetAttributeEx("CN=bob,O=Zelto Test,C=KZ", cert.data(), len_of(cert), g_digest, 32, &attrs, &len),
                  68);

        // A message signed by the forger that names bob as its sender, with the forger's
        // certificate included: the reader does not take it for bob's.
        TCMSSIMPLE msg;
        msg.UseIncCert(true);
        ASSERT_EQ(msg.CreateCMSSigned(nullptr, 0), 0);
        tp::Bytes bobCert = bob_.sig;
        ASSERT_EQ(msg.GetAttribute(bobCert.data(), len_of(bobCert), g_digest, 32, &attrs, &len), 0);
        tp::Bytes sig = sign_with(f.container, attrs, len);
        ASSERT_EQ(msg.AddSignature(cert.data(), len_of(cert), attrs, len, sig.data(), len_of(sig)), 0);
        tp::Bytes der(static_cast<size_t>(msg.GetSize()));
        ASSERT_EQ(msg.GetData(der.data()), 0);
        TCMS_SIGNED reader;
        useNodes(reader);
        reader.UseIncCert(true);
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
        ASSERT_EQ(info->count, 1);
        EXPECT_EQ(info->signers[0]->certificate, nullptr);
    }
    // The honest twin: bob's own certificate is bob, written either way.
    TCMS_SIGNED s;
    useNodes(s);
    ASSERT_EQ(s.Create(g_digest, 32), 0);
    tp::Bytes bobCert = bob_.sig;
    signWith(s, "bob", [&](TCMS_SIGNED& m, unsigned char** a, long* l) {
        return m.GetAttributeEx("commonName=bob, organizationName=Zelto Test, countryName=KZ", bobCert.data(),
                                len_of(bobCert), g_digest, 32, a, l);
    });
    tp::Bytes der = der_of(s);
    TCMS_SIGNED reader;
    useNodes(reader);
    CMS_SIGN_INFO* info = nullptr;
    ASSERT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
    ASSERT_NE(info->signers[0]->certificate, nullptr);
    EXPECT_EQ(tp::Bytes(info->signers[0]->certificate, info->signers[0]->certificate + info->signers[0]->certificateLen),
              bob_.sig);
}

// Signers whose CN prints as text that does not read back as the same Name (a BMPString in
// a code page of its own choice, a UTF8String holding what DN text escapes), each reading a
// message that carries its own certificate: the certificate is the signer's, and senderDN
// is the text it always was. Each row's twin is another party's certificate under the same
// genuine author attribute, the one a reading of the printed text back would name: refused.
TEST_F(CmsSignedBuilderTest, TheSignerIsFoundByTheNameOfItsAuthorAttribute) {
    using zelto::test::cat;
    using zelto::test::name_attr;
    using zelto::test::text;
    using zelto::test::tlv;
    const auto ucs2 = [](std::u32string s) {
        tp::Bytes out;
        for (char32_t c : s) out.insert(out.end(), {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        return out;
    };
    const auto subject = [](uint8_t tag, const tp::Bytes& cn) {
        return tlv(0x30, cat({tlv(0x31, name_attr(6, 0x13, text("KZ"))),
                              tlv(0x31, name_attr(10, 0x13, text("Zelto Test"))), tlv(0x31, name_attr(3, tag, cn))}));
    };
    constexpr uint8_t kUtf8 = 0x0C, kBmp = 0x1E;
    const struct {
        const char* what;
        tp::Bytes party, other;
    } rows[] = {
        // "Jos\xE9" read back in cp1251-KZ, and Cyrillic read back with the Kazakh letters.
        {"BMPString Latin-1", subject(kBmp, ucs2(U"Jos\u00E9")), subject(kUtf8, text("Jos\xD0\xB9"))},
        {"BMPString Serbian", subject(kBmp, ucs2(U"\u0409\u0438\u0459\u0430\u043D\u0430")),
         subject(kUtf8, text("\xD3\xA8\xD0\xB8\xD3\xA9\xD0\xB0\xD0\xBD\xD0\xB0"))},
        {"BMPString Kazakh", subject(kBmp, ucs2(U"\u049A\u0430\u0437\u0430\u049B")),
         subject(kBmp, ucs2(U"\u041A\u0430\u0437\u0430\u043A"))},
        {"UTF8String Latin-1", subject(kUtf8, text("Jos\xC3\xA9")), subject(kBmp, ucs2(U"Jose"))},
        {"backslash", subject(kUtf8, text("CORP\\ivanov")), subject(kUtf8, text("CORPivanov"))},
        {"'+' and '='", subject(kUtf8, text("R+D=1")), subject(kUtf8, text("R"))},
        {"comma", subject(kUtf8, text("Smith, John")), subject(kUtf8, text("Smith"))},
    };
    // The certificate LoadSigned took for the message's only signer (empty: none), and its
    // senderDN.
    const auto loaded = [&](tp::Bytes der, std::string* sender) {
        TCMS_SIGNED reader;
        useNodes(reader);
        reader.UseIncCert(true);
        CMS_SIGN_INFO* info = nullptr;
        EXPECT_EQ(reader.LoadSigned(-1, der.data(), len_of(der), &info), 0);
        if (!info || info->count != 1) return tp::Bytes{};
        const CMS_SIGNER* sg = info->signers[0];
        *sender = sg->senderDN ? sg->senderDN : "(null)";
        return sg->certificate ? tp::Bytes(sg->certificate, sg->certificate + sg->certificateLen) : tp::Bytes{};
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string party = "party" + std::to_string(n), other = "other" + std::to_string(n++);
        tp::UserCerts p, o;
        tp::UserSpec spec;
        spec.container = party;
        spec.subjectName = row.party;
        ASSERT_EQ(pki_->MintUser(spec, &p), 0) << pki_->lastError();
        spec.container = other;
        spec.subjectName = row.other;
        ASSERT_EQ(pki_->MintUser(spec, &o), 0) << pki_->lastError();

        std::string sender;
        EXPECT_EQ(loaded(included_message(party.c_str(), p.sig, p.sig), &sender), p.sig);
        EXPECT_EQ(sender, cert_fields(p.sig).subject);
        EXPECT_EQ(loaded(included_message(other.c_str(), p.sig, o.sig), &sender), tp::Bytes{}) << "another party";
        EXPECT_EQ(sender, cert_fields(p.sig).subject);
    }
}

}  // namespace
}  // namespace zelto::test
