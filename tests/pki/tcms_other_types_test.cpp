// TCMS DigestedData, EncryptedData and AuthenticatedData: a built SHA-256 DigestedData that
// openssl verifies; openssl's DigestedData and EncryptedData loaded; an AuthenticatedData
// round trip with its pruning and index arithmetic; the builders' codes, with refused calls
// leaving the message as it was; validation of loaded structures.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "support/pki/cms_der_parts.h"
#include "support/properties/cms_enveloped_fuzz_properties.h"
#include "support/pki/cms_test.h"
#include "support/pki/pki_fixture.h"
#include "support/pki/pki_fixtures.h"

using namespace zelto::test;
using namespace zelto::test::cms_parts;

namespace {

// Dotted OIDs in the text form the API takes and returns; kSha256 is the algorithm that openssl
// produces and checks below.
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kHmacGost = "1.2.643.7.1.1.4.1";
constexpr const char* kStreebog256 = "1.2.643.7.1.1.2.2";

// One-shot EVP digest; n receives the 32-octet length.
Bytes sha256(const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return Bytes(md, md + n);
}

// The tree as it stands, without pruning.
Bytes unpruned(TCMS& cms) {
    // GetCMSFull writes the tree without pruning; the whole zeroed 8192-octet buffer is returned,
    // so two snapshots are equal only if both the bytes and the length written are unchanged.
    Bytes out(8192);
    EXPECT_EQ(cms.GetCMSFull(out.data(), static_cast<long>(out.size())), CMS_OK);
    return out;
}

// which is 0 for the authenticated set and 1 for the unauthenticated one; a negative size or a
// failed copy yields an empty vector, which the tests read as absent.
Bytes auth_attrs(TCMS& cms, int which) {
    const long n = cms.GetAuthAttributesSize(which);
    if (n < 1) return {};
    Bytes out(static_cast<size_t>(n));
    return cms.GetAuthAttributes(which, out.data()) == CMS_OK ? out : Bytes();
}

// Holds copies of what GetMesAuthenticationCode points to; on failure only rc is set and the
// strings and MAC stay empty.
struct Mac {
    std::string mac_alg, digest_alg;
    Bytes mac;
    int rc;
};
Mac mac_of(TCMS& cms) {
    char* m = nullptr;
    char* d = nullptr;
    unsigned char* p = nullptr;
    long n = 0;
    Mac out;
    out.rc = cms.GetMesAuthenticationCode(&m, &d, &p, &n);
    // The pointers are read only on success; the tests expect an empty string in digest_alg when
    // no digest algorithm was set.
    if (out.rc == CMS_OK) out = {m, d, Bytes(p, p + n), CMS_OK};
    return out;
}

// An AuthenticatedData with one recipient info and its content, no MAC yet.
void start_auth(TCMS& cms, const Bytes& content) {
    const Bytes author = pki_file("leaf-2060.der");
    const Bytes recipient = pki_file("leaf-small.der");
    const Bytes key = {0xAB, 0xCD};
    // The originator is given with id type 0 and the recipient with id type 1, which the round
    // trip reads back as issuer-and-serial and subject key identifier; every test checks the key
    // AB CD at recipient (0, 0).
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_AUTHENTICATED), CMS_OK);
    ASSERT_EQ(cms.AddOriginator(0, author.data(), static_cast<long>(author.size()), "1.2.643.7.1.1.6.1"), CMS_OK);
    ASSERT_EQ(cms.AddRecipient(1, recipient.data(), static_cast<long>(recipient.size()), key.data(), 2), CMS_OK);
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, content.data(), static_cast<long>(content.size())), CMS_OK);
}

// Runs the openssl tool inside dir; false on a non-zero exit.
bool openssl_ok(const std::string& dir, const std::string& args) { return shell(dir, "openssl " + args); }

struct LoadCase {
    const char* what;
    Bytes der;
    int rc;
};
// A negative expected code only checks the refusal; an accepted case must re-encode byte for byte
// and pass the shared enveloped-properties check.
void check_loads(const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TCMS cms;
        EXPECT_EQ(cms_load(cms, c.der), c.rc);
        if (c.rc < 0) continue;
        EXPECT_EQ(cms_encode(cms), c.der);
        EXPECT_TRUE(cms_enveloped_properties(c.der.data(), c.der.size()));
    }
}

}  // namespace

TEST(TCMSDigested, BuiltSha256MessagePassesOpensslDigestVerify) {
    const Bytes content = text("a digested message\n");
    const Bytes md = sha256(content);
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_DIGESTED), CMS_OK);
    unsigned char* p = nullptr;
    long n = 0;
    // Before AddMessageDigest the digest getter fails and the algorithm reads as an empty string.
    EXPECT_EQ(cms.GetMessageDigest(&p, &n), CMS_ERR_NO_DIGEST);
    EXPECT_STREQ(cms.GetDigestAlgorithm(), "");
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, content.data(), static_cast<long>(content.size())), CMS_OK);
    const Bytes wrong(32, 0x5A);
    // The first digest has another algorithm and wrong bytes; the second call replaces both, as
    // the loaded copy confirms.
    ASSERT_EQ(cms.AddMessageDigest("1.2.643.7.1.1.2.2", wrong.data(), 32), CMS_OK);
    ASSERT_EQ(cms.AddMessageDigest(kSha256, md.data(), static_cast<long>(md.size())), CMS_OK);  // replaces
    const Bytes der = cms_encode(cms);

    TCMS back;
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_DIGESTED);
    EXPECT_EQ(cms_encode(back), der);
    // The built message carries version 2, while the openssl-made one below loads with 0; each
    // re-encodes unchanged.
    EXPECT_EQ(back.GetCMSVersion(), 2);
    EXPECT_STREQ(back.GetDigestAlgorithm(), kSha256);
    ASSERT_EQ(back.GetMessageDigest(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), md);
    ASSERT_EQ(back.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), content);

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file(dir.file("d.der"), der));
    // openssl recomputes SHA-256 over the encapsulated content, compares it with the stored
    // digest, and writes the content out on success.
    ASSERT_TRUE(openssl_ok(dir.path(), "cms -digest_verify -inform DER -in d.der -out out.txt"));
    EXPECT_EQ(read_file(dir.file("out.txt")), content);
    // A wrong digest fails the check: the test can tell.
    ASSERT_EQ(back.AddMessageDigest(kSha256, wrong.data(), 32), CMS_OK);
    ASSERT_TRUE(write_file(dir.file("d.der"), cms_encode(back)));
    EXPECT_FALSE(openssl_ok(dir.path(), "cms -digest_verify -inform DER -in d.der -out out.txt"));
}

TEST(TCMSDigested, AddMessageDigestCodes) {
    const Bytes md(32, 1);
    TCMS none;
    // An uncreated object fails the digest calls with CMS_ERR_NOT_CREATED.
    EXPECT_EQ(none.AddMessageDigest(kSha256, md.data(), 32), CMS_ERR_NOT_CREATED);
    unsigned char* p = nullptr;
    long n = 0;
    EXPECT_EQ(none.GetMessageDigest(&p, &n), CMS_ERR_NOT_CREATED);
    TCMS env;
    ASSERT_EQ(env.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // A created message of another type gets CMS_ERR_WRONG_TYPE here, whereas
    // AddMesAuthenticationCode on an enveloped message reports CMS_ERR_NOT_CREATED.
    EXPECT_EQ(env.AddMessageDigest(kSha256, md.data(), 32), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(env.GetMessageDigest(&p, &n), CMS_ERR_WRONG_TYPE);
    EXPECT_STREQ(env.GetDigestAlgorithm(), "");

    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_DIGESTED), CMS_OK);
    ASSERT_EQ(cms.AddMessageDigest(kSha256, md.data(), 32), CMS_OK);
    const Bytes before = unpruned(cms);
    // A null digest, zero or negative length, a null algorithm and a name that is not a dotted OID
    // are all refused with the same code.
    EXPECT_EQ(cms.AddMessageDigest(kSha256, nullptr, 32), CMS_ERR_DIGEST_ARGS);
    EXPECT_EQ(cms.AddMessageDigest(kSha256, md.data(), 0), CMS_ERR_DIGEST_ARGS);
    EXPECT_EQ(cms.AddMessageDigest(kSha256, md.data(), -1), CMS_ERR_DIGEST_ARGS);
    EXPECT_EQ(cms.AddMessageDigest(nullptr, md.data(), 32), CMS_ERR_DIGEST_ARGS);
    EXPECT_EQ(cms.AddMessageDigest("sha256", md.data(), 32), CMS_ERR_DIGEST_ARGS);
    // None of the refused calls touched the digest set earlier.
    EXPECT_EQ(unpruned(cms), before);
}

TEST(TCMSDigested, OpensslDigestedDataLoads) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const Bytes content = text("openssl digested\n");
    ASSERT_TRUE(write_file(dir.file("c.txt"), content));
    // -binary keeps the text byte for byte, so the stored digest matches sha256(content).
    ASSERT_TRUE(openssl_ok(dir.path(), "cms -digest_create -binary -in c.txt -md sha256 -outform DER -out d.der"));
    const Bytes der = read_file(dir.file("d.der"));
    TCMS cms;
    ASSERT_EQ(cms_load(cms, der), CMS_TYPE_DIGESTED);
    EXPECT_EQ(cms.GetCMSVersion(), 0);
    EXPECT_STREQ(cms.GetDigestAlgorithm(), kSha256);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetMessageDigest(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), sha256(content));
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), content);
    EXPECT_EQ(cms_encode(cms), der);
}

TEST(TCMSEncrypted, OpensslEncryptedDataLoads) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file(dir.file("c.txt"), text("twenty bytes of text")));
    // -aes128 writes AES-128-CBC under a fixed secret key; the 20 octets of text pad up to two
    // 16-octet blocks.
    ASSERT_TRUE(openssl_ok(dir.path(), "cms -EncryptedData_encrypt -in c.txt -aes128 -secretkey "
                                       "000102030405060708090a0b0c0d0e0f -outform DER -out e.der"));
    const Bytes der = read_file(dir.file("e.der"));
    TCMS cms;
    ASSERT_EQ(cms_load(cms, der), CMS_TYPE_ENCRYPTED);
    // The standard OID of AES-128-CBC.
    EXPECT_STREQ(cms.GetContentEncAlgorithm(), "2.16.840.1.101.3.4.1.2");
    EXPECT_STREQ(cms.GetContentType(), CMS_OID_DATA);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(n, 32);  // 20 octets and their CBC padding
    EXPECT_FALSE(cms.HaveUnprotectedAttributes());
    // Loading keeps openssl's encoding byte for byte.
    EXPECT_EQ(cms_encode(cms), der);
    // Unprotected attributes added to openssl's message: it loads again with them.
    ASSERT_EQ(cms.AddUnprotectedAttributes(attrs_a().data()), CMS_OK);
    TCMS back;
    ASSERT_EQ(cms_load(back, cms_encode(cms)), CMS_TYPE_ENCRYPTED);
    EXPECT_TRUE(back.HaveUnprotectedAttributes());
}

TEST(TCMSEncrypted, ValidationOfLoadedEncryptedData) {
    const Bytes v = from_hex("020100");
    const Bytes eci = encrypted_content();
    // Builds an EncryptedData ContentInfo from the listed elements, in order.
    auto enc = [&](std::initializer_list<Bytes> e) { return content_info(kEncryptedOid, e); };
    // Accepted: a version, a content info, and optionally a non-empty [1] set whose attributes
    // carry values; refused: any other element or tag after the content info, a missing content
    // info, a version that is not an INTEGER, and a content info without algorithm.
    check_loads({
        {"content only", enc({v, eci}), CMS_TYPE_ENCRYPTED},
        {"with unprotected attributes", enc({v, eci, retag(attrs_a(), 0xA1)}), CMS_TYPE_ENCRYPTED},
        {"empty [1]", enc({v, eci, from_hex("a100")}), CMS_ERR_CONTENT},
        {"attribute without values", enc({v, eci, from_hex("a10d300b06092a864886f70d010903")}), CMS_ERR_CONTENT},
        {"attributes under [0]", enc({v, eci, retag(attrs_a(), 0xA0)}), CMS_ERR_CONTENT},
        {"four elements", enc({v, eci, retag(attrs_a(), 0xA1), from_hex("0500")}), CMS_ERR_CONTENT},
        {"no content info", enc({v}), CMS_ERR_CONTENT},
        {"version not an INTEGER", enc({from_hex("0500"), eci}), CMS_ERR_CONTENT},
        {"content info without algorithm", enc({v, seq({from_hex("06092a864886f70d010701")})}), CMS_ERR_CONTENT},
    });
}

TEST(TCMSDigested, ValidationOfLoadedDigestedData) {
    // v is INTEGER 2, alg an AlgorithmIdentifier with NULL parameters, and digest a two-octet
    // OCTET STRING.
    const Bytes v = from_hex("020102");
    const Bytes alg = from_hex("300d06096086480165030402010500");
    const Bytes digest = from_hex("04020102");
    auto dig = [&](std::initializer_list<Bytes> e) { return content_info(kDigestedOid, e); };
    // A detached message, whose encapsulated content holds only its type OID, is accepted; the
    // digest must be present and non-empty, the algorithm must not be an empty SEQUENCE, and
    // nothing may follow the digest.
    check_loads({
        {"complete", dig({v, alg, encap_content(), digest}), CMS_TYPE_DIGESTED},
        {"detached", dig({v, alg, seq({from_hex("06092a864886f70d010701")}), digest}), CMS_TYPE_DIGESTED},
        {"no digest", dig({v, alg, encap_content()}), CMS_ERR_CONTENT},
        {"empty digest", dig({v, alg, encap_content(), from_hex("0400")}), CMS_ERR_CONTENT},
        {"empty algorithm", dig({v, from_hex("3000"), encap_content(), digest}), CMS_ERR_CONTENT},
        {"extra element", dig({v, alg, encap_content(), digest, from_hex("0500")}), CMS_ERR_CONTENT},
        {"bad encapsulated content", dig({v, alg, seq({from_hex("0500")}), digest}), CMS_ERR_CONTENT},
    });
}

TEST(TCMSAuthenticated, RoundTripWithEverySetPart) {
    const Bytes content = text("authenticated content");
    const Bytes mac = {1, 2, 3, 4, 5, 6, 7, 8};
    TCMS cms;
    start_auth(cms, content);
    EXPECT_EQ(mac_of(cms).rc, CMS_ERR_NO_MAC);
    const Bytes a = attrs_a(), b = attrs_b();
    // a goes in as the authenticated set and b as the unauthenticated one.
    ASSERT_EQ(cms.AddMesAuthenticationCode(kHmacGost, kStreebog256, mac.data(), 8, a.data(), b.data()), CMS_OK);
    const Bytes der = cms_encode(cms);

    TCMS back;
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_AUTHENTICATED);
    EXPECT_EQ(cms_encode(back), der);
    EXPECT_EQ(back.GetCMSVersion(), 0);
    const Mac m = mac_of(back);
    ASSERT_EQ(m.rc, CMS_OK);
    EXPECT_EQ(m.mac_alg, kHmacGost);
    EXPECT_EQ(m.digest_alg, kStreebog256);
    EXPECT_EQ(m.mac, mac);
    EXPECT_TRUE(back.AuthHaveAttributes(0));
    EXPECT_TRUE(back.AuthHaveAttributes(1));
    EXPECT_EQ(auth_attrs(back, 0), a);
    EXPECT_EQ(auth_attrs(back, 1), b);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(back.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), content);
    // Id types 0 and 1 from start_auth come back as issuer-and-serial and subject key identifier.
    EXPECT_EQ(back.GetOriginatorIdType(0), CMS_ID_ISSUER_SERIAL);
    EXPECT_EQ(back.GetRecipientIdType(0, 0), CMS_ID_SUBJECT_KEY_ID);
    ASSERT_EQ(back.GetRecipientEncryptedKey(0, 0, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), Bytes({0xAB, 0xCD}));
    // Reading the sets as SET OF leaves [2] and [3] in the encoding.
    const Bytes reread = cms_encode(back);
    EXPECT_EQ(reread, der);
    // The unauthenticated set is the last field, so the encoding ends with it retagged [3]; the
    // authenticated set appears retagged [2] somewhere inside.
    EXPECT_EQ(Bytes(reread.end() - static_cast<long>(b.size()), reread.end()), retag(b, 0xA3));
    const Bytes tagged = retag(a, 0xA2);
    EXPECT_NE(std::search(reread.begin(), reread.end(), tagged.begin(), tagged.end()), reread.end());

    // A new MAC and new sets on the loaded message replace the old ones in place.
    const Bytes mac2 = {9, 9};
    // Swaps the two sets and changes the digest algorithm on a loaded message; the content must
    // survive the rewrite.
    ASSERT_EQ(back.AddMesAuthenticationCode(kHmacGost, "1.2.643.7.1.1.2.3", mac2.data(), 2, b.data(), a.data()),
              CMS_OK);
    TCMS again;
    ASSERT_EQ(cms_load(again, cms_encode(back)), CMS_TYPE_AUTHENTICATED);
    EXPECT_EQ(mac_of(again).mac, mac2);
    EXPECT_EQ(mac_of(again).digest_alg, "1.2.643.7.1.1.2.3");
    EXPECT_EQ(auth_attrs(again, 0), b);
    EXPECT_EQ(auth_attrs(again, 1), a);
    ASSERT_EQ(again.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), content);
}

TEST(TCMSAuthenticated, PrunedPartsAndRefusedCalls) {
    const Bytes content = text("x");
    const Bytes mac = {7, 7, 7};
    TCMS cms;
    start_auth(cms, content);
    // A skeleton whose MAC was never set does not load.
    TCMS no_mac;
    EXPECT_EQ(cms_load(no_mac, cms_encode(cms)), CMS_ERR_CONTENT);

    ASSERT_EQ(cms.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 3, nullptr, nullptr), CMS_OK);
    const long size = cms.GetCMSSize();  // prunes the empty [1] digestAlgorithm and [2] authAttrs
    ASSERT_GT(size, 0);
    // A snapshot after pruning; each refused call below must leave it exactly as it is.
    const Bytes before = unpruned(cms);
    const Bytes a = attrs_a();
    // A SEQUENCE holding an INTEGER, not an attribute SET.
    const Bytes bad_set = from_hex("3003020101");
    struct Case {
        const char* what;
        std::function<int()> call;
        int rc;
    };
    const Case refused[] = {
        {"authenticated attributes after pruning",
         [&] { return cms.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 3, a.data(), nullptr); },
         CMS_ERR_AUTH_ATTRS},
        {"invalid unauthenticated attributes",
         [&] { return cms.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 3, nullptr, bad_set.data()); },
         CMS_ERR_UNAUTH_ATTRS},
        {"unauthenticated set longer than its buffer",
         [&] {
             // The overload with explicit lengths: the buffer is declared one octet shorter than
             // the set it holds.
             return cms.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 3, nullptr, 0, a.data(),
                                                 static_cast<long>(a.size()) - 1);
         },
         CMS_ERR_UNAUTH_ATTRS},
        {"no MAC algorithm",
         [&] { return cms.AddMesAuthenticationCode(nullptr, nullptr, mac.data(), 3, nullptr, nullptr); },
         CMS_ERR_MAC_ARGS},
        {"digest algorithm not an OID",
         [&] { return cms.AddMesAuthenticationCode(kHmacGost, "sha", mac.data(), 3, nullptr, nullptr); },
         CMS_ERR_MAC_ARGS},
        {"null MAC with a length",
         [&] { return cms.AddMesAuthenticationCode(kHmacGost, nullptr, nullptr, 3, nullptr, nullptr); },
         CMS_ERR_MAC_ARGS},
        {"empty MAC", [&] { return cms.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 0, nullptr, nullptr); },
         CMS_ERR_MAC_ARGS},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_EQ(unpruned(cms), before);  // not even the MAC changed
    }
    // A digest algorithm given after its [1] was pruned is not written.
    const Bytes mac2 = {8};
    // The MAC shrinks from 3 octets to 1 and the digest algorithm adds nothing, so the size drops
    // by exactly 2.
    ASSERT_EQ(cms.AddMesAuthenticationCode(kHmacGost, kStreebog256, mac2.data(), 1, nullptr, nullptr), CMS_OK);
    EXPECT_EQ(cms.GetCMSSize(), size - 2);

    TCMS back;
    ASSERT_EQ(cms_load(back, cms_encode(cms)), CMS_TYPE_AUTHENTICATED);
    const Mac m = mac_of(back);
    // The pruned digest algorithm reads back as an empty string.
    EXPECT_EQ(m.digest_alg, "");
    EXPECT_EQ(m.mac, mac2);
    EXPECT_FALSE(back.AuthHaveAttributes(0));
    EXPECT_FALSE(back.AuthHaveAttributes(1));
    // Absent sets and an out-of-range selector give different codes, while a negative selector
    // simply reads as no attributes.
    EXPECT_EQ(back.GetAuthAttributesSize(0), CMS_ERR_ATTRS_ABSENT);
    EXPECT_EQ(back.GetAuthAttributesSize(1), CMS_ERR_ATTRS_ABSENT);
    EXPECT_EQ(back.GetAuthAttributesSize(2), CMS_ERR_ATTRS_WHICH);
    EXPECT_FALSE(back.AuthHaveAttributes(-1));
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(back.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), content);

    TCMS env;
    ASSERT_EQ(env.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // MAC calls treat an enveloped message as not created, so the setter and both getters give
    // CMS_ERR_NOT_CREATED.
    EXPECT_EQ(env.AddMesAuthenticationCode(kHmacGost, nullptr, mac.data(), 3, nullptr, nullptr), CMS_ERR_NOT_CREATED);
    EXPECT_EQ(mac_of(env).rc, CMS_ERR_NOT_CREATED);
    EXPECT_EQ(env.GetAuthAttributesSize(0), CMS_ERR_NOT_CREATED);
}

TEST(TCMSAuthenticated, ValidationOfLoadedAuthenticatedData) {
    const Bytes v = from_hex("020100");
    // A one-element recipientInfos SET; the fields go in the order version, [0] originatorInfo,
    // recipientInfos, MAC algorithm, [1] digest algorithm, encapsulated content, [2] authenticated
    // set, MAC, [3] unauthenticated set.
    const Bytes infos = tlv(0x31, recipient_info());
    const Bytes mac_alg = from_hex("300c06082a850307010104010500");
    const Bytes digest_alg = tlv(0xA1, from_hex("06082a85030701010202"));
    const Bytes encap = encap_content();
    const Bytes mac = from_hex("0403010203");
    const Bytes authed = retag(attrs_a(), 0xA2);
    const Bytes unauthed = retag(attrs_b(), 0xA3);
    // An originatorInfo [0] holding a [0] certificate list with one certificate.
    const Bytes originator = tlv(0xA0, tlv(0xA0, pki_file("leaf-small.der")));
    auto auth = [&](std::initializer_list<Bytes> e) { return content_info(kAuthenticatedOid, e); };
    // Each optional part may appear alone or with the others; refused are an absent, empty or
    // non-OCTET STRING MAC, empty optional parts, a digest algorithm without OID, a set under the
    // wrong tag, anything after [3], an empty or wrongly tagged recipientInfos, and a MAC
    // algorithm without OID.
    check_loads({
        {"minimal", auth({v, infos, mac_alg, encap, mac}), CMS_TYPE_AUTHENTICATED},
        {"every optional part", auth({v, originator, infos, mac_alg, digest_alg, encap, authed, mac, unauthed}),
         CMS_TYPE_AUTHENTICATED},
        {"digest algorithm only", auth({v, infos, mac_alg, digest_alg, encap, mac}), CMS_TYPE_AUTHENTICATED},
        {"authenticated attributes only", auth({v, infos, mac_alg, encap, authed, mac}), CMS_TYPE_AUTHENTICATED},
        {"unauthenticated attributes only", auth({v, infos, mac_alg, encap, mac, unauthed}), CMS_TYPE_AUTHENTICATED},
        {"ukm in the recipient info", auth({v, tlv(0x31, recipient_info(true)), mac_alg, encap, mac}),
         CMS_TYPE_AUTHENTICATED},

        {"NULL in place of the mac", auth({v, infos, mac_alg, encap, from_hex("0500")}), CMS_ERR_CONTENT},
        {"empty mac", auth({v, infos, mac_alg, encap, from_hex("0400")}), CMS_ERR_CONTENT},
        {"empty digest algorithm", auth({v, infos, mac_alg, from_hex("a100"), encap, mac}), CMS_ERR_CONTENT},
        {"digest algorithm without OID", auth({v, infos, mac_alg, from_hex("a1020500"), encap, mac}), CMS_ERR_CONTENT},
        {"empty authenticated attributes", auth({v, infos, mac_alg, encap, from_hex("a200"), mac}), CMS_ERR_CONTENT},
        {"empty unauthenticated attributes", auth({v, infos, mac_alg, encap, mac, from_hex("a300")}), CMS_ERR_CONTENT},
        {"unauthenticated attributes under [2]", auth({v, infos, mac_alg, encap, mac, authed}), CMS_ERR_CONTENT},
        {"element after the unauthenticated attributes", auth({v, infos, mac_alg, encap, mac, unauthed, mac}),
         CMS_ERR_CONTENT},
        {"four elements", auth({v, infos, mac_alg, encap}), CMS_ERR_CONTENT},
        {"empty recipientInfos", auth({v, from_hex("3100"), mac_alg, encap, mac}), CMS_ERR_CONTENT},
        {"recipient info under [1]", auth({v, tlv(0x31, retag(recipient_info(), 0xA1)), mac_alg, encap, mac}),
         CMS_ERR_CONTENT},
        {"MAC algorithm without OID", auth({v, infos, from_hex("3000"), encap, mac}), CMS_ERR_CONTENT},
        {"empty originatorInfo", auth({v, from_hex("a000"), infos, mac_alg, encap, mac}), CMS_ERR_CONTENT},
    });
}

TEST(TCMSAuthenticated, IndexArithmeticAfterPruning) {
    // Every combination of the optional parts: the object that pruned them, and the one that
    // loads its encoding, find the same content, MAC, recipients and sets.
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes content = text("indexes");
    const Bytes a = attrs_a(), b = attrs_b();
    // Bit 0 adds a certificate, bit 1 a digest algorithm, bit 2 the authenticated set and bit 3
    // the unauthenticated set; mask 6, for example, gives a digest algorithm and an authenticated
    // set, with no certificate and no [3].
    for (int mask = 0; mask < 16; ++mask) {
        const bool with_cert = mask & 1, with_digest = mask & 2, with_auth = mask & 4, with_unauth = mask & 8;
        SCOPED_TRACE(mask);
        TCMS cms;
        start_auth(cms, content);
        if (with_cert) {
            ASSERT_EQ(cms.AddAditionalInfo(0, cert.data(), static_cast<long>(cert.size())), CMS_OK);
        }
        // mask + 1 gives every combination its own nonzero one-octet MAC.
        const Bytes mac = {static_cast<uint8_t>(mask + 1)};
        ASSERT_EQ(cms.AddMesAuthenticationCode(kHmacGost, with_digest ? kStreebog256 : nullptr, mac.data(), 1,
                                               with_auth ? a.data() : nullptr, with_unauth ? b.data() : nullptr),
                  CMS_OK);
        const Bytes der = cms_encode(cms);
        TCMS loaded;
        ASSERT_EQ(cms_load(loaded, der), CMS_TYPE_AUTHENTICATED);
        // The builder, which pruned its tree while encoding, and the loaded copy must resolve the
        // same fields.
        for (TCMS* c : {&cms, &loaded}) {
            const Mac m = mac_of(*c);
            ASSERT_EQ(m.rc, CMS_OK);
            EXPECT_EQ(m.mac, mac);
            EXPECT_EQ(m.mac_alg, kHmacGost);
            EXPECT_EQ(m.digest_alg, with_digest ? kStreebog256 : "");
            unsigned char* p = nullptr;
            long n = 0;
            ASSERT_EQ(c->GetContent(&p, &n), CMS_OK);
            EXPECT_EQ(Bytes(p, p + n), content);
            EXPECT_EQ(auth_attrs(*c, 0), with_auth ? a : Bytes());
            EXPECT_EQ(auth_attrs(*c, 1), with_unauth ? b : Bytes());
            // Without a certificate the list was pruned, which reads as -3.
            EXPECT_EQ(c->GetAdditionalInfosCount(0), with_cert ? 1 : -3);
            ASSERT_EQ(c->GetRecipientEncryptedKey(0, 0, &p, &n), CMS_OK);
            EXPECT_EQ(Bytes(p, p + n), Bytes({0xAB, 0xCD}));
            // A new MAC after pruning lands at the MAC's place.
            const Bytes mac2 = {0xEE, static_cast<uint8_t>(mask)};
            // On cms this happens after der was already loaded, so loaded is unaffected; the
            // re-encoding must keep the unauthenticated set that follows the MAC.
            ASSERT_EQ(c->AddMesAuthenticationCode(kHmacGost, nullptr, mac2.data(), 2, nullptr, nullptr), CMS_OK);
            TCMS again;
            ASSERT_EQ(cms_load(again, cms_encode(*c)), CMS_TYPE_AUTHENTICATED);
            EXPECT_EQ(mac_of(again).mac, mac2);
            EXPECT_EQ(auth_attrs(again, 1), with_unauth ? b : Bytes());
        }
    }
}
