// PKCS attribute sets: the per-type setter rules, validation codes of loaded sets, lookups
// (last match wins), deletion, the signing-certificate value, and openssl's signed attributes
// loaded and written back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pki/der_build.h"
#include "support/pki/pki_fixture.h"
#include "tasn1.h"
#include "tpkcs_attributes.h"

using namespace zelto::test;

namespace {

// Builds PKCS attribute sets by hand and checks TPkcsAttributes against them. It covers per-type
// setter rules and stored encodings, codes from loading or checking a set, last-match lookups,
// deletion, the signing-certificate value, and a set taken from an openssl CMS file. written
// serves as a state probe: tests compare its bytes before and after an operation.
const Bytes kContentTypeOid = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03});
const Bytes kSigningTimeOid = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05});
const Bytes kOtherOid = tlv(0x06, {0x2A, 0x03, 0x04});  // 1.2.3.4, a type without rules
const Bytes kDataOid = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

// Builds a SEQUENCE of the type OID and a SET of the given values, in the given order.
Bytes attr(const Bytes& type, std::initializer_list<Bytes> values) { return tlv(0x30, cat({type, tlv(0x31, cat(values))})); }
Bytes set(std::initializer_list<Bytes> attrs) { return tlv(0x31, cat(attrs)); }

int load(TPkcsAttributes& a, const Bytes& der) { return a.SetAttributesFullASN(der.data(), static_cast<long>(der.size())); }
// An empty object writes 0x31 0x00, an empty SET.
Bytes written(TPkcsAttributes& a) {
    Bytes out(static_cast<size_t>(a.GetAttributesFullASNSize()));
    EXPECT_EQ(a.GetAttributesFullASN(out.data()), PKA_OK);
    return out;
}
int set_text(TPkcsAttributes& a, const char* oid, int form, const std::string& v, bool replace) {
    return a.SetAttribute(oid, form, reinterpret_cast<const unsigned char*>(v.data()), static_cast<long>(v.size()), replace);
}
// An error from the size call yields an empty Bytes, which never equals an expected encoding.
Bytes value_of(TPkcsAttributes& a, const char* oid, int i) {
    const long n = a.GetAttributeValueSize(oid, i);
    if (n < 0) return {};
    Bytes out(static_cast<size_t>(n));
    EXPECT_EQ(a.GetAttributeValue(oid, i, out.data()), PKA_OK);
    return out;
}

}  // namespace

TEST(TPkcsAttributes, SetterRules) {
    struct Case {
        const char* oid;
        int form;
        std::string value;
        bool replace;
        int rc;
        uint8_t tag;  // tag of the stored value when rc is 0
    };
    // Length picks the time type: 13 characters give UTCTime 0x17, 15 give GeneralizedTime 0x18,
    // and 14 are refused. The 21-byte content-type text includes its NUL. Form-1 DER with a
    // trailing 0x00 fails on length. A SEQUENCE whose INTEGER claims missing octets fails on form.
    const Case cases[] = {
        {PKA_OID_SIGNING_TIME, 0, "260101120000Z", true, PKA_OK, 0x17},
        {PKA_OID_SIGNING_TIME, 0, "20260101120000Z", true, PKA_OK, 0x18},
        {PKA_OID_SIGNING_TIME, 0, "2026010112000Z", true, PKA_ERR_LENGTH, 0},
        {PKA_OID_CONTENT_TYPE, 0, std::string("1.2.840.113549.1.7.1", 21), true, PKA_OK, 0x06},
        {PKA_OID_CONTENT_TYPE, 0, "1.2.840.113549.1.7.1", false, PKA_ERR_RULE, 0},
        {PKA_OID_CONTENT_TYPE, 0, "not an oid", true, PKA_ERR_LENGTH, 0},
        {PKA_OID_SCEP_TRANSACTION_ID, 0, "abc", true, PKA_ERR_RULE, 0},
        {PKA_OID_SCEP_TRANSACTION_ID, 0, "abc", false, PKA_OK, 0x13},
        {PKA_OID_MESSAGE_DIGEST, 1, "\x04\x01x", true, PKA_ERR_RULE, 0},
        {PKA_OID_EXTENSION_REQUEST, 0, "\x30\x00", true, PKA_ERR_RULE, 0},
        {PKA_OID_EXTENSION_REQUEST, 1, std::string("\x04\x00", 2), true, -2, 0},  // Extensions' code
        {PKA_OID_RANDOM_NONCE, 0, "abc", true, PKA_ERR_LENGTH, 0},
        {PKA_OID_RANDOM_NONCE, 0, "abcd", true, PKA_OK, 0x04},
        {PKA_OID_FRIENDLY_NAME, 0, std::string("\0a\0b", 4), true, PKA_OK, 0x1E},
        {PKA_OID_LOCAL_KEY_ID, 0, "abc", true, PKA_ERR_LENGTH, 0},
        {PKA_OID_PROVIDER_NAME, 0, std::string("\0a", 2), true, PKA_ERR_LENGTH, 0},
        {PKA_OID_CHALLENGE_PASSWORD, 0, "secret", true, PKA_OK, 0x13},
        {"1.2.3.4", 0, "raw", false, PKA_OK, 0x04},
        {"1.2.3.4", 1, std::string("\x02\x01\x05", 3), true, PKA_OK, 0x02},
        {"1.2.3.4", 1, std::string("\x02\x01\x05\x00", 4), true, PKA_ERR_DER_LENGTH, 0},
        {"1.2.3.4", 1, std::string("\x30\x03\x02\x05\x00", 5), true, PKA_ERR_DER_FORM, 0},
        {"1.2.3.4", 2, "x", true, PKA_ERR_NOT_FOUND, 0},
        {"1.2.3.4", 0, "", true, PKA_ERR_EMPTY, 0},
        {"not.an.oid", 0, "x", true, PKA_ERR_EMPTY, 0},
    };
    // A refusal must leave the set empty. An accepted value must carry the expected tag and pass
    // checkAttributes once written, so setter and loader agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " " + std::to_string(c.form) + " " + std::to_string(c.value.size()));
        TPkcsAttributes a;
        EXPECT_EQ(set_text(a, c.oid, c.form, c.value, c.replace), c.rc);
        EXPECT_EQ(a.HaveAttribute(c.oid), c.rc == PKA_OK);
        if (c.rc != PKA_OK) {
            EXPECT_EQ(written(a), Bytes({0x31, 0x00}));  // a refused value changes nothing
            continue;
        }
        const Bytes v = value_of(a, c.oid, 0);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0], c.tag);
        // What the setters build passes the validation of loaded sets.
        const Bytes der = written(a);
        EXPECT_EQ(a.checkAttributes(der.data(), static_cast<long>(der.size())), PKA_OK);
    }
}

TEST(TPkcsAttributes, ValuesAccumulateOrReplace) {
    TPkcsAttributes a;
    // With replace set, the second value overwrites the first; the transaction ID, which refuses
    // replace, accumulates instead.
    ASSERT_EQ(set_text(a, PKA_OID_MESSAGE_DIGEST, 0, "first", true), PKA_OK);
    ASSERT_EQ(set_text(a, PKA_OID_MESSAGE_DIGEST, 0, "second", true), PKA_OK);
    EXPECT_EQ(a.GetAttributeValuesCount(PKA_OID_MESSAGE_DIGEST), 1);
    EXPECT_EQ(value_of(a, PKA_OID_MESSAGE_DIGEST, 0), tlv(0x04, text("second")));

    ASSERT_EQ(set_text(a, PKA_OID_SCEP_TRANSACTION_ID, 0, "one", false), PKA_OK);
    ASSERT_EQ(set_text(a, PKA_OID_SCEP_TRANSACTION_ID, 0, "two", false), PKA_OK);
    EXPECT_EQ(a.GetAttributeValuesCount(PKA_OID_SCEP_TRANSACTION_ID), 2);
    // Two transaction IDs break the loaded-set rule, so both the check and a load into a fresh
    // object refuse the set. The fresh object then holds nothing.
    const Bytes der = written(a);
    EXPECT_EQ(a.checkAttributes(der.data(), static_cast<long>(der.size())), PKA_ERR_VALUE_COUNT);
    TPkcsAttributes other;
    EXPECT_EQ(load(other, der), PKA_ERR_VALUE_COUNT);
    EXPECT_FALSE(other.HaveAttribute(PKA_OID_MESSAGE_DIGEST));
}

TEST(TPkcsAttributes, ValidationCodes) {
    const Bytes ct = attr(kContentTypeOid, {kDataOid});
    struct Case {
        const char* name;
        Bytes der;
        int rc;
    };
    // Non-minimal or indefinite set lengths give PKA_ERR_NOT_FOUND. A short final attribute's
    // error hides an earlier bad content type. Unlisted types take any number of values of any
    // tag.
    const Case cases[] = {
        {"good", set({ct, attr(kSigningTimeOid, {tlv(0x17, text("260101120000Z"))})}), PKA_OK},
        {"empty set", {0x31, 0x00}, PKA_ERR_RULE},
        {"sequence root", tlv(0x30, ct), PKA_ERR_RULE},
        {"non-minimal length", cat({{0x31, 0x81, static_cast<uint8_t>(ct.size())}, ct}), PKA_ERR_NOT_FOUND},
        {"indefinite length", cat({{0x31, 0x80}, ct, {0x00, 0x00}}), PKA_ERR_NOT_FOUND},
        {"attribute of one element", set({tlv(0x30, kContentTypeOid)}), PKA_ERR_LENGTH},
        {"type not an OID", set({tlv(0x30, cat({tlv(0x04, {1}), tlv(0x31, kDataOid)}))}), PKA_ERR_TYPE},
        {"no values", set({tlv(0x30, cat({kOtherOid, {0x31, 0x00}}))}), PKA_ERR_VALUES},
        {"values not a SET", set({tlv(0x30, cat({kOtherOid, tlv(0x30, kDataOid)}))}), PKA_ERR_VALUES},
        {"two content types", set({attr(kContentTypeOid, {kDataOid, kDataOid})}), PKA_ERR_VALUE_COUNT},
        {"content type empty", set({attr(kContentTypeOid, {{0x06, 0x00}})}), PKA_ERR_CONTENT_TYPE},
        {"signing time printable", set({attr(kSigningTimeOid, {tlv(0x13, text("260101120000Z"))})}), PKA_ERR_SIGNING_TIME},
        {"unlisted, three values", set({attr(kOtherOid, {{0x05, 0x00}, tlv(0x13, text("a")), tlv(0x30, {})})}), PKA_OK},
        {"last attribute checked first", set({attr(kContentTypeOid, {{0x06, 0x00}}), tlv(0x30, kOtherOid)}), PKA_ERR_LENGTH},
        {"trailing byte", cat({set({ct}), {0x00}}), PKA_OK},  // the set's own header bounds it
        {"truncated", Bytes(ct.begin(), ct.end() - 1), PKA_ERR_EMPTY},
    };
    // A refused load must keep the prior attribute. An accepted one must hold exactly the set's
    // own bytes, so a trailing byte is dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPkcsAttributes a;
        ASSERT_EQ(set_text(a, "1.2.3.4", 0, "kept", false), PKA_OK);
        const Bytes before = written(a);
        EXPECT_EQ(load(a, c.der), c.rc);
        if (c.rc != PKA_OK) EXPECT_EQ(written(a), before);  // a failed load leaves the object
        else EXPECT_EQ(written(a), Bytes(c.der.begin(), c.der.begin() + static_cast<long>(a.GetAttributesFullASNSize())));
    }
}

TEST(TPkcsAttributes, LookupsListsAndDeletion) {
    TPkcsAttributes a;
    // An empty object answers PKA_ERR_EMPTY; once a set is loaded, misses give PKA_ERR_NOT_FOUND.
    EXPECT_EQ(a.GetAttributeValuesCount("1.2.3.4"), PKA_ERR_EMPTY);
    EXPECT_EQ(a.GetSingleAttributeSize("1.2.3.4"), PKA_ERR_EMPTY);
    char** list = nullptr;
    int count = -1;
    EXPECT_EQ(a.GetAttributesList(&list, &count), PKA_ERR_EMPTY);

    // Two attributes of one type: the last one is found.
    const Bytes der = set({attr(kOtherOid, {{0x05, 0x00}}), attr(kContentTypeOid, {kDataOid}),
                           attr(kOtherOid, {tlv(0x04, text("a")), tlv(0x04, text("b"))})});
    ASSERT_EQ(load(a, der), PKA_OK);
    EXPECT_EQ(written(a), der);
    EXPECT_EQ(a.GetAttributeValuesCount("1.2.3.4"), 2);
    EXPECT_EQ(a.GetAttributeValuesCount("1.2.3"), PKA_ERR_NOT_FOUND);  // whole text compared
    EXPECT_EQ(a.GetAttributeValueSize("1.2.3.4", 2), PKA_ERR_RULE);
    EXPECT_EQ(a.GetAttributeValueSize("1.2.3.4", -1), PKA_ERR_RULE);
    unsigned char* v = nullptr;
    long n = 0;
    // Values come back decoded: the OID as dotted text, an OCTET STRING as its raw octets.
    ASSERT_EQ(a.GetPrimitiveValueAttribute(PKA_OID_CONTENT_TYPE, 0, &v, &n), PKA_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), static_cast<size_t>(n)), "1.2.840.113549.1.7.1");
    ASSERT_EQ(a.GetPrimitiveValueAttribute("1.2.3.4", 1, &v, &n), PKA_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v), static_cast<size_t>(n)), "b");
    const Bytes last = attr(kOtherOid, {tlv(0x04, text("a")), tlv(0x04, text("b"))});
    ASSERT_EQ(a.GetSingleAttributeSize("1.2.3.4"), static_cast<long>(last.size()));
    Bytes out(last.size());
    ASSERT_EQ(a.GetSingleAttribute("1.2.3.4", out.data()), PKA_OK);
    EXPECT_EQ(out, last);

    // Unlike lookups, the list names every attribute in set order.
    ASSERT_EQ(a.GetAttributesList(&list, &count), PKA_OK);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "1.2.3.4");
    EXPECT_STREQ(list[1], PKA_OID_CONTENT_TYPE);
    EXPECT_STREQ(list[2], "1.2.3.4");

    // Deleting values, then whole attributes: the earlier duplicate becomes the one found.
    EXPECT_EQ(a.DelAttributeValue("1.2.3.4", 5), PKA_ERR_RULE);
    ASSERT_EQ(a.DelAttributeValue("1.2.3.4", 0), PKA_OK);
    EXPECT_EQ(value_of(a, "1.2.3.4", 0), tlv(0x04, text("b")));
    ASSERT_EQ(a.DelAttributeValue("1.2.3.4", 0), PKA_OK);  // its last value: the attribute goes
    EXPECT_EQ(value_of(a, "1.2.3.4", 0), Bytes({0x05, 0x00}));
    ASSERT_EQ(a.DelAttribute("1.2.3.4"), PKA_OK);
    EXPECT_FALSE(a.HaveAttribute("1.2.3.4"));
    ASSERT_EQ(a.DelAttribute(PKA_OID_CONTENT_TYPE), PKA_OK);
    EXPECT_EQ(a.DelAttribute(PKA_OID_CONTENT_TYPE), PKA_ERR_NOT_FOUND);
    EXPECT_EQ(a.GetAttributesList(&list, &count), PKA_ERR_NOT_FOUND);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(written(a), Bytes({0x31, 0x00}));
}

TEST(TPkcsAttributes, SingleAttributeAndSigningCertificate) {
    TPkcsAttributes a;
    const Bytes one = attr(kContentTypeOid, {kDataOid});
    // One octet past the encoding is refused. An OCTET STRING content type fails with the
    // loaded-set rule code and stores nothing.
    EXPECT_EQ(a.SetSingleAttributeFull(one.data(), static_cast<long>(one.size()) + 1), PKA_ERR_EMPTY);
    const Bytes bad = attr(kContentTypeOid, {tlv(0x04, {1})});
    EXPECT_EQ(a.SetSingleAttributeFull(bad.data(), static_cast<long>(bad.size())), PKA_ERR_CONTENT_TYPE);
    EXPECT_FALSE(a.HaveAttribute(PKA_OID_CONTENT_TYPE));
    ASSERT_EQ(a.SetSingleAttributeFull(one.data(), static_cast<long>(one.size())), PKA_OK);
    ASSERT_EQ(a.SetSingleAttributeFull(one.data(), static_cast<long>(one.size())), PKA_OK);
    EXPECT_EQ(written(a), set({one, one}));  // appended unchanged, duplicates kept
    char** list = nullptr;
    int count = 0;
    ASSERT_EQ(a.GetAttributesList(&list, &count), PKA_OK);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(list[0], PKA_OID_CONTENT_TYPE);

    TPkcsAttributes s;
    const unsigned char h1[] = {1, 2, 3}, h2[] = {9, 9};
    // A null pointer or zero length is refused. A second call replaces the first, leaving only the
    // 9 9 hash nested in three SEQUENCEs and an OCTET STRING.
    EXPECT_EQ(s.SetAttribute12(nullptr, 3), PKA_ERR_EMPTY);
    EXPECT_EQ(s.SetAttribute12(h1, 0), PKA_ERR_EMPTY);
    ASSERT_EQ(s.SetAttribute12(h1, 3), PKA_OK);
    ASSERT_EQ(s.SetAttribute12(h2, 2), PKA_OK);
    EXPECT_EQ(s.GetAttributeValuesCount(PKA_OID_SIGNING_CERTIFICATE), 1);
    EXPECT_EQ(value_of(s, PKA_OID_SIGNING_CERTIFICATE, 0), tlv(0x30, tlv(0x30, tlv(0x30, tlv(0x04, {9, 9})))));
}

// openssl's signed attributes, retagged from [0] to SET, load and write back byte for byte.
TEST(TPkcsAttributes, OpensslSignedAttributes) {
    // Path 1,0 is the SignedData. Its last field holds the signers, and the child of the first
    // signer tagged 0xA0 is the signed attributes.
    const Bytes cms = pki_file("cms-signed.der");
    ASSERT_FALSE(cms.empty());
    TASN1 t(0x30);
    ASSERT_EQ(t.ReadTreeLen(cms.data(), static_cast<long>(cms.size()), ASN1_END), ASN1_OK);
    TLVNODE* sd = t.FindNode(std::vector<int>{1, 0}.data(), 2);
    ASSERT_NE(sd, nullptr);
    TLVNODE* signer = t.FindNode(std::vector<int>{1, 0, sd->count - 1, 0}.data(), 4);
    ASSERT_NE(signer, nullptr);
    int attrs = -1;
    for (int i = 0; i < signer->count; ++i)
        if (signer->children[i]->header[0] == 0xA0) attrs = i;
    ASSERT_GE(attrs, 0);
    long size = 0;
    // Both calls use the same path, serialising the [0] node with its header. The first octet is
    // then retagged to the SET the loader accepts.
    ASSERT_EQ(t.SizeTree(&size, 1, 0, sd->count - 1, 0, attrs, ASN1_END), ASN1_OK);
    Bytes der(static_cast<size_t>(size));
    ASSERT_EQ(t.WriteTree(der.data(), 1, 0, sd->count - 1, 0, attrs, ASN1_END), ASN1_OK);
    der[0] = 0x31;

    TPkcsAttributes a;
    ASSERT_EQ(load(a, der), PKA_OK);
    EXPECT_EQ(written(a), der);
    EXPECT_TRUE(a.HaveAttribute(PKA_OID_CONTENT_TYPE));
    EXPECT_TRUE(a.HaveAttribute(PKA_OID_SIGNING_TIME));
    // Two header octets plus the 32-octet hash.
    EXPECT_EQ(a.GetAttributeValueSize(PKA_OID_MESSAGE_DIGEST, 0), 2 + 32);  // GOST R 34.11-2012 256
    unsigned char* v = nullptr;
    long n = 0;
    ASSERT_EQ(a.GetPrimitiveValueAttribute(PKA_OID_CONTENT_TYPE, 0, &v, &n), PKA_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "1.2.840.113549.1.7.1");
}
