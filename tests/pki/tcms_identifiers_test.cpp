// TCMS identifiers built from the fixture certificates (issuer and serial copied exactly,
// subject key identifier, originator key, key identifier) and the certificate and CRL lists
// with their pruning rules.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "support/pki/cms_test.h"
#include "support/pki/der_build.h"
#include "support/pki/hex.h"
#include "support/pki/pki_fixture.h"
#include "support/pki/pki_fixtures.h"

using namespace zelto::test;

namespace {

// The identifier addKeyID appended to a data skeleton: what follows OID and [0].
int identifier(int idType, const Bytes& data, Bytes& out) {
    CmsProbe cms;
    cms.CreateCMS(CMS_TYPE_DATA);
    // An empty key passes a null pointer with length zero, which is how the empty-key refusal in
    // KeyIdentifierForms is reached.
    const int rc = cms.addKeyID(idType, data.empty() ? nullptr : data.data(), static_cast<long>(data.size()));
    const Bytes all = cms_encode(cms);
    // Header of the outer SEQUENCE: a short-form length takes 2 octets, and a long form adds the
    // count held in the low bits, so a first length octet of 0x82 gives a 4-octet header.
    const size_t header = all[1] < 0x80 ? 2 : 2 + (all[1] & 0x7F);
    // Skips the 11-octet content-type OID TLV and a 2-octet [0] header, which assumes the [0]
    // length is short form; the tests rely on this range being empty when addKeyID appended
    // nothing.
    out.assign(all.begin() + static_cast<long>(header + 11 + 2), all.end());
    return rc;
}

// Owns one certificate parsed from DER; x is null when parsing fails, and the destructor frees it
// either way because X509_free accepts null.
struct X509Ptr {
    X509* x;
    explicit X509Ptr(const Bytes& der) {
        const unsigned char* p = der.data();
        x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    ~X509Ptr() { X509_free(x); }
};

// i2d_X509_NAME allocates the output itself because p starts null, so the copy is followed by
// OPENSSL_free; the result is the issuer Name as OpenSSL encodes it, which is the expected head of
// an issuer-and-serial identifier.
Bytes issuer_der(const Bytes& cert) {
    X509Ptr c(cert);
    unsigned char* p = nullptr;
    const int n = i2d_X509_NAME(X509_get_issuer_name(c.x), &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Kind 0 is the certificate list and kind 1 the CRL list, as the item-type refusals in
// SignedDataLists show.
int add(TCMS& cms, int kind, const Bytes& der) {
    return cms.AddAditionalInfo(kind, der.data(), static_cast<long>(der.size()));
}
// Reads the size first and returns an empty vector for any negative code, so a missing item
// compares unequal to a real one instead of failing here; only the copy itself must succeed.
Bytes item(TCMS& cms, int kind, int j) {
    const long n = cms.GetAdditionalInfoSize(kind, j);
    if (n < 1) return {};
    Bytes out(static_cast<size_t>(n));
    EXPECT_EQ(cms.GetAdditionalInfo(kind, j, out.data()), CMS_OK);
    return out;
}

}  // namespace

// Each expected identifier is a SEQUENCE of the issuer Name and the whole serial INTEGER, sign
// padding kept: the 5-octet content starts with 00 because the next octet, 0xa1, has its top bit
// set.
TEST(TCMSIdentifiers, IssuerAndSerialCopiesTheCertificate) {
    struct Case {
        const char* cert;
        const char* serial;  // the INTEGER as the certificate has it
    };
    const Case cases[] = {
        {"leaf-small.der", "02010a"},
        {"leaf-5octet.der", "020500a1b2c3d4"},
        {"leaf-16octet.der", "02100102030405060708090a0b0c0d0e0f10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        const Bytes cert = pki_file(c.cert);
        Bytes id;
        ASSERT_EQ(identifier(CMS_ID_ISSUER_SERIAL, cert, id), CMS_OK);
        EXPECT_EQ(id, tlv(0x30, cat({issuer_der(cert), from_hex(c.serial)})));
    }
}

TEST(TCMSIdentifiers, KeyIdentifierForms) {
    Bytes id;
    // A plain key identifier is wrapped as a primitive [0]: 0x80, length 3, then the three key
    // octets.
    EXPECT_EQ(identifier(CMS_ID_KEY_ID, {1, 2, 3}, id), CMS_OK);
    EXPECT_EQ(to_hex(id), "8003010203");
    // An empty key is refused and leaves nothing appended to the skeleton.
    EXPECT_EQ(identifier(CMS_ID_KEY_ID, {}, id), CMS_ERR_ID_EMPTY_KEY_ID);
    EXPECT_TRUE(id.empty());

    const Bytes leaf = pki_file("leaf-2060.der");
    X509Ptr x(leaf);
    // The expected SKI comes from OpenSSL's own parse of the extension, so this fixture must carry
    // one.
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.x);
    ASSERT_NE(ski, nullptr);
    ASSERT_EQ(identifier(CMS_ID_SUBJECT_KEY_ID, leaf, id), CMS_OK);
    EXPECT_EQ(id, tlv(0x80, Bytes(ski->data, ski->data + ski->length)));

    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x.x);
    ASSERT_EQ(identifier(CMS_ID_ORIGINATOR_KEY, leaf, id), CMS_OK);
    // An [1] holding an AlgorithmIdentifier (the OID shown with NULL parameters) and a BIT STRING
    // whose first octet 0 counts the unused bits ahead of the raw public key.
    const Bytes bits = cat({{0}, Bytes(key->data, key->data + key->length)});
    EXPECT_EQ(id, tlv(0xA1, cat({tlv(0x30, cat({from_hex("06082a85030701010101"), from_hex("0500")})), tlv(0x03, bits)})));

    // Any other id type adds nothing.
    EXPECT_EQ(identifier(7, leaf, id), CMS_OK);
    EXPECT_TRUE(id.empty());
}

TEST(TCMSIdentifiers, CertificateFailures) {
    Bytes id;
    // A SEQUENCE holding only an INTEGER is not a certificate at all.
    EXPECT_EQ(identifier(CMS_ID_ISSUER_SERIAL, {0x30, 0x03, 0x02, 0x01, 0x01}, id), CMS_ERR_ID_CERTIFICATE);
    // A version 1 certificate has no extensions block, and that is reported apart from a missing
    // SKI.
    EXPECT_EQ(identifier(CMS_ID_SUBJECT_KEY_ID, pki_file("leaf-v1.der"), id), CMS_ERR_ID_NO_EXTENSIONS);
    EXPECT_TRUE(id.empty());

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Needs the openssl command-line tool; basicConstraints keeps an extensions block present
    // while subjectKeyIdentifier=none leaves the SKI out, so only the NO_SKI code can apply.
    ASSERT_TRUE(shell(dir.path(),
                      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout k.pem "
                      "-subj /CN=NoKeyId -addext basicConstraints=CA:false -addext subjectKeyIdentifier=none "
                      "-addext authorityKeyIdentifier=none -outform DER -out c.der"));
    EXPECT_EQ(identifier(CMS_ID_SUBJECT_KEY_ID, read_file(dir.file("c.der")), id), CMS_ERR_ID_NO_SKI);
}

TEST(TCMSLists, SignedDataLists) {
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes ca = pki_file("ca2012.der");
    const Bytes crl = pki_file("crl-revoked.der");
    TCMS cms;
    // Before CreateCMS every list call reports CMS_ERR_NOT_CREATED.
    EXPECT_EQ(add(cms, 0, cert), CMS_ERR_NOT_CREATED);
    EXPECT_EQ(cms.GetAdditionalInfosCount(0), CMS_ERR_NOT_CREATED);
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    // The kind is checked before the buffer, so a null buffer still gets the kind error.
    EXPECT_EQ(cms.AddAditionalInfo(2, nullptr, 0), CMS_ERR_LIST_KIND);  // before any parsing
    // Each list checks its item type, so a CRL cannot enter the certificate list nor a certificate
    // the CRL list, and the refusals leave the list empty.
    EXPECT_EQ(add(cms, 0, crl), CMS_ERR_LIST_ITEM);
    EXPECT_EQ(add(cms, 1, cert), CMS_ERR_LIST_ITEM);
    EXPECT_FALSE(cms.HaveAdditionalInfo(0));
    EXPECT_EQ(cms.GetAdditionalInfosCount(0), 0);
    ASSERT_EQ(add(cms, 0, cert), CMS_OK);
    ASSERT_EQ(add(cms, 0, ca), CMS_OK);
    EXPECT_TRUE(cms.HaveAdditionalInfo(0));
    EXPECT_EQ(cms.GetAdditionalInfosCount(0), 2);
    // Items come back in insertion order.
    EXPECT_EQ(item(cms, 0, 0), cert);
    EXPECT_EQ(item(cms, 0, 1), ca);
    // Indexes out of range on either side give -4, and an unknown kind gives -2; for a type
    // without lists, GetAdditionalInfosCount also returns -4 while GetAdditionalInfoSize returns
    // -5.
    EXPECT_EQ(cms.GetAdditionalInfoSize(0, -1), -4);
    EXPECT_EQ(cms.GetAdditionalInfoSize(0, 2), -4);
    EXPECT_EQ(cms.GetAdditionalInfoSize(2, 0), -2);

    // The empty CRL list goes at sizing and is not made again.
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, nullptr, 0), CMS_OK);
    const Bytes der = cms_encode(cms);
    EXPECT_EQ(add(cms, 1, crl), CMS_ERR_LIST_MISSING);
    EXPECT_EQ(cms.GetAdditionalInfosCount(1), -3);
    // The refused add changed nothing, so a second encoding is byte-identical.
    EXPECT_EQ(cms_encode(cms), der);
    TCMS back;
    // The loaded copy has the same shape: two certificates and no CRL list.
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_SIGNED);
    EXPECT_EQ(back.GetAdditionalInfosCount(0), 2);
    EXPECT_EQ(back.GetAdditionalInfosCount(1), -3);

    TCMS data;
    ASSERT_EQ(data.CreateCMS(CMS_TYPE_DATA), CMS_OK);
    // A Data message has no lists at all.
    EXPECT_EQ(add(data, 0, cert), CMS_ERR_LIST_NO_LISTS);
    EXPECT_EQ(data.GetAdditionalInfosCount(0), -4);
    EXPECT_EQ(data.GetAdditionalInfoSize(0, 0), -5);
}

TEST(TCMSLists, OriginatorInfoLists) {
    const Bytes cert = pki_file("leaf-small.der");
    const Bytes crl = pki_file("crl-revoked.der");
    const Bytes crl2 = pki_file("crl-empty.der");
    // Enveloped and authenticated messages keep both lists in originatorInfo under the same rules,
    // so each scenario runs for both types.
    for (int type : {CMS_TYPE_ENVELOPED, CMS_TYPE_AUTHENTICATED}) {
        SCOPED_TRACE(type);
        // Only CRLs: the pruned certificate list comes back in front of them.
        TCMS a;
        ASSERT_EQ(a.CreateCMS(type), CMS_OK);
        ASSERT_EQ(add(a, 1, crl), CMS_OK);
        ASSERT_EQ(add(a, 1, crl2), CMS_OK);
        // Called only for its pruning; the size is not checked.
        a.GetCMSSize();
        EXPECT_EQ(a.GetAdditionalInfosCount(0), -3);
        EXPECT_EQ(a.GetAdditionalInfosCount(1), 2);
        ASSERT_EQ(add(a, 0, cert), CMS_OK);
        // Recreating the certificate list leaves the CRLs as they were: their count stays 2 and
        // crl2 stays at index 1.
        EXPECT_EQ(a.GetAdditionalInfosCount(0), 1);
        EXPECT_EQ(a.GetAdditionalInfosCount(1), 2);
        EXPECT_EQ(item(a, 0, 0), cert);
        EXPECT_EQ(item(a, 1, 1), crl2);

        // Only certificates: a CRL list is appended after them.
        TCMS b;
        ASSERT_EQ(b.CreateCMS(type), CMS_OK);
        ASSERT_EQ(add(b, 0, cert), CMS_OK);
        b.GetCMSSize();
        EXPECT_EQ(b.GetAdditionalInfosCount(1), -3);
        ASSERT_EQ(add(b, 1, crl), CMS_OK);
        EXPECT_EQ(b.GetAdditionalInfosCount(0), 1);
        EXPECT_EQ(item(b, 1, 0), crl);

        // Both empty: the originatorInfo is gone for good.
        TCMS c;
        ASSERT_EQ(c.CreateCMS(type), CMS_OK);
        c.GetCMSSize();
        EXPECT_EQ(add(c, 0, cert), CMS_ERR_LIST_MISSING);
        EXPECT_EQ(c.GetAdditionalInfosCount(0), -3);
        // HaveAdditionalInfo is false for the CRL list too, not only for the certificate list.
        EXPECT_FALSE(c.HaveAdditionalInfo(1));
    }
}
