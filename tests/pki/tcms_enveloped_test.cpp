// TCMS EnvelopedData: a message built from the fixture certificates loads again and keeps
// the plain-SEQUENCE recipient info and the [0] { [0] ski } rid (checked by openssl
// asn1parse too); the builder's codes leave nothing behind; originator forms; unprotected
// attributes; openssl's own recipient infos are refused; validation of loaded structures;
// the fuzz corpus replayed.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "support/fuzz/corpus_replay.h"
#include "support/pki/cms_der_parts.h"
#include "support/properties/cms_enveloped_fuzz_properties.h"
#include "support/pki/cms_test.h"
#include "support/pki/der_build.h"
#include "support/pki/hex.h"
#include "support/pki/pki_fixture.h"
#include "support/pki/pki_fixtures.h"

using namespace zelto::test;

namespace {

// Default key-encryption algorithm passed by add_originator. It is only a dotted OID string to the
// builder.
constexpr const char* kKeyAgreement = "1.2.643.7.1.1.6.1";
// Content-encryption algorithm OID used for all encrypted content here. GetContentEncAlgorithm
// must hand it back unchanged.
constexpr const char* kGost89 = "1.2.643.2.2.21";

// Only the certificate's fields are read (no key operation), so no engine is loaded.
std::shared_ptr<X509> x509_of(const Bytes& der) {
    // d2i_X509 advances the pointer it is given, so a local copy is used and der itself is
    // untouched. The shared_ptr frees with X509_free, and is null when parsing fails.
    const unsigned char* p = der.data();
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

Bytes subject_key_id(const Bytes& cert) {
    auto x = x509_of(cert);
    // Yields an empty vector when the certificate does not parse or has no subject key identifier
    // extension. Callers assert non-empty where they need one.
    const ASN1_OCTET_STRING* ski = x ? X509_get0_subject_key_id(x.get()) : nullptr;
    return ski ? Bytes(ski->data, ski->data + ski->length) : Bytes();
}

Bytes issuer_der(const Bytes& cert) {
    auto x = x509_of(cert);
    unsigned char* p = nullptr;
    // With p null, i2d_X509_NAME allocates the output itself. n <= 0 (no certificate or an
    // encoding error) leaves an empty result, and OPENSSL_free is then given null.
    const int n = x ? i2d_X509_NAME(X509_get_issuer_name(x.get()), &p) : 0;
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

int add_originator(TCMS& cms, int idType, const Bytes& id, const char* alg = kKeyAgreement) {
    // idType is passed through unchecked, so the refusal cases can hand in out-of-range values.
    return cms.AddOriginator(idType, id.data(), static_cast<long>(id.size()), alg);
}
int add_recipient(TCMS& cms, int idType, const Bytes& cert, const Bytes& key) {
    // The key bytes are stored as the recipient's encrypted key, and GetRecipientEncryptedKey
    // reads them back.
    return cms.AddRecipient(idType, cert.data(), static_cast<long>(cert.size()), key.data(),
                            static_cast<long>(key.size()));
}

// The unprotected attributes as SET OF; empty when absent.
Bytes unprotected(TCMS& cms) {
    const long n = cms.GetUnprotectedAttribSize();
    // Sizes below 1 cover both the absent-attributes error codes and zero. All of these are
    // reported as an empty vector.
    if (n < 1) return {};
    Bytes out(static_cast<size_t>(n));
    return cms.GetUnprotectedAttributes(out.data()) == CMS_OK ? out : Bytes();
}

// One line of `openssl asn1parse`: depth and what follows "cons: " or "prim: ".
struct ParsedLine {
    int depth;
    std::string what;
};
std::vector<ParsedLine> asn1parse(const Bytes& der) {
    TempDir dir;
    std::vector<ParsedLine> lines;
    // Any failure (temp directory, file write, or the openssl command) returns no lines. Callers
    // assert the result is non-empty.
    if (!dir.ok() || !write_file(dir.file("m.der"), der) ||
        !shell(dir.path(), "openssl asn1parse -inform DER -in m.der | tee parse.txt"))
        return lines;
    std::ifstream in(dir.file("parse.txt"));
    // Matches openssl's per-line output. For example, "0:d=0  hl=2 l=  24 cons: SEQUENCE" becomes
    // {0, "cons: SEQUENCE"}, with trailing blanks trimmed by the lazy group and \s*$.
    const std::regex re(R"(d=\s*(\d+)\s+hl=\s*\d+\s+l=\s*\d+\s+(cons|prim):\s+(.*?)\s*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, re)) lines.push_back({std::stoi(m[1]), m[2].str() + ": " + m[3].str()});
    }
    return lines;
}

// Two different attribute sets from the shared parts, so replacing one with the other can be told
// apart.
const Bytes kAttrs = cms_parts::attrs_a();
const Bytes kAttrs2 = cms_parts::attrs_b();

}  // namespace

TEST(TCMSEnveloped, BuiltMessageLoadsAgainWithItsOwnForms) {
    const Bytes author = pki_file("leaf-2060.der");
    const Bytes first = pki_file("leaf-small.der");
    const Bytes second = pki_file("leaf-5octet.der");
    const Bytes key1 = {0x11, 0x22, 0x33, 0x44};
    const Bytes key2 = {0x55, 0x66};
    const Bytes secret = {9, 8, 7, 6, 5};
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // Recipients are attached to the recipient info an originator opens. Before any originator
    // there is nothing to attach to.
    EXPECT_EQ(add_recipient(cms, 0, first, key1), CMS_ERR_NO_RECIPIENT_INFO);  // no originator yet
    ASSERT_EQ(add_originator(cms, CMS_ID_ISSUER_SERIAL, author), CMS_OK);
    ASSERT_EQ(add_recipient(cms, CMS_ID_ISSUER_SERIAL, first, key1), CMS_OK);
    ASSERT_EQ(add_recipient(cms, CMS_ID_SUBJECT_KEY_ID, second, key2), CMS_OK);
    ASSERT_EQ(cms.AddEncryptedContent(CMS_OID_DATA, kGost89, secret.data(), 5), CMS_OK);
    // The builder's unpruned tree still holds an empty ukm. It disappears in this encoding, as the
    // comment below states.
    const Bytes der = cms_encode(cms);

    // No originatorInfo (no certificate was added), one recipient info of four elements:
    // the empty ukm is gone.
    TCMS back;
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_ENVELOPED);
    EXPECT_EQ(cms_encode(back), der);
    EXPECT_EQ(back.GetCMSVersion(), 2);
    // With no originatorInfo in the message, the certificate list count is an error code rather
    // than a count.
    EXPECT_EQ(back.GetAdditionalInfosCount(CMS_LIST_CERTIFICATES), -3);
    ASSERT_EQ(back.GetOriginatorIdsCount(), 1);
    EXPECT_EQ(back.GetOriginatorIdType(0), CMS_ID_ISSUER_SERIAL);
    unsigned int serial = 0;
    ASSERT_EQ(back.GetOriginatorSerial(0, &serial), CMS_OK);
    // 11 and 10 are the serial numbers of the fixture certificates leaf-2060 and leaf-small.
    EXPECT_EQ(serial, 11u);
    Bytes issuer(static_cast<size_t>(back.GetOriginatorIssuerSize(0)));
    ASSERT_EQ(back.GetOriginatorIssuer(0, issuer.data()), CMS_OK);
    EXPECT_EQ(issuer, issuer_der(author));

    ASSERT_EQ(back.GetRecipientsCount(0), 2);
    EXPECT_EQ(back.GetRecipientIdType(0, 0), CMS_ID_ISSUER_SERIAL);
    ASSERT_EQ(back.GetRecipientSerial(0, 0, &serial), CMS_OK);
    EXPECT_EQ(serial, 10u);
    Bytes rissuer(static_cast<size_t>(back.GetRecipientIssuerSize(0, 0)));
    ASSERT_EQ(back.GetRecipientIssuer(0, 0, rissuer.data()), CMS_OK);
    EXPECT_EQ(rissuer, issuer_der(first));
    unsigned char* p = nullptr;
    long n = 0;
    // An issuerAndSerialNumber rid has no key identifier, so the key-id getter reports the wrong
    // rid form.
    EXPECT_EQ(back.GetRecipientKeyId(0, 0, &p, &n), CMS_ERR_RID_FORM);
    ASSERT_EQ(back.GetRecipientEncryptedKey(0, 0, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), key1);

    EXPECT_EQ(back.GetRecipientIdType(0, 1), CMS_ID_SUBJECT_KEY_ID);
    ASSERT_EQ(back.GetRecipientKeyId(0, 1, &p, &n), CMS_OK);
    const Bytes ski = subject_key_id(second);
    ASSERT_FALSE(ski.empty());
    EXPECT_EQ(Bytes(p, p + n), ski);
    EXPECT_EQ(back.GetRecipientIssuerSize(0, 1), CMS_ERR_RID_FORM);
    EXPECT_EQ(back.GetRecipientSerial(0, 1, &serial), CMS_ERR_RID_FORM);
    ASSERT_EQ(back.GetRecipientEncryptedKey(0, 1, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), key2);
    ASSERT_EQ(back.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), secret);
    EXPECT_STREQ(back.GetContentEncAlgorithm(), kGost89);

    // Index checks.
    EXPECT_EQ(back.GetOriginatorIdType(-1), -2);
    EXPECT_EQ(back.GetOriginatorIdType(1), -2);
    EXPECT_EQ(back.GetRecipientsCount(1), -2);
    EXPECT_EQ(back.GetRecipientIdType(0, 2), -3);
    EXPECT_EQ(back.GetRecipientIdType(0, -1), -3);
    EXPECT_EQ(back.GetRecipientEncryptedKey(1, 0, &p, &n), -2);

    // The rid of the second recipient is A0 { 80 ski } in the encoding.
    const Bytes rid = tlv(0xA0, tlv(0x80, ski));
    // The subject key identifier must appear inside the exact A0 { 80 ... } nesting, not just
    // somewhere in the bytes.
    EXPECT_NE(std::search(der.begin(), der.end(), rid.begin(), rid.end()), der.end());

    // openssl sees recipientInfos SET { SEQUENCE { INTEGER 3, [0] ... } } without a [1]
    // anywhere, and the key-identifier rid as [0] holding a primitive [0].
    const std::vector<ParsedLine> lines = asn1parse(der);
    ASSERT_FALSE(lines.empty());
    size_t set = 0;
    while (set < lines.size() && lines[set].what.rfind("cons: SET", 0) != 0) ++set;
    ASSERT_LT(set + 3, lines.size());
    EXPECT_EQ(lines[set + 1].what, "cons: SEQUENCE");
    EXPECT_EQ(lines[set + 1].depth, lines[set].depth + 1);
    // openssl pads the INTEGER name with spaces before the colon, so the whole padded text is
    // compared.
    EXPECT_EQ(lines[set + 2].what, "prim: INTEGER           :03");
    EXPECT_EQ(lines[set + 3].what, "cons: cont [ 0 ]");
    int rid_lines = 0;
    // Each line is scanned for a [1] tag, and adjacent pairs are checked for a constructed [0]
    // whose next, one level deeper line is a primitive [0]. Only the key-identifier rid has that
    // shape. The issuerAndSerialNumber originator under [0] is a SEQUENCE.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        EXPECT_EQ(lines[k].what.find("cont [ 1 ]"), std::string::npos) << k;
        if (lines[k].what == "cons: cont [ 0 ]" && lines[k + 1].what == "prim: cont [ 0 ]" &&
            lines[k + 1].depth == lines[k].depth + 1)
            ++rid_lines;
    }
    EXPECT_EQ(rid_lines, 1);
}

TEST(TCMSEnveloped, RefusedCallsLeaveTheMessageUnchanged) {
    const Bytes author = pki_file("leaf-2060.der");
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes no_ext = pki_file("leaf-v1.der");
    const Bytes key = {1, 2, 3};
    TCMS none;
    EXPECT_EQ(add_originator(none, 0, author), CMS_ERR_NOT_CREATED);
    EXPECT_EQ(add_recipient(none, 0, cert, key), CMS_ERR_NOT_CREATED);
    EXPECT_EQ(none.GetOriginatorIdsCount(), CMS_ERR_NOT_CREATED);
    TCMS signed_data;
    ASSERT_EQ(signed_data.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    EXPECT_EQ(add_originator(signed_data, 0, author), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(add_recipient(signed_data, 0, cert, key), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(signed_data.GetRecipientsCount(0), CMS_ERR_NOT_CREATED);

    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    ASSERT_EQ(add_originator(cms, 0, author), CMS_OK);
    ASSERT_EQ(add_recipient(cms, 0, cert, key), CMS_OK);
    // Read straight through GetCMSFull so nothing is pruned. Every refused call below must leave
    // these bytes exactly as they are.
    Bytes before(4096);
    ASSERT_EQ(cms.GetCMSFull(before.data(), 4096), CMS_OK);  // unpruned: the ukm is still there

    struct Case {
        const char* what;
        std::function<int()> call;
        int rc;
    };
    // Originator id types outside the accepted range, and recipient types 2 and 3, are refused by
    // type. Type 3 is accepted for an originator, where only the empty identifier makes it fail.
    const Case cases[] = {
        {"originator id type 4", [&] { return add_originator(cms, 4, author); }, CMS_ERR_ORIGINATOR_ID_TYPE},
        {"originator id type -1", [&] { return add_originator(cms, -1, author); }, CMS_ERR_ORIGINATOR_ID_TYPE},
        {"originator key id of a certificate without extensions",
         [&] { return add_originator(cms, 1, no_ext); }, CMS_ERR_ORIGINATOR_ID},
        {"originator not a certificate", [&] { return add_originator(cms, 0, key); }, CMS_ERR_ORIGINATOR_ID},
        {"originator empty key identifier", [&] { return add_originator(cms, 3, {}); }, CMS_ERR_ORIGINATOR_ID},
        {"no key-encryption algorithm", [&] { return add_originator(cms, 0, author, nullptr); }, CMS_ERR_KEY_ENC_ALG},
        {"key-encryption algorithm not an OID", [&] { return add_originator(cms, 0, author, "gost"); },
         CMS_ERR_KEY_ENC_ALG},
        {"recipient id type 3", [&] { return add_recipient(cms, 3, key, key); }, CMS_ERR_RECIPIENT_ID_TYPE},
        {"recipient id type 2", [&] { return add_recipient(cms, 2, cert, key); }, CMS_ERR_RECIPIENT_ID_TYPE},
        {"recipient without extensions by key id", [&] { return add_recipient(cms, 1, no_ext, key); },
         CMS_ERR_RECIPIENT_ID},
        {"recipient not a certificate", [&] { return add_recipient(cms, 0, key, key); }, CMS_ERR_RECIPIENT_ID},
        {"null key with a length",
         [&] { return cms.AddRecipient(0, cert.data(), static_cast<long>(cert.size()), nullptr, 16); },
         CMS_ERR_RECIPIENT_KEY},
        {"key of length 0",
         [&] { return cms.AddRecipient(0, cert.data(), static_cast<long>(cert.size()), key.data(), 0); },
         CMS_ERR_RECIPIENT_KEY},
        {"negative key length",
         [&] { return cms.AddRecipient(0, cert.data(), static_cast<long>(cert.size()), key.data(), -3); },
         CMS_ERR_RECIPIENT_KEY},
    };
    // After each refused call the full unpruned tree is compared byte for byte with the snapshot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.rc);
        Bytes now(4096);
        ASSERT_EQ(cms.GetCMSFull(now.data(), 4096), CMS_OK);
        EXPECT_EQ(now, before);
    }
    // None of the refused calls added an originator or a recipient.
    EXPECT_EQ(cms.GetOriginatorIdsCount(), 1);
    EXPECT_EQ(cms.GetRecipientsCount(0), 1);
}

TEST(TCMSEnveloped, OriginatorForms) {
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes key_id = {7, 7, 7};
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // Each AddOriginator opens a new recipient info. Each AddRecipient goes to the info opened
    // last, which gives the counts 1, 1 and 2 checked below.
    ASSERT_EQ(add_originator(cms, CMS_ID_SUBJECT_KEY_ID, cert), CMS_OK);
    ASSERT_EQ(add_recipient(cms, 0, cert, {1}), CMS_OK);
    ASSERT_EQ(add_originator(cms, CMS_ID_ORIGINATOR_KEY, cert), CMS_OK);
    ASSERT_EQ(add_recipient(cms, 1, cert, {2}), CMS_OK);
    ASSERT_EQ(add_originator(cms, CMS_ID_KEY_ID, key_id), CMS_OK);
    ASSERT_EQ(add_recipient(cms, 0, cert, {3}), CMS_OK);
    ASSERT_EQ(add_recipient(cms, 0, cert, {4}), CMS_OK);  // to the last recipient info
    // A null pointer with length 0 is accepted here. The property check below shows the encrypted
    // content may be absent.
    ASSERT_EQ(cms.AddEncryptedContent(CMS_OID_DATA, kGost89, nullptr, 0), CMS_OK);
    TCMS back;
    ASSERT_EQ(cms_load(back, cms_encode(cms)), CMS_TYPE_ENVELOPED);
    ASSERT_EQ(back.GetOriginatorIdsCount(), 3);
    EXPECT_EQ(back.GetRecipientsCount(0), 1);
    EXPECT_EQ(back.GetRecipientsCount(1), 1);
    EXPECT_EQ(back.GetRecipientsCount(2), 2);

    unsigned char* p = nullptr;
    long n = 0;
    EXPECT_EQ(back.GetOriginatorIdType(0), CMS_ID_SUBJECT_KEY_ID);
    ASSERT_EQ(back.GetOriginatorKeyId(0, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), subject_key_id(cert));
    EXPECT_EQ(back.GetOriginatorIssuerSize(0), CMS_ERR_ID_FORM);

    EXPECT_EQ(back.GetOriginatorIdType(1), CMS_ID_ORIGINATOR_KEY);
    char* alg = nullptr;
    ASSERT_EQ(back.GetOriginatorPublicKey(1, &alg, &p, &n), CMS_OK);
    auto x = x509_of(cert);
    const ASN1_OBJECT* key_alg = nullptr;
    const unsigned char* key = nullptr;
    int key_len = 0;
    // X509_PUBKEY_get0_param gives the key algorithm object and the raw key bits. OBJ_obj2txt with
    // its last argument 1 always writes dotted digits, the same form GetOriginatorPublicKey
    // returns.
    ASSERT_EQ(X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&key_alg), &key, &key_len, nullptr,
                                     X509_get_X509_PUBKEY(x.get())),
              1);
    char alg_text[80];
    OBJ_obj2txt(alg_text, sizeof alg_text, key_alg, 1);
    EXPECT_STREQ(alg, alg_text);
    EXPECT_EQ(Bytes(p, p + n), Bytes(key, key + key_len));
    EXPECT_EQ(back.GetOriginatorKeyId(1, &p, &n), CMS_ERR_ID_FORM);

    // An identifier given directly is stored and read back as a subject key identifier, with the
    // bytes unchanged.
    EXPECT_EQ(back.GetOriginatorIdType(2), CMS_ID_SUBJECT_KEY_ID);  // a key identifier given directly
    ASSERT_EQ(back.GetOriginatorKeyId(2, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), key_id);
    EXPECT_EQ(back.GetOriginatorPublicKey(2, &alg, &p, &n), CMS_ERR_ID_FORM);
    ASSERT_EQ(back.GetRecipientEncryptedKey(2, 1, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), Bytes({4}));

    // An issuerAndSerialNumber originator has no public key to hand out.
    TCMS auth;
    ASSERT_EQ(auth.CreateCMS(CMS_TYPE_AUTHENTICATED), CMS_OK);
    ASSERT_EQ(add_originator(auth, CMS_ID_ISSUER_SERIAL, pki_file("leaf-5octet.der")), CMS_OK);
    EXPECT_EQ(auth.GetOriginatorPublicKey(0, &alg, &p, &n), CMS_ERR_ID_FORM);
    // This overload returns the serial's bytes rather than an integer.
    ASSERT_EQ(auth.GetOriginatorSerial(0, &p, &n), CMS_OK);
    ASSERT_EQ(n, 4);  // 00 A1 B2 C3 D4 in the 32-bit form
    unsigned int serial = 0;
    ASSERT_EQ(auth.GetOriginatorSerial(0, &serial), CMS_OK);
    EXPECT_EQ(serial, 0xA1B2C3D4u);
    ASSERT_EQ(add_originator(auth, CMS_ID_ISSUER_SERIAL, pki_file("leaf-16octet.der")), CMS_OK);
    // A 16-octet serial does not fit the 32-bit form and is reported as such. The byte form still
    // returns all 16 octets.
    EXPECT_EQ(auth.GetOriginatorSerial(1, &serial), CMS_ERR_NOT_32BIT);
    ASSERT_EQ(add_recipient(auth, 0, pki_file("leaf-16octet.der"), {1}), CMS_OK);
    EXPECT_EQ(auth.GetRecipientSerial(1, 0, &serial), CMS_ERR_RID_NOT_32BIT);
    ASSERT_EQ(auth.GetRecipientSerial(1, 0, &p, &n), CMS_OK);
    EXPECT_EQ(n, 16);
}

TEST(TCMSEnveloped, UnprotectedAttributes) {
    for (int type : {CMS_TYPE_ENVELOPED, CMS_TYPE_ENCRYPTED}) {
        SCOPED_TRACE(type);
        TCMS cms;
        ASSERT_EQ(cms.CreateCMS(type), CMS_OK);
        // An EnvelopedData needs an originator and a recipient before it will encode.
        // EncryptedData does not.
        if (type == CMS_TYPE_ENVELOPED) {
            ASSERT_EQ(add_originator(cms, 0, pki_file("leaf-2060.der")), CMS_OK);
            ASSERT_EQ(add_recipient(cms, 0, pki_file("leaf-small.der"), {1, 2}), CMS_OK);
        }
        ASSERT_EQ(cms.AddEncryptedContent(CMS_OID_DATA, kGost89, nullptr, 0), CMS_OK);
        EXPECT_FALSE(cms.HaveUnprotectedAttributes());
        EXPECT_EQ(cms.GetUnprotectedAttribSize(), CMS_ERR_ATTRS_ABSENT);
        // Without a length, the setter takes the size from the DER header of the set itself.
        ASSERT_EQ(cms.AddUnprotectedAttributes(kAttrs.data()), CMS_OK);
        ASSERT_EQ(cms.AddUnprotectedAttributes(kAttrs2.data(), static_cast<long>(kAttrs2.size())), CMS_OK);
        EXPECT_EQ(unprotected(cms), kAttrs2);  // replaced, not added

        // Invalid sets keep the current one: not a SET, a set without values, a header that
        // claims more than the buffer holds, nothing at all.
        const Bytes not_set = from_hex("3003020101");
        const Bytes no_values = from_hex("310d300b06092a864886f70d010903");
        EXPECT_EQ(cms.AddUnprotectedAttributes(not_set.data()), CMS_ERR_UNPROTECTED_ATTRS);
        EXPECT_EQ(cms.AddUnprotectedAttributes(no_values.data()), CMS_ERR_UNPROTECTED_ATTRS);
        // Giving one octet less than the header claims must be refused, not read past.
        EXPECT_EQ(cms.AddUnprotectedAttributes(kAttrs.data(), static_cast<long>(kAttrs.size()) - 1),
                  CMS_ERR_UNPROTECTED_ATTRS);
        EXPECT_EQ(cms.AddUnprotectedAttributes(nullptr), CMS_ERR_UNPROTECTED_ATTRS);
        EXPECT_EQ(cms.AddUnprotectedAttributes(kAttrs.data(), 0), CMS_ERR_UNPROTECTED_ATTRS);
        EXPECT_EQ(unprotected(cms), kAttrs2);

        // Stored under [1], handed out as SET OF, the stored tag untouched by reading.
        const Bytes der = cms_encode(cms);
        // The set is stored as the last element with its SET tag 31 replaced by A1. Reading hands
        // it back with 31, and the stored encoding is not changed.
        Bytes tagged = kAttrs2;
        tagged[0] = 0xA1;
        EXPECT_EQ(Bytes(der.end() - static_cast<long>(tagged.size()), der.end()), tagged);
        TCMS back;
        ASSERT_EQ(cms_load(back, der), type);
        EXPECT_TRUE(back.HaveUnprotectedAttributes());
        EXPECT_EQ(unprotected(back), kAttrs2);
        EXPECT_EQ(cms_encode(back), der);
    }
    TCMS sd;
    ASSERT_EQ(sd.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    // SignedData has no unprotected attributes. Setting is refused by type, while reading reports
    // not created.
    EXPECT_EQ(sd.AddUnprotectedAttributes(kAttrs.data()), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(sd.GetUnprotectedAttribSize(), CMS_ERR_NOT_CREATED);
    TCMS none;
    EXPECT_EQ(none.AddUnprotectedAttributes(kAttrs.data()), CMS_ERR_NOT_CREATED);
    EXPECT_FALSE(none.HaveUnprotectedAttributes());
}

TEST(TCMSEnveloped, OpensslRecipientInfosAreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Two throwaway self-signed certificates, RSA and P-256. openssl cms then produces a
    // key-transport message and a key-agreement message.
    ASSERT_TRUE(shell(dir.path(), "echo hello > c.txt"));
    ASSERT_TRUE(shell(dir.path(), "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30 "
                                  "-subj /CN=rsa"));
    ASSERT_TRUE(shell(dir.path(), "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                  "-keyout ec.key -out ec.pem -days 30 -subj /CN=ec"));
    ASSERT_TRUE(shell(dir.path(), "openssl cms -encrypt -in c.txt -aes128 -outform DER -out ktri.der rsa.pem"));
    ASSERT_TRUE(shell(dir.path(), "openssl cms -encrypt -in c.txt -aes128 -outform DER -out kari.der ec.pem"));
    TCMS cms;
    // Both openssl forms are refused with CMS_ERR_CONTENT.
    EXPECT_EQ(cms_load(cms, read_file(dir.file("ktri.der"))), CMS_ERR_CONTENT);
    Bytes kari = read_file(dir.file("kari.der"));
    ASSERT_FALSE(kari.empty());
    EXPECT_EQ(cms_load(cms, kari), CMS_ERR_CONTENT);

    // The key-agreement info of openssl differs from this form only by its [1] choice tag:
    // with the tag made a SEQUENCE the message loads, so the tag alone refused it.
    const Bytes kari_head = from_hex("a181");  // [1] with a one-octet long length
    // The first A1 81 in the message is taken as the key-agreement info's header. The test relies
    // on nothing earlier in the message matching.
    auto at = std::search(kari.begin(), kari.end(), kari_head.begin(), kari_head.end());
    ASSERT_NE(at, kari.end());
    *at = 0x30;
    ASSERT_EQ(cms_load(cms, kari), CMS_TYPE_ENVELOPED);
    EXPECT_EQ(cms.GetOriginatorIdType(0), CMS_ID_ORIGINATOR_KEY);
    char* alg = nullptr;
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetOriginatorPublicKey(0, &alg, &p, &n), CMS_OK);
    EXPECT_STREQ(alg, "1.2.840.10045.2.1");
    EXPECT_EQ(n, 65);  // an uncompressed P-256 point
    EXPECT_EQ(cms.GetRecipientIdType(0, 0), CMS_ID_ISSUER_SERIAL);
}

TEST(TCMSEnveloped, ValidationOfLoadedEnvelopedData) {
    using namespace cms_parts;
    const Bytes issuer = issuer_serial();
    const Bytes v3 = from_hex("020103");
    const Bytes orig = tlv(0xA0, issuer);
    const Bytes ukm = tlv(0xA1, from_hex("04020102"));
    const Bytes alg = key_alg();
    const Bytes key = encrypted_key();
    const Bytes keys = one_recipient();
    const Bytes ri = recipient_info();
    const Bytes ri_ukm = recipient_info(true);
    const Bytes eci = encrypted_content();
    // Wraps the given elements in a SEQUENCE under the EnvelopedData OID, so each case lists only
    // the fields it changes.
    auto env = [&](std::initializer_list<Bytes> elements) { return content_info(kEnvelopedOid, elements); };
    const Bytes v2 = from_hex("020102");
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes crl = pki_file("crl-revoked.der");
    // Builds recipientInfos as a SET holding the given recipient infos in the order given.
    auto infos = [&](std::initializer_list<Bytes> r) { return tlv(0x31, cat(r)); };
    struct Case {
        const char* what;
        Bytes der;
        int rc;
    };
    // Positive codes must load and re-encode unchanged. Every negative case is refused with
    // CMS_ERR_CONTENT, each changing one field of an otherwise valid message.
    const Case cases[] = {
        {"one recipient info", env({v2, infos({ri}), eci}), CMS_TYPE_ENVELOPED},
        {"only the second recipient info has a ukm", env({v2, infos({ri, ri_ukm}), eci}), CMS_TYPE_ENVELOPED},
        {"only the first has a ukm", env({v2, infos({ri_ukm, ri}), eci}), CMS_TYPE_ENVELOPED},
        {"key-identifier rid", env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({from_hex("a003800101"), key}))})}),
                                    eci}),
         CMS_TYPE_ENVELOPED},
        {"originator key identifier", env({v2, infos({seq({v3, tlv(0xA0, from_hex("800101")), alg, keys})}), eci}),
         CMS_TYPE_ENVELOPED},
        {"originatorInfo with certificates and CRLs",
         env({v2, tlv(0xA0, cat({tlv(0xA0, cert), tlv(0xA1, crl)})), infos({ri}), eci}), CMS_TYPE_ENVELOPED},
        {"originatorInfo with CRLs only", env({v2, tlv(0xA0, tlv(0xA1, crl)), infos({ri}), eci}), CMS_TYPE_ENVELOPED},
        {"unprotected attributes", env({v2, infos({ri}), eci, retag(kAttrs, 0xA1)}), CMS_TYPE_ENVELOPED},
        {"everything", env({v2, tlv(0xA0, tlv(0xA0, cert)), infos({ri}), eci, retag(kAttrs, 0xA1)}),
         CMS_TYPE_ENVELOPED},
        {"no encrypted content", env({v2, infos({ri}), seq({from_hex("06092a864886f70d010701"),
                                                            tlv(0x30, from_hex("06062a8503020215"))})}),
         CMS_TYPE_ENVELOPED},

        {"empty recipientInfos", env({v2, from_hex("3100"), eci}), CMS_ERR_CONTENT},
        {"recipientInfos not a SET", env({v2, tlv(0x30, ri), eci}), CMS_ERR_CONTENT},
        {"recipient info under the [1] choice tag", env({v2, infos({retag(ri, 0xA1)}), eci}), CMS_ERR_CONTENT},
        {"second recipient info under [1]", env({v2, infos({ri, retag(ri_ukm, 0xA1)}), eci}), CMS_ERR_CONTENT},
        {"key-transport shape", env({v2, infos({seq({from_hex("020100"), issuer, alg, key})}), eci}),
         CMS_ERR_CONTENT},
        {"originator not in [0]", env({v2, infos({seq({v3, issuer, alg, keys})}), eci}), CMS_ERR_CONTENT},
        {"originator [0] with two identifiers",
         env({v2, infos({seq({v3, tlv(0xA0, cat({issuer, from_hex("800101")})), alg, keys})}), eci}),
         CMS_ERR_CONTENT},
        {"ukm without recipientEncryptedKeys", env({v2, infos({seq({v3, orig, ukm, alg})}), eci}), CMS_ERR_CONTENT},
        {"extra element without a ukm", env({v2, infos({seq({v3, orig, alg, keys, from_hex("0500")})}), eci}),
         CMS_ERR_CONTENT},
        {"empty version", env({v2, infos({seq({from_hex("0200"), orig, alg, keys})}), eci}), CMS_ERR_CONTENT},
        {"algorithm without OID", env({v2, infos({seq({v3, orig, from_hex("30020500"), keys})}), eci}),
         CMS_ERR_CONTENT},
        {"no recipients", env({v2, infos({seq({v3, orig, alg, from_hex("3000")})}), eci}), CMS_ERR_CONTENT},
        {"empty encrypted key", env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({issuer, from_hex("0400")}))})}),
                                     eci}),
         CMS_ERR_CONTENT},
        {"entry of three elements", env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({issuer, key, key}))})}),
                                         eci}),
         CMS_ERR_CONTENT},
        {"rid [0] holding two elements",
         env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({from_hex("a006800101800102"), key}))})}), eci}),
         CMS_ERR_CONTENT},
        {"rid [0] holding an OCTET STRING",
         env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({from_hex("a003040101"), key}))})}), eci}),
         CMS_ERR_CONTENT},
        {"rid primitive key identifier", env({v2, infos({seq({v3, orig, alg, tlv(0x30, seq({from_hex("800101"), key}))})}),
                                              eci}),
         CMS_ERR_CONTENT},
        {"empty unprotected attributes", env({v2, infos({ri}), eci, from_hex("a100")}), CMS_ERR_CONTENT},
        {"unprotected attributes under [2]", env({v2, infos({ri}), eci, retag(kAttrs, 0xA2)}), CMS_ERR_CONTENT},
        {"element after the unprotected attributes", env({v2, infos({ri}), eci, retag(kAttrs, 0xA1), from_hex("0500")}),
         CMS_ERR_CONTENT},
        {"empty originatorInfo", env({v2, from_hex("a000"), infos({ri}), eci}), CMS_ERR_CONTENT},
        {"originatorInfo with an empty certificate list", env({v2, tlv(0xA0, from_hex("a000")), infos({ri}), eci}),
         CMS_ERR_CONTENT},
        {"originatorInfo with a CRL as certificate", env({v2, tlv(0xA0, tlv(0xA0, crl)), infos({ri}), eci}),
         CMS_ERR_CONTENT},
        {"two elements", env({v2, infos({ri})}), CMS_ERR_CONTENT},
        {"version not an INTEGER", env({from_hex("0500"), infos({ri}), eci}), CMS_ERR_CONTENT},
        {"bad encrypted content info", env({v2, infos({ri}), seq({from_hex("06092a864886f70d010701")})}),
         CMS_ERR_CONTENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCMS cms;
        EXPECT_EQ(cms_load(cms, c.der), c.rc);
        // Only accepted inputs are re-encoded and passed to the fuzz property check.
        if (c.rc < 0) continue;
        EXPECT_EQ(cms_encode(cms), c.der);  // the non-empty ukm stays
        // The property function must hold for every accepted message, the same function the corpus
        // replay below uses.
        EXPECT_TRUE(cms_enveloped_properties(c.der.data(), c.der.size()));
    }
}

TEST(TCMSEnveloped, FuzzCorpusReplay) {
    const std::filesystem::path corpus =
        std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / "cms_enveloped";
    // Every file in the corpus directory is run through the same property function.
    zelto::test::replay_corpus("cms_enveloped", cms_enveloped_properties);

    // Every prefix and every single changed octet of a built message.
    const Bytes der = read_file((corpus / "enveloped-built.der").string());
    ASSERT_FALSE(der.empty());
    // For each n, the prefix of length n (from 0 to one short of the whole) is checked. A copy
    // with octet n XORed with 0x41, which always changes it, is checked as well. The properties
    // must hold for each, whatever the loader returns.
    for (size_t n = 0; n < der.size(); ++n) {
        EXPECT_TRUE(cms_enveloped_properties(der.data(), n)) << n;
        Bytes changed = der;
        changed[n] ^= 0x41;
        EXPECT_TRUE(cms_enveloped_properties(changed.data(), changed.size())) << n;
    }
}
