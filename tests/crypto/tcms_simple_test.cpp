// The enveloped packet and the signed message of TCMSSIMPLE with keys and certificates of the
// test PKI: layouts checked by openssl, session keys unwrapped and signatures checked by the
// stand-in provider, the loaders' codes on hand-built messages.
#include "tcms_simple.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "crypto/cms_profile_fixture.h"
#include "tcms.h"
#include "tcrtsimple.h"
#include "tpkcs_attributes.h"

namespace zelto::test {
namespace {

// Returns the message's DER, or an empty vector when GetSize reports less than one byte or when
// GetData fails, so callers can test for emptiness alone. The buffer is sized from GetSize before
// GetData fills it.
tp::Bytes der_of(TCMSSIMPLE& m) {
    const long n = m.GetSize();
    if (n < 1) return {};
    tp::Bytes out(static_cast<size_t>(n));
    if (m.GetData(out.data()) != 0) return {};
    return out;
}

// Same pattern for a bare TCMS: GetCMSSize gives the length and GetCMSFull writes the whole
// ContentInfo. The packet_with helper uses it because it builds its messages without TCMSSIMPLE.
tp::Bytes der_of(TCMS& cms) {
    const long n = cms.GetCMSSize();
    if (n < 1) return {};
    tp::Bytes out(static_cast<size_t>(n));
    if (cms.GetCMSFull(out.data()) != 0) return {};
    return out;
}

// Encodes the whole attribute set. Unlike the two helpers above, it allocates whatever
// GetAttributesFullASNSize reports without checking that value first. The result is empty only
// when GetAttributesFullASN itself fails.
tp::Bytes der_of(TPkcsAttributes& attrs) {
    tp::Bytes out(static_cast<size_t>(attrs.GetAttributesFullASNSize()));
    if (attrs.GetAttributesFullASN(out.data()) != 0) return {};
    return out;
}

// Parses the certificate with TCertificate and copies out its subject Name as DER. The result is
// empty if the certificate does not parse or the copy fails. LoaderCodes feeds these names to the
// author and recipients attributes of its hand-built packets.
tp::Bytes subject_der(const tp::Bytes& cert) {
    TCertificate c;
    if (c.SetCertificate(cert.data(), len_of(cert)) != 0) return {};
    tp::Bytes name(static_cast<size_t>(c.GetSubjectNameSize()));
    return c.GetSubjectName(name.data()) == 0 ? name : tp::Bytes{};
}

// Fixture for enveloped packets. make_packet produces a well-formed packet through TCMSSIMPLE.
// packet_with assembles one directly on TCMS, so tests can omit or vary the unprotected attributes
// that the loader requires.
class CmsPacketTest : public CmsProfileTest {
protected:
    // Author alice, recipients bob and carol; the keys wrapped by alice's context.
    tp::Bytes make_packet(TCMSSIMPLE& m, TSCSP& author, std::vector<tp::Bytes>* keys) {
        *keys = wrap_for(author, {&bob_.exch, &carol_.exch});
        // The author's certificate comes first, followed by the recipients. The count passed below
        // (3) covers all three certificates, while only two keys are given: key i belongs to
        // certificate i+1.
        unsigned char* certs[] = {alice_.exch.data(), bob_.exch.data(), carol_.exch.data()};
        long lens[] = {len_of(alice_.exch), len_of(bob_.exch), len_of(carol_.exch)};
        unsigned char* k[] = {(*keys)[0].data(), (*keys)[1].data()};
        long kl[] = {len_of((*keys)[0]), len_of((*keys)[1])};
        EXPECT_EQ(m.CreateCMSPacket(certs, lens, k, kl, 3), 0);
        // A created packet leaves the object in state 2, the same state a loaded packet reports.
        EXPECT_EQ(m.state, 2);
        return der_of(m);
    }

    // A packet built straight on TCMS with the unprotected attributes given.
    tp::Bytes packet_with(const tp::Bytes& attrs) {
        // Both recipients receive the same dummy four-byte key because these packets are only
        // loaded, never unwrapped. An empty attrs skips AddUnprotectedAttributes altogether, which
        // yields the "no unprotected attributes" case (code 49).
        TCMS cms;
        unsigned char key[] = {1, 2, 3, 4};
        EXPECT_EQ(cms.CreateCMS(CMS_TYPE_ENVELOPED), 0);
        EXPECT_EQ(cms.AddEncryptedContent(CMSS_OID_ENVELOPED, CMSS_OID_CONTENT_ENCRYPTION, nullptr, 0), 0);
        EXPECT_EQ(cms.AddOriginator(0, alice_.exch.data(), len_of(alice_.exch), CMSS_OID_KEY_ENCRYPTION), 0);
        EXPECT_EQ(cms.AddRecipient(0, bob_.exch.data(), len_of(bob_.exch), key, sizeof key), 0);
        EXPECT_EQ(cms.AddRecipient(0, carol_.exch.data(), len_of(carol_.exch), key, sizeof key), 0);
        if (!attrs.empty()) { EXPECT_EQ(cms.AddUnprotectedAttributes(attrs.data(), len_of(attrs)), 0); }
        return der_of(cms);
    }
};

TEST_F(CmsPacketTest, EachRecipientUnwrapsItsKeyAndAThirdPartyCannot) {
    TSCSP author;
    ASSERT_EQ(author.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    TCMSSIMPLE writer;
    std::vector<tp::Bytes> keys;
    // Taken before the packet is built so the signing time read back later can be compared with
    // it.
    const time_t before = time(nullptr);
    tp::Bytes der = make_packet(writer, author, &keys);
    ASSERT_FALSE(der.empty());

    tp::Bytes plain(3000, 0x5a), data = plain;
    // The content is encrypted with the author's session context. Each recipient must reproduce
    // this plaintext after importing its wrapped key.
    ASSERT_EQ(author.Encrypt(data.data(), static_cast<int>(data.size()), true), 0);

    TCMSSIMPLE reader;
    CMS_ENVP* env = nullptr;
    ASSERT_EQ(reader.LoadCMSPacket(der.data(), len_of(der), &env), 0);
    // The returned record points into the reader's own envelope member, so it is valid only while
    // the reader lives and is overwritten by the next load.
    ASSERT_EQ(env, &reader.envelope);
    EXPECT_EQ(env->version, 2);
    EXPECT_STREQ(env->contentType, CMSS_OID_ENVELOPED);
    EXPECT_STREQ(env->contentEncAlg, CMSS_OID_CONTENT_ENCRYPTION);
    EXPECT_EQ(env->authorDN, cert_fields(alice_.exch).subject);
    EXPECT_STREQ(env->authorIssuer, "CN=Zelto Test CA;O=Zelto Test;C=KZ");
    EXPECT_EQ(tp::Bytes(env->authorSerial, env->authorSerial + env->authorSerialLen), cert_fields(alice_.exch).serial);
    // The signing time is read as local time from a UTC text: within a day of now.
    EXPECT_LT(std::labs(static_cast<long>(env->signTime - before)), 86400L);
    ASSERT_EQ(env->count, 2);
    const tp::Bytes* certs[] = {&bob_.exch, &carol_.exch};
    const char* who[] = {"bob", "carol"};
    for (int i = 0; i < 2; ++i) {
        CMS_ENVP_RECIPIENT* r = env->recipients[i];
        EXPECT_EQ(r->name, cert_fields(*certs[i]).subject);
        EXPECT_STREQ(r->issuer, "CN=Zelto Test CA;O=Zelto Test;C=KZ");
        EXPECT_EQ(tp::Bytes(r->serial, r->serial + r->serialLen), cert_fields(*certs[i]).serial);
        // Asserted rather than expected, because importing a key that differs from the wrapped one
        // would make the decryption check below meaningless.
        ASSERT_EQ(tp::Bytes(r->encryptedKey, r->encryptedKey + r->encryptedKeyLen), keys[static_cast<size_t>(i)]);

        TSCSP csp;
        ASSERT_EQ(csp.InitCSP(who[i], nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        // The recipient imports the session key with the author's exchange certificate as the
        // other party. This is the same certificate that LoadCMSPacket reported as the author.
        ASSERT_EQ(csp.ImportSesKey(r->encryptedKey, static_cast<int>(r->encryptedKeyLen), alice_.exch.data(),
                                   static_cast<int>(alice_.exch.size())),
                  0);
        tp::Bytes copy = data;
        ASSERT_EQ(csp.Decrypt(copy.data(), static_cast<int>(copy.size()), true), 0);
        EXPECT_EQ(copy, plain) << who[i];
    }
    TSCSP eve;
    ASSERT_EQ(eve.InitCSP("eve", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    // eve holds a key of the same test PKI but is not a recipient, so the import must fail for
    // her.
    EXPECT_NE(eve.ImportSesKey(env->recipients[0]->encryptedKey, static_cast<int>(env->recipients[0]->encryptedKeyLen),
                               alice_.exch.data(), static_cast<int>(alice_.exch.size())),
              0);
}

TEST_F(CmsPacketTest, LayoutHasTheSystemsFormAndIncludesTheAuthorOnlyWhenAsked) {
    TSCSP author;
    ASSERT_EQ(author.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    // The same packet is built twice: once without and once with the author's certificate
    // included, and the openssl dump and the lookups are checked for each.
    for (bool include : {false, true}) {
        SCOPED_TRACE(include);
        TCMSSIMPLE m;
        m.UseIncCert(include);
        std::vector<tp::Bytes> keys;
        const tp::Bytes der = make_packet(m, author, &keys);
        const std::string text = openssl_text(root(), der, "asn1parse -inform DER");
        ASSERT_NE(text.find("pkcs7-envelopedData"), std::string::npos) << text;
        // contentType of the ContentInfo and of the encryptedContentInfo.
        EXPECT_EQ(count_of(text, "pkcs7-envelopedData"), 2u);
        // Each of these OIDs must appear exactly once: the key-encryption algorithm, the
        // content-encryption algorithm, and the author and recipients attribute types.
        for (const char* oid : {CMSS_OID_KEY_ENCRYPTION, CMSS_OID_CONTENT_ENCRYPTION, CMSS_OID_AUTHOR,
                                CMSS_OID_RECIPIENTS})
            EXPECT_EQ(count_of(text, std::string(":") + oid), 1u) << oid;
        EXPECT_NE(text.find(":signingTime"), std::string::npos);
        EXPECT_NE(text.find("GENERALIZEDTIME"), std::string::npos);
        // No [1] ukm and no empty originatorInfo; the recipient info is a plain SEQUENCE
        // (version 3 right after the SET).
        EXPECT_EQ(text.find("cont [ 1 ]          \n"), std::string::npos);
        EXPECT_NE(text.find("SET               \n"), std::string::npos);
        // [0] of the ContentInfo and of the originator, with the certificate also the
        // originatorInfo, its certificates and the certificate's version.
        EXPECT_EQ(count_of(text, "cont [ 0 ]"), include ? 5u : 2u) << text;

        TCMSSIMPLE reader;
        CMS_ENVP* env = nullptr;
        ASSERT_EQ(reader.LoadCMSPacket(const_cast<unsigned char*>(der.data()), len_of(der), &env), 0);
        TCRTSIMPLE store;
        const CertFields f = cert_fields(alice_.exch);
        tp::Bytes sn = f.serial;
        // Without the included certificate, the lookup by serial has nothing to search and returns
        // 67. The same code is used for "not found" further down.
        EXPECT_EQ(reader.GetCertBySerial(0, nullptr, sn.data(), len_of(sn), &store), include ? 0 : 67);
        if (include) {
            EXPECT_EQ(tp::Bytes(store.result, store.result + store.resultLen), alice_.exch);
            // By DN, written in another order, and a DN that is not there.
            EXPECT_EQ(reader.GetCertBySerial(0, "C=KZ;O=Zelto Test;CN=alice", nullptr, 0, &store), 0);
            EXPECT_EQ(reader.GetCertBySerial(0, "C=KZ;O=Zelto Test;CN=bob", nullptr, 0, &store), 67);
            // With a serial and another subject: refused.
            EXPECT_EQ(reader.GetCertBySerial(0, "C=KZ;O=Zelto Test;CN=bob", sn.data(), len_of(sn), &store), 67);
            // Adding the same certificate again keeps one copy; another is added.
            EXPECT_EQ(reader.add_cert(alice_.exch.data(), len_of(alice_.exch)), 0);
            // Counts the certificates held in the message: the first add_cert of alice's
            // certificate left the count at one, and bob's raises it to two.
            EXPECT_EQ(reader.cms->GetAdditionalInfosCount(0), 1);
            EXPECT_EQ(reader.add_cert(bob_.exch.data(), len_of(bob_.exch)), 0);
            EXPECT_EQ(reader.cms->GetAdditionalInfosCount(0), 2);
        }
    }
}

TEST_F(CmsPacketTest, LoaderCodes) {
    const tp::Bytes alice = subject_der(alice_.exch), bob = subject_der(bob_.exch), carol = subject_der(carol_.exch);
    // A GeneralizedTime text of 15 characters. The attributes are given length 15, so the
    // terminating NUL of the array is left out.
    const unsigned char when[] = "20260101120000Z";
    // Builds unprotected attributes: optionally the author (alice's subject), then the first
    // "names" entries of bob, carol and alice as recipients' names, and optionally the signing
    // time.
    auto attrs = [&](bool author, int names, bool time) {
        TPkcsAttributes a;
        if (author) { EXPECT_EQ(a.SetAttribute(CMSS_OID_AUTHOR, 1, alice.data(), len_of(alice), true), 0); }
        const tp::Bytes* n[] = {&bob, &carol, &alice};
        for (int i = 0; i < names; ++i) EXPECT_EQ(a.SetAttribute(CMSS_OID_RECIPIENTS, 1, n[i]->data(), len_of(*n[i]), false), 0);
        if (time) { EXPECT_EQ(a.SetAttribute(PKA_OID_SIGNING_TIME, 0, when, 15, true), 0); }
        return der_of(a);
    };

    // Surplus names are ignored; a missing one leaves the recipient without a name.
    for (int names : {3, 1}) {
        tp::Bytes der = packet_with(attrs(true, names, true));
        TCMSSIMPLE m;
        CMS_ENVP* env = nullptr;
        ASSERT_EQ(m.LoadCMSPacket(der.data(), len_of(der), &env), 0);
        ASSERT_EQ(env->count, 2);
        EXPECT_EQ(env->recipients[0]->name, cert_fields(bob_.exch).subject);
        if (names == 3)
            EXPECT_EQ(env->recipients[1]->name, cert_fields(carol_.exch).subject);
        else
            EXPECT_EQ(env->recipients[1]->name, nullptr);
    }

    TCMSSIMPLE signer;
    ASSERT_EQ(signer.CreateCMSSigned(nullptr, 0), 0);
    const tp::Bytes signedDer = der_of(signer);
    const struct {
        const char* what;
        tp::Bytes der;
        int code;
    } cases[] = {
        {"a signed message", signedDer, 38},
        {"not CMS", tp::Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, 38},
        {"no unprotected attributes", packet_with({}), 49},
        {"no author", packet_with(attrs(false, 2, true)), 50},
        {"no recipients' names", packet_with(attrs(true, 0, true)), 51},
        {"no signing time", packet_with(attrs(true, 2, false)), 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCMSSIMPLE m;
        tp::Bytes der = c.der;
        CMS_ENVP* env = nullptr;
        EXPECT_EQ(m.LoadCMSPacket(der.data(), len_of(der), &env), c.code);
        // A failed load leaves no message. GetSize then returns 21, the same code the
        // signed-message operations return before anything is created.
        EXPECT_EQ(m.state, 0);
        EXPECT_EQ(m.GetSize(), 21);
        // The signing time is checked after the recipients have been read, so with code 52 both
        // recipient records, carol's name included, are already filled in.
        if (c.code == 52) {
            // The records keep what was read before the failure.
            ASSERT_EQ(m.envelope.count, 2);
            EXPECT_EQ(m.envelope.recipients[1]->name, cert_fields(carol_.exch).subject);
        }
    }

    // Creation failures: a recipient without a key, a certificate that does not parse.
    TCMSSIMPLE m;
    // A SEQUENCE header claiming one byte, used both as a key with length 0 and as a certificate
    // that does not parse.
    unsigned char junk[] = {0x30, 0x01, 0x00};
    unsigned char* certs[] = {alice_.exch.data(), bob_.exch.data()};
    long lens[] = {len_of(alice_.exch), len_of(bob_.exch)};
    unsigned char* keys[] = {junk};
    long keyLens[] = {0};
    // Two certificates and one key of length zero: the recipient's key is rejected with 26.
    EXPECT_EQ(m.CreateCMSPacket(certs, lens, keys, keyLens, 2), 26);
    certs[0] = junk;
    lens[0] = sizeof junk;
    // A count of 1 leaves only the author, so no key is consulted and the unparsable author
    // certificate gives 25. Neither failure leaves a message in the object.
    EXPECT_EQ(m.CreateCMSPacket(certs, lens, keys, keyLens, 1), 25);
    EXPECT_EQ(m.state, 0);
}

// Fixture for signed messages whose sign helper performs the full GetAttribute, external signature
// and AddSignature cycle for one signer.
class CmsSignedTest : public CmsProfileTest {
protected:
    // One signature of the container's user over the message's attributes for digest.
    void sign(TCMSSIMPLE& m, const char* container, const tp::Bytes& cert, tp::Bytes* handedOut) {
        unsigned char digest[32];
        // The digest is filled with the container's first letter, so alice's and bob's signatures
        // cover different digests. Two signatures by alice share the same digest.
        memset(digest, container[0], sizeof digest);
        unsigned char* attrs = nullptr;
        long attrsLen = 0;
        tp::Bytes c = cert;
        ASSERT_EQ(m.GetAttribute(c.data(), len_of(c), digest, sizeof digest, &attrs, &attrsLen), 0);
        // The attribute bytes are copied before AddSignature so the test keeps exactly what was
        // signed and can compare it with the signedAttrs the loader returns.
        handedOut->assign(attrs, attrs + attrsLen);
        tp::Bytes sig = sign_with(container, attrs, attrsLen);
        ASSERT_EQ(m.AddSignature(c.data(), len_of(c), attrs, attrsLen, sig.data(), len_of(sig)), 0);
    }
};

TEST_F(CmsSignedTest, TwoSignersLoadInOrderWithTheSignedBytes) {
    for (bool include : {false, true}) {
        SCOPED_TRACE(include);
        TCMSSIMPLE m;
        m.UseIncCert(include);
        tp::Bytes content = {'h', 'e', 'l', 'l', 'o'};
        ASSERT_EQ(m.CreateCMSSigned(content.data(), len_of(content)), 0);
        tp::Bytes a1, a2, a3;
        sign(m, "alice", alice_.sig, &a1);
        sign(m, "bob", bob_.sig, &a2);
        sign(m, "alice", alice_.sig, &a3);  // the same signer again: its certificate stays once
        // A count that is not positive is treated as zero. With inclusion, the second signature by
        // alice adds no copy, so two certificates remain: alice's and bob's.
        EXPECT_EQ(m.cms->GetAdditionalInfosCount(0) > 0 ? m.cms->GetAdditionalInfosCount(0) : 0, include ? 2 : 0);
        const tp::Bytes der = der_of(m);
        ASSERT_FALSE(der.empty());

        const std::string text = openssl_text(root(), der, "cms -inform DER -cmsout -print");
        EXPECT_NE(text.find("contentType: pkcs7-signedData"), std::string::npos) << text;
        // Four occurrences: one in each of the three SignerInfos plus one in the message's
        // digestAlgorithms set.
        EXPECT_EQ(count_of(text, "(" CMSS_OID_DIGEST ")"), 4u) << text;  // digestAlgorithms once
        // Three signers, and twice in each of the two certificates when included.
        EXPECT_EQ(count_of(text, "(" CMSS_OID_SIGNATURE ")"), include ? 7u : 3u);
        EXPECT_EQ(count_of(text, "(" CMSS_OID_AUTHOR ")"), 3u);
        EXPECT_EQ(count_of(text, "GENERALIZEDTIME:"), 3u);
        // openssl prints the certificates field as absent exactly when inclusion is off.
        EXPECT_EQ(text.find("certificates:\n      <ABSENT>") == std::string::npos, include) << text;

        TCMSSIMPLE reader;
        CMS_SIGN_INFO* info = nullptr;
        tp::Bytes in = der;
        ASSERT_EQ(reader.LoadCMSSigned(in.data(), len_of(in), &info), 0);
        // A loaded signed message is in state 1, the state that accepts further signatures.
        EXPECT_EQ(reader.state, 1);
        EXPECT_EQ(info->version, 3);
        EXPECT_STREQ(info->contentType, CMSS_OID_DATA);
        EXPECT_EQ(tp::Bytes(info->content, info->content + info->contentLen), content);
        ASSERT_EQ(info->count, 3);
        const tp::Bytes* certs[] = {&alice_.sig, &bob_.sig, &alice_.sig};
        const tp::Bytes* attrs[] = {&a1, &a2, &a3};
        for (int i = 0; i < 3; ++i) {
            CMS_SIGNER* s = info->signers[i];
            EXPECT_EQ(s->version, 1);
            EXPECT_EQ(s->senderDN, cert_fields(*certs[i]).subject);
            EXPECT_STREQ(s->issuerDN, "CN=Zelto Test CA;O=Zelto Test;C=KZ");
            EXPECT_EQ(tp::Bytes(s->serial, s->serial + s->serialLen), cert_fields(*certs[i]).serial);
            EXPECT_STREQ(s->digestAlg, CMSS_OID_DIGEST);
            EXPECT_STREQ(s->signatureAlg, CMSS_OID_SIGNATURE);
            ASSERT_EQ(s->digestLen, 32);
            ASSERT_NE(s->signTimeText, nullptr);
            EXPECT_EQ(strlen(s->signTimeText), 15u);
            // This loader never fills certificate, not even in the pass where the message carries
            // certificates, because the reader has no inclusion setting of its own.
            EXPECT_EQ(s->certificate, nullptr);
            ASSERT_EQ(tp::Bytes(s->signedAttrs, s->signedAttrs + s->signedAttrsLen), *attrs[i]);
            // Each signature verifies against its signer's certificate over the exact signedAttrs
            // bytes, and it does so in the order the signatures were added.
            EXPECT_EQ(check_with(*certs[i], s->signedAttrs, s->signedAttrsLen, s->signature, s->signatureLen), 0);
        }
        // A loaded message takes a further signature.
        tp::Bytes a4;
        // The loaded reader keeps its three signers, so carol's signature makes four in the
        // rewritten message.
        sign(reader, "carol", carol_.sig, &a4);
        tp::Bytes again = der_of(reader);
        TCMSSIMPLE third;
        ASSERT_EQ(third.LoadCMSSigned(again.data(), len_of(again), &info), 0);
        EXPECT_EQ(info->count, 4);
    }
}

TEST_F(CmsSignedTest, DetachedMessagesStatesAndTheSenderCheck) {
    TCMSSIMPLE m;
    unsigned char digest[32] = {1};
    unsigned char* attrs = nullptr;
    long attrsLen = 0;
    tp::Bytes cert = alice_.sig;
    // Before any message exists, GetAttribute returns 38, while AddSignature and GetSize return
    // 21.
    EXPECT_EQ(m.GetAttribute(cert.data(), len_of(cert), digest, 32, &attrs, &attrsLen), 38);
    EXPECT_EQ(m.AddSignature(cert.data(), len_of(cert), digest, 32, digest, 32), 21);
    EXPECT_EQ(m.GetSize(), 21);

    // A null, zero-length content creates a detached message. The reader later reports a null
    // content of length zero.
    ASSERT_EQ(m.CreateCMSSigned(nullptr, 0), 0);
    // The sender in another order of its parts passes; another CN does not.
    EXPECT_EQ(m.GetAttributeEx("C=KZ;O=Zelto Test;CN=alice", cert.data(), len_of(cert), digest, 32, &attrs, &attrsLen),
              0);
    EXPECT_EQ(m.GetAttributeEx("C=KZ;O=Zelto Test;CN=bob", cert.data(), len_of(cert), digest, 32, &attrs, &attrsLen),
              68);
    unsigned char junk[] = {0x30, 0x00};
    // A certificate that does not parse is refused with 31.
    EXPECT_EQ(m.GetAttribute(junk, sizeof junk, digest, 32, &attrs, &attrsLen), 31);
    tp::Bytes handed;
    // The successful GetAttributeEx call above added no signer. Only AddSignature does, so the
    // message ends up with one signer.
    CmsSignedTest::sign(m, "alice", alice_.sig, &handed);
    tp::Bytes der = der_of(m);
    CMS_SIGN_INFO* info = nullptr;
    TCMSSIMPLE reader;
    ASSERT_EQ(reader.LoadCMSSigned(der.data(), len_of(der), &info), 0);
    EXPECT_EQ(info->content, nullptr);
    EXPECT_EQ(info->contentLen, 0);
    EXPECT_EQ(info->count, 1);

    // A packet held: the signed-message operations refuse.
    TSCSP author;
    ASSERT_EQ(author.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    std::vector<tp::Bytes> keys = wrap_for(author, {&bob_.exch});
    unsigned char* certs[] = {alice_.exch.data(), bob_.exch.data()};
    long lens[] = {len_of(alice_.exch), len_of(bob_.exch)};
    unsigned char* k[] = {keys[0].data()};
    long kl[] = {len_of(keys[0])};
    // Creating a packet on the same object replaces the signed message. From then on, the
    // signed-message calls refuse just as they do on an empty object.
    ASSERT_EQ(m.CreateCMSPacket(certs, lens, k, kl, 2), 0);
    EXPECT_EQ(m.GetAttribute(cert.data(), len_of(cert), digest, 32, &attrs, &attrsLen), 38);
    EXPECT_EQ(m.AddSignature(cert.data(), len_of(cert), digest, 32, digest, 32), 21);
    tp::Bytes packet = der_of(m);
    // Loading a packet as a signed message gives 38, the code also returned for DER that is not
    // CMS at all.
    EXPECT_EQ(reader.LoadCMSSigned(packet.data(), len_of(packet), &info), 38);
}

TEST_F(CmsSignedTest, LoaderCodesOfHandBuiltSigners) {
    const tp::Bytes name = subject_der(alice_.sig);
    const unsigned char when[] = "20260101120000Z";
    const unsigned char digest[32] = {7};
    // The contentType attribute is always written. The message digest, signing time and author
    // attributes are each optional, so every case can drop one of them.
    auto attrs = [&](bool sender, bool time, bool md) {
        TPkcsAttributes a;
        const auto* data = reinterpret_cast<const unsigned char*>(CMSS_OID_DATA);
        EXPECT_EQ(a.SetAttribute(PKA_OID_CONTENT_TYPE, 0, data, static_cast<long>(strlen(CMSS_OID_DATA)), true), 0);
        if (md) { EXPECT_EQ(a.SetAttribute(PKA_OID_MESSAGE_DIGEST, 0, digest, sizeof digest, true), 0); }
        if (time) { EXPECT_EQ(a.SetAttribute(PKA_OID_SIGNING_TIME, 0, when, 15, true), 0); }
        if (sender) { EXPECT_EQ(a.SetAttribute(CMSS_OID_AUTHOR, 1, name.data(), len_of(name), true), 0); }
        return der_of(a);
    };
    // Builds a signed message on TCMS with a signer identified through idType. For idType 3, four
    // raw octets serve as the key identifier; any other idType passes alice's certificate. The
    // 64-byte signature is a placeholder, and these cases do not verify it.
    auto message = [&](int idType, const tp::Bytes& signedAttrs) {
        TCMS cms;
        EXPECT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), 0);
        EXPECT_EQ(cms.AddPlainContent(CMSS_OID_DATA, nullptr, 0), 0);
        unsigned char sig[64] = {9};
        // idType 3: a subject key identifier given as its octets.
        tp::Bytes id = idType == 3 ? tp::Bytes{1, 2, 3, 4} : alice_.sig;
        EXPECT_EQ(cms.AddSignature(idType, id.data(), len_of(id), CMSS_OID_DIGEST,
                                   signedAttrs.empty() ? nullptr : signedAttrs.data(), len_of(signedAttrs),
                                   CMSS_OID_SIGNATURE, sig, sizeof sig, nullptr, 0),
                  0);
        return der_of(cms);
    };

    // A key-identifier signer is written with version 3; as version 1 it reaches the
    // identifier check.
    tp::Bytes keyIdV1 = message(3, attrs(true, true, true));
    // In DER: INTEGER 3, then a [0] primitive of four octets 1,2,3,4, which is the SignerInfo
    // version followed by its key identifier. at[2] is the version's value byte, so setting it to
    // 1 turns the version into 1 while keeping the key identifier.
    const tp::Bytes v3 = {0x02, 0x01, 0x03, 0x80, 0x04, 1, 2, 3, 4};
    auto at = std::search(keyIdV1.begin(), keyIdV1.end(), v3.begin(), v3.end());
    ASSERT_NE(at, keyIdV1.end());
    at[2] = 0x01;
    const struct {
        const char* what;
        tp::Bytes der;
        int code;
    } cases[] = {
        {"complete", message(0, attrs(true, true, true)), 0},
        {"no sender", message(0, attrs(false, true, true)), 0},
        {"no signing time", message(0, attrs(true, false, true)), 60},
        {"no message digest", message(0, attrs(true, true, false)), 62},
        {"no signed attributes", message(0, {}), 58},
        {"a key identifier", message(3, attrs(true, true, true)), 63},
        {"a key identifier as version 1", keyIdV1, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCMSSIMPLE m;
        tp::Bytes der = c.der;
        CMS_SIGN_INFO* info = nullptr;
        EXPECT_EQ(m.LoadCMSSigned(der.data(), len_of(der), &info), c.code);
        // Only a successful load leaves state 1. Every failure leaves state 0.
        EXPECT_EQ(m.state, c.code == 0 ? 1 : 0);
        if (c.code == 0) {
            ASSERT_EQ(info->count, 1);
            const bool sender = std::string(c.what) == "complete";
            // The author's Name is printed starting with CN, and an absent author attribute gives
            // an empty senderDN rather than a null one.
            EXPECT_STREQ(info->signers[0]->senderDN, sender ? "CN=alice;O=Zelto Test;C=KZ" : "");
            EXPECT_EQ(tp::Bytes(info->signers[0]->digest, info->signers[0]->digest + 32),
                      tp::Bytes(digest, digest + 32));
            EXPECT_STREQ(info->signers[0]->signTimeText, "20260101120000Z");
        }
    }
}

}  // namespace
}  // namespace zelto::test
