// TCMS core: skeleton bytes of every content type after pruning, content setters, framing
// and dispatch of loading, the state after failures, and the general getters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pki/der_build.h"
#include "support/pki/hex.h"
#include "tcms.h"

using namespace zelto::test;

namespace {

// Reads the length from GetCMSSize, which prunes empty placeholders (see the skeleton test), then
// copies exactly that many bytes out. A negative size (an error code) yields an empty vector, so a
// comparison against expected bytes fails visibly instead of crashing.
Bytes encode(TCMS& cms) {
    const long n = cms.GetCMSSize();
    if (n < 0) return {};
    Bytes out(static_cast<size_t>(n));
    EXPECT_EQ(cms.GetCMSFull(out.data(), n), CMS_OK);
    return out;
}
// The tree as it stands, without pruning.
Bytes current(TCMS& cms, size_t room = 4096) {
    // The buffer must hold the whole unpruned tree, or GetCMSFull fails and the EXPECT records it.
    // 4096 is ample for the skeletons and small messages used here.
    Bytes out(room);
    EXPECT_EQ(cms.GetCMSFull(out.data(), static_cast<long>(room)), CMS_OK);
    // Works out the length of the first DER element so the zeroed tail of the buffer is dropped.
    // In short form the length octet counts the body directly: 30 0d gives 2 + 13 = 15. In long
    // form the low seven bits count the length octets that follow: 30 82 01 00 gives 2 + 2 header
    // octets, then a length of 0x0100, so 260 in all.
    size_t n = out[1] < 0x80 ? 2 + out[1] : 2 + (out[1] & 0x7F);
    if (out[1] >= 0x80) {
        size_t len = 0;
        for (size_t i = 0; i < static_cast<size_t>(out[1] & 0x7F); ++i) len = len << 8 | out[2 + i];
        n += len;
    }
    out.resize(n);
    return out;
}
// Returns what SetCMSFull returns: a CMS_TYPE_* code on success, a negative CMS_ERR_* code on
// failure.
int load(TCMS& cms, const Bytes& der) { return cms.SetCMSFull(der.data(), static_cast<long>(der.size())); }

const Bytes kDataOid = from_hex("06092A864886F70D010701");
const Bytes kSignedOid = from_hex("06092A864886F70D010702");
// The result is a SEQUENCE { oid, [0] inner }, so inner must already be a whole encoded element.
Bytes content_info(const Bytes& oid, const Bytes& inner) { return tlv(0x30, cat({oid, tlv(0xA0, inner)})); }
// A minimal SignedData: version, no digest algorithms, encapsulated data, no signers.
Bytes signed_data(const Bytes& encap) {
    // The fields follow SignedData order. With no certificates or CRLs, the empty signerInfos SET
    // comes straight after the encapContentInfo.
    return content_info(kSignedOid, tlv(0x30, cat({from_hex("020101"), from_hex("3100"), encap, from_hex("3100")})));
}

}  // namespace

TEST(TCMSCore, SkeletonsAfterPruning) {
    struct Case {
        int type;
        long size;
        const char* hex;
    };
    // Each size is half the length of its hex string. For example, the DATA skeleton is 30 hex
    // characters and so 15 octets.
    const Case cases[] = {
        {CMS_TYPE_DATA, 15, "300d06092a864886f70d010701a000"},
        {CMS_TYPE_SIGNED, 26, "301806092a864886f70d010702a00b3009020103310030003100"},
        {CMS_TYPE_ENVELOPED, 24, "301606092a864886f70d010703a00930070201023100" "3000"},
        {CMS_TYPE_DIGESTED, 24, "301606092a864886f70d010705a009300702010230003000"},
        {CMS_TYPE_ENCRYPTED, 22, "301406092a864886f70d010706a00730050201023000"},
        {CMS_TYPE_AUTHENTICATED, 30, "301c060b2a864886f70d0109100102a00d300b020100310030003000" "0500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TCMS cms;
        ASSERT_EQ(cms.CreateCMS(c.type), CMS_OK);
        // GetCMSSize is the call that prunes. Its result must already equal the length of the
        // pruned encoding checked below.
        EXPECT_EQ(cms.GetCMSSize(), c.size);
        EXPECT_EQ(cms.GetCMSSize(), c.size);  // pruning again finds nothing more
        EXPECT_EQ(to_hex(encode(cms)), to_hex(from_hex(c.hex)));
    }
}

// current() reads the tree without going through GetCMSSize, so the empty [0], [1], [2] and NULL
// placeholders are still visible.
TEST(TCMSCore, UnprunedSkeletonKeepsItsPlaceholders) {
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_AUTHENTICATED), CMS_OK);
    // originatorInfo { [0], [1] }, recipientInfos, macAlgorithm, [1] digestAlgorithm,
    // encapContentInfo, [2] authAttrs and the NULL in place of the mac.
    EXPECT_EQ(to_hex(current(cms)), "3026060b2a864886f70d0109100102a0173015020100a004a000a100" "31003000a1003000a2000500");
}

TEST(TCMSCore, CreateRefusesUnknownTypesAndResets) {
    TCMS cms;
    // Both 6 and -1 fall outside the accepted type codes. On an object never created, the refusal
    // leaves it not created.
    EXPECT_EQ(cms.CreateCMS(6), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(cms.CreateCMS(-1), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(cms.GetCMSSize(), CMS_ERR_NOT_CREATED);

    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    const Bytes before = current(cms);
    // A refused CreateCMS drops the created state but does not touch the tree, so current() still
    // returns the old SignedData bytes.
    EXPECT_EQ(cms.CreateCMS(6), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(cms.GetCMSSize(), CMS_ERR_NOT_CREATED);  // not created any more
    EXPECT_EQ(current(cms), before);                   // the tree as it was
    // A new skeleton starts from an empty ContentInfo, whatever the object held.
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_DATA), CMS_OK);
    EXPECT_EQ(to_hex(encode(cms)), "300d06092a864886f70d010701a000");
}

TEST(TCMSCore, PlainContent) {
    const Bytes text = {'a', 'b', 'c'};
    TCMS sd;
    ASSERT_EQ(sd.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    // A null content pointer with a non-zero length stores detached content. GetContent then
    // returns 1, not CMS_OK, and sets the length to 0.
    EXPECT_EQ(sd.AddPlainContent(CMS_OID_DATA, nullptr, 5), CMS_OK);  // detached
    unsigned char* p = nullptr;
    long n = -1;
    EXPECT_EQ(sd.GetContent(&p, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(sd.GetContentType(), CMS_OID_DATA);
    // A non-null pointer with length 0 is also treated as detached, but the content type is still
    // replaced.
    EXPECT_EQ(sd.AddPlainContent("1.2.3.4", text.data(), 0), CMS_OK);
    EXPECT_EQ(sd.GetContent(&p, &n), 1);
    EXPECT_STREQ(sd.GetContentType(), "1.2.3.4");
    EXPECT_EQ(sd.AddPlainContent(CMS_OID_DATA, text.data(), 3), CMS_OK);
    ASSERT_EQ(sd.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), text);
    // The encapContentInfo holds exactly { OID, [0] { OCTET STRING } }.
    EXPECT_NE(to_hex(encode(sd)).find("3012" "06092a864886f70d010701" "a005" "0403616263"), std::string::npos);
    // A bad OID changes nothing.
    EXPECT_EQ(sd.AddPlainContent("not.an.oid", text.data(), 3), CMS_ERR_BAD_OID);
    // For SignedData a null OID is refused just like a malformed one. For Data (below) a null OID
    // is accepted, because the type is fixed.
    EXPECT_EQ(sd.AddPlainContent(nullptr, text.data(), 3), CMS_ERR_BAD_OID);
    EXPECT_STREQ(sd.GetContentType(), CMS_OID_DATA);

    TCMS data;
    ASSERT_EQ(data.CreateCMS(CMS_TYPE_DATA), CMS_OK);
    // Data cannot be detached, so both a null pointer and a zero length are refused. Before any
    // content is set, GetContent reports CMS_ERR_WRONG_TYPE.
    EXPECT_EQ(data.AddPlainContent(nullptr, nullptr, 3), CMS_ERR_NO_CONTENT);
    EXPECT_EQ(data.AddPlainContent(nullptr, text.data(), 0), CMS_ERR_NO_CONTENT);
    EXPECT_EQ(data.GetContent(&p, &n), CMS_ERR_WRONG_TYPE);
    EXPECT_EQ(data.AddPlainContent(nullptr, text.data(), 3), CMS_OK);
    EXPECT_EQ(data.AddPlainContent(nullptr, text.data(), 2), CMS_OK);  // replaces
    ASSERT_EQ(data.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), Bytes({'a', 'b'}));
    // The [0] now holds a 4-octet OCTET STRING of two bytes. The outer length 0x11 = 11 OID octets
    // + 6 octets for the [0].
    EXPECT_EQ(to_hex(encode(data)), "301106092a864886f70d010701a0040402" "6162");

    TCMS env;
    ASSERT_EQ(env.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // EnvelopedData takes only encrypted content, so the plain setter is refused by type. Without
    // CreateCMS, the created check comes first.
    EXPECT_EQ(env.AddPlainContent(CMS_OID_DATA, text.data(), 3), CMS_ERR_WRONG_TYPE);
    TCMS none;
    EXPECT_EQ(none.AddPlainContent(CMS_OID_DATA, text.data(), 3), CMS_ERR_NOT_CREATED);
}

TEST(TCMSCore, EncryptedContent) {
    const Bytes secret = {1, 2, 3, 4};
    TCMS enc;
    ASSERT_EQ(enc.CreateCMS(CMS_TYPE_ENCRYPTED), CMS_OK);
    // As with plain content, a null pointer with a length gives detached content, reported by
    // GetContent as 1.
    EXPECT_EQ(enc.AddEncryptedContent(CMS_OID_DATA, "1.2.643.2.2.21", nullptr, 4), CMS_OK);
    unsigned char* p = nullptr;
    long n = -1;
    EXPECT_EQ(enc.GetContent(&p, &n), 1);
    EXPECT_STREQ(enc.GetContentEncAlgorithm(), "1.2.643.2.2.21");
    ASSERT_EQ(enc.AddEncryptedContent(CMS_OID_DATA, "1.2.643.2.2.21", secret.data(), 4), CMS_OK);
    ASSERT_EQ(enc.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), secret);
    // The algorithm is written with a NULL parameter (0500). The ciphertext follows as an implicit
    // primitive [0] (80 04).
    EXPECT_EQ(to_hex(encode(enc)),
              "303106092a864886f70d010706a0243022020102" "301d" "06092a864886f70d010701" "300a" "06062a8503020215" "0500"
              "800401020304");
    EXPECT_EQ(enc.AddEncryptedContent(CMS_OID_DATA, "x", secret.data(), 4), CMS_ERR_BAD_OID);
    // Version 2 comes from the EncryptedData skeleton and is unaffected by the refused call above.
    EXPECT_EQ(enc.GetCMSVersion(), 2);

    TCMS sd;
    ASSERT_EQ(sd.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    EXPECT_EQ(sd.AddEncryptedContent(CMS_OID_DATA, "1.2.3", secret.data(), 4), CMS_ERR_WRONG_TYPE);
    // SignedData has no content-encryption algorithm, so the getter returns an empty string, and
    // the version stays at the skeleton's 3.
    EXPECT_STREQ(sd.GetContentEncAlgorithm(), "");
    EXPECT_EQ(sd.GetCMSVersion(), 3);
}

TEST(TCMSCore, LoadingFramingAndContentTypes) {
    const Bytes encap = tlv(0x30, cat({kDataOid, tlv(0xA0, tlv(0x04, {'h', 'i'}))}));
    const Bytes good = signed_data(encap);
    struct Case {
        const char* what;
        Bytes der;
        int rc;
    };
    // One zero octet after a complete outer element must be refused as framing, the same as an
    // element cut one octet short.
    Bytes trailing = good;
    trailing.push_back(0);
    const Case cases[] = {
        {"signed data", good, CMS_TYPE_SIGNED},
        {"data", content_info(kDataOid, tlv(0x04, {'x'})), CMS_TYPE_DATA},
        {"trailing byte", trailing, CMS_ERR_FRAMING},
        {"cut short", Bytes(good.begin(), good.end() - 1), CMS_ERR_FRAMING},
        {"not a SEQUENCE", tlv(0x31, cat({kDataOid, tlv(0xA0, tlv(0x04, {'x'}))})), CMS_ERR_FRAMING},
        {"three elements", tlv(0x30, cat({kDataOid, tlv(0xA0, tlv(0x04, {'x'})), from_hex("0500")})),
         CMS_ERR_CONTENT_INFO},
        {"empty OID", tlv(0x30, cat({from_hex("0600"), tlv(0xA0, tlv(0x04, {'x'}))})), CMS_ERR_CONTENT_INFO},
        {"signedAndEnvelopedData", content_info(from_hex("06092A864886F70D010704"), from_hex("3000")),
         CMS_ERR_CONTENT_TYPE},
        {"AuthEnvelopedData", content_info(from_hex("060B2A864886F70D0109100117"), from_hex("3000")),
         CMS_ERR_CONTENT_TYPE},
        {"OID that only starts like data", content_info(from_hex("060A2A864886F70D01070101"), tlv(0x04, {'x'})),
         CMS_ERR_CONTENT_TYPE},
        {"[1] in place of [0]", tlv(0x30, cat({kDataOid, tlv(0xA1, tlv(0x04, {'x'}))})), CMS_ERR_CONTENT},
        {"empty data", content_info(kDataOid, from_hex("0400")), CMS_ERR_CONTENT},
        {"two elements in [0]", content_info(kDataOid, cat({tlv(0x04, {'x'}), tlv(0x04, {'y'})})), CMS_ERR_CONTENT},
        {"detached, no [0] content", signed_data(tlv(0x30, kDataOid)), CMS_TYPE_SIGNED},
        {"empty eContent", signed_data(tlv(0x30, cat({kDataOid, tlv(0xA0, from_hex("0400"))}))), CMS_ERR_CONTENT},
        {"eContent not OCTET STRING", signed_data(tlv(0x30, cat({kDataOid, tlv(0xA0, from_hex("0C0178"))}))),
         CMS_ERR_CONTENT},
        {"empty certificates",
         content_info(kSignedOid, tlv(0x30, cat({from_hex("020101"), from_hex("3100"), encap, from_hex("a000"),
                                                  from_hex("3100")}))),
         CMS_ERR_CONTENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCMS cms;
        // Creating Data first gives a known tree. The test can then check which failures keep it
        // (framing) and which empty it to 3000.
        ASSERT_EQ(cms.CreateCMS(CMS_TYPE_DATA), CMS_OK);
        const Bytes before = current(cms);
        EXPECT_EQ(load(cms, c.der), c.rc);
        // Non-negative codes are content types. An accepted DER input must re-encode to the very
        // same bytes.
        if (c.rc >= 0) {
            EXPECT_EQ(encode(cms), c.der);
            continue;
        }
        // Every failure leaves the object not created; framing failures keep the tree,
        // the others empty it.
        EXPECT_EQ(cms.GetCMSSize(), CMS_ERR_NOT_CREATED);
        EXPECT_STREQ(cms.GetContentType(), "");
        unsigned char* p = nullptr;
        long n = 0;
        EXPECT_EQ(cms.GetContent(&p, &n), CMS_ERR_NOT_CREATED);
        EXPECT_EQ(current(cms), c.rc == CMS_ERR_FRAMING ? before : from_hex("3000"));
    }
    TCMS cms;
    // A null buffer and a zero length are both framing failures, checked on a never-created
    // object.
    EXPECT_EQ(cms.SetCMSFull(nullptr, 10), CMS_ERR_FRAMING);
    EXPECT_EQ(cms.SetCMSFull(good.data(), 0), CMS_ERR_FRAMING);
}

TEST(TCMSCore, IndefiniteLengthsAndFragmentsAreReadAndWrittenAsDer) {
    // ContentInfo, [0], SignedData, encapContentInfo, [0] and the content in two pieces, all
    // with indefinite lengths.
    const Bytes ber = from_hex(
        "3080" "06092a864886f70d010702" "a080" "3080" "020101" "3100"
        "3080" "06092a864886f70d010701" "a080" "2480" "0402" "6869" "0401" "21" "0000" "0000" "0000"
        "3100" "0000" "0000" "0000");
    TCMS cms;
    ASSERT_EQ(load(cms, ber), CMS_TYPE_SIGNED);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), Bytes({'h', 'i', '!'}));
    EXPECT_STREQ(cms.GetContentType(), CMS_OID_DATA);
    // On output the pieces are joined into one OCTET STRING and every length becomes definite, so
    // the result equals the DER built with signed_data.
    const Bytes expected = signed_data(tlv(0x30, cat({kDataOid, tlv(0xA0, tlv(0x04, {'h', 'i', '!'}))})));
    EXPECT_EQ(to_hex(encode(cms)), to_hex(expected));
    // The version is the INTEGER 1 read from the input, not the 3 the SignedData skeleton would
    // carry.
    EXPECT_EQ(cms.GetCMSVersion(), 1);
}

TEST(TCMSCore, LoadedDataGetters) {
    TCMS cms;
    ASSERT_EQ(load(cms, content_info(kDataOid, tlv(0x04, {'x', 'y'}))), CMS_TYPE_DATA);
    EXPECT_STREQ(cms.GetContentType(), CMS_OID_DATA);
    // A loaded Data message has no version field, and the getter reports CMS_ERR_NOT_CREATED for
    // it.
    EXPECT_EQ(cms.GetCMSVersion(), CMS_ERR_NOT_CREATED);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), Bytes({'x', 'y'}));
    EXPECT_EQ(cms.GetCMSFull(nullptr), CMS_ERR_NOT_CREATED);
    Bytes small(3);
    EXPECT_EQ(cms.GetCMSFull(small.data(), 3), CMS_ERR_NOT_CREATED);
}
