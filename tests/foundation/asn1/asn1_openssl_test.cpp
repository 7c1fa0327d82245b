// The tree engine against encodings made by the openssl command: certificates, CRLs and
// CMS in DER read and write back byte for byte; streamed CMS in BER reads, and the DER and
// indefinite forms written from it are accepted (and verified) by openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/pki/pki_fixtures.h"
#include "tasn1.h"

using namespace zelto::test;

namespace {

constexpr int E = ASN1_END;

std::vector<uint8_t> write(TASN1& t) {
    long size = 0;
    EXPECT_EQ(t.SizeTree(&size, E), 0);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(t.WriteTreeLen(out.data(), size, E), 0);
    return out;
}

class OpensslFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ready_ = dir_->ok() && make_ca(*dir_) && make_crl(*dir_, 300) && make_cms(*dir_, 20000);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << "openssl could not make the fixtures"; }
    static std::vector<uint8_t> load(const char* name) { return read_file(dir_->file(name)); }

    static TempDir* dir_;
    static bool ready_;
};
TempDir* OpensslFixtures::dir_ = nullptr;
bool OpensslFixtures::ready_ = false;

}  // namespace

TEST_F(OpensslFixtures, DerReadsAndWritesBackByteForByte) {
    for (const char* name : {"ca.der", "crl.der", "cms.der"}) {
        auto der = load(name);
        ASSERT_GT(der.size(), 100u) << name;
        TASN1 t(0x30);
        ASSERT_EQ(t.CheckTree(der.data(), static_cast<long>(der.size())), 0) << name;
        ASSERT_EQ(t.ReadTree(der.data(), E), 0) << name;
        EXPECT_EQ(write(t), der) << name;
        TASN1 bounded(0x30);
        ASSERT_EQ(bounded.ReadTreeLen(der.data(), static_cast<long>(der.size()), E), 0) << name;
        EXPECT_EQ(write(bounded), der) << name;
    }
}

TEST_F(OpensslFixtures, CertificateFieldsThroughPaths) {
    auto der = load("ca.der");
    TASN1 t(0x30);
    ASSERT_EQ(t.ReadTreeLen(der.data(), static_cast<long>(der.size()), E), 0);
    // signatureAlgorithm of the certificate: ecdsa-with-SHA256.
    unsigned char* value = nullptr;
    long len = 0;
    ASSERT_EQ(t.InfoNode(nullptr, nullptr, &len, &value, 1, 0, E), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), static_cast<size_t>(len)), "1.2.840.10045.4.3.2");
    // Inside the TBSCertificate: version [0] holds INTEGER 2, reported in host form.
    ASSERT_EQ(t.SetNewRoot(1, 0, E), 0);
    unsigned char tag = 0;
    ASSERT_EQ(t.InfoNode(&tag, nullptr, &len, &value, 0, 0, E), 0);
    EXPECT_EQ(tag, 0x02);
    ASSERT_EQ(len, 4);
    unsigned v = 0;
    std::memcpy(&v, value, 4);
    EXPECT_EQ(v, 2u);
    // The subject's last RDN holds the common name as a UTF8String.
    int count = 0;
    ASSERT_EQ(t.InfoNode(nullptr, &count, nullptr, nullptr, 5, E), 0);
    ASSERT_EQ(t.InfoNode(&tag, nullptr, &len, &value, 5, count - 1, 0, 1, E), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), "Zelto Test CA");
    t.SetNewRoot(2, E);
    EXPECT_EQ(write(t), der);
}

TEST_F(OpensslFixtures, StreamedBerReadsAndItsOutputIsAcceptedByOpenssl) {
    auto ber = load("cms.ber");
    auto der = load("cms.der");
    TASN1 t(0x30);
    ASSERT_EQ(t.CheckTree(ber.data(), static_cast<long>(ber.size())), 0);
    ASSERT_EQ(t.ReadTree(ber.data(), E), 0);
    // The 4096-octet fragments of the content became one OCTET STRING:
    // ContentInfo [0] SignedData encapContentInfo [0] eContent.
    unsigned char tag = 0;
    long len = 0;
    ASSERT_EQ(t.InfoNode(&tag, nullptr, &len, nullptr, 1, 0, 2, 1, 0, E), 0);
    EXPECT_EQ(tag, 0x04);
    EXPECT_EQ(len, 20000);
    const auto out = write(t);
    ASSERT_TRUE(write_file(dir_->file("from-ber.der"), out));
    EXPECT_TRUE(shell(dir_->path(), "openssl asn1parse -inform DER -in from-ber.der"));
    EXPECT_TRUE(shell(dir_->path(), "openssl cms -cmsout -print -inform DER -in from-ber.der"));
    EXPECT_TRUE(shell(dir_->path(),
                      "openssl cms -verify -binary -inform DER -in from-ber.der -CAfile ca.pem -out verified.bin && "
                      "cmp verified.bin content.bin"));

    // Our own indefinite-length form of the DER message is accepted by openssl and reads
    // back to the original DER. (openssl keeps attribute values of type ANY in the form it
    // read them, so a signature over fully indefinite signed attributes would not verify
    // there; that is why signers send those attributes in DER.)
    TASN1 d(0x30);
    ASSERT_EQ(d.ReadTreeLen(der.data(), static_cast<long>(der.size()), E), 0);
    d.setOutFormat(1);
    const auto indef = write(d);
    ASSERT_TRUE(write_file(dir_->file("indef.ber"), indef));
    EXPECT_TRUE(shell(dir_->path(), "openssl asn1parse -inform DER -in indef.ber"));
    EXPECT_TRUE(shell(dir_->path(), "openssl cms -cmsout -print -inform DER -in indef.ber"));
    TASN1 back(0x30);
    ASSERT_EQ(back.CheckTree(const_cast<uint8_t*>(indef.data()), static_cast<long>(indef.size())), 0);
    ASSERT_EQ(back.ReadTreeLen(indef.data(), static_cast<long>(indef.size()), E), 0);
    EXPECT_EQ(write(back), der);
}

TEST_F(OpensslFixtures, EveryTruncationOfACertificateFailsCleanly) {
    auto der = load("ca.der");
    for (size_t n = 0; n < der.size(); ++n) {
        std::vector<uint8_t> cut(der.begin(), der.begin() + static_cast<long>(n));  // exact-size buffer for ASan
        TASN1 t(0x30);
        EXPECT_NE(t.CheckTree(cut.data(), static_cast<long>(n)), 0) << n;
        EXPECT_NE(t.ReadTreeLen(cut.data(), static_cast<long>(n), E), 0) << n;
        EXPECT_NE(t.AddTreeLen(cut.data(), static_cast<long>(n), E), 0) << n;
        long size = 0;
        t.SizeTree(&size, E);
        EXPECT_EQ(size, 2) << "a failed read leaves the tree empty";
    }
}

TEST_F(OpensslFixtures, EveryCorruptedLengthOctetFailsOrReadsWithinBounds) {
    // Each octet of the certificate replaced by 0xFF and by 0x84: whatever the engine
    // answers, it must not read outside the buffer (checked under ASan) and what it read
    // must write back as well-formed DER.
    auto der = load("ca.der");
    for (size_t i = 0; i < der.size(); ++i) {
        for (uint8_t b : {uint8_t{0xFF}, uint8_t{0x84}, uint8_t{0x80}}) {
            auto bad = der;
            bad[i] = b;
            TASN1 t(0x30);
            if (t.CheckTree(bad.data(), static_cast<long>(bad.size())) != 0) continue;
            ASSERT_EQ(t.ReadTreeLen(bad.data(), static_cast<long>(bad.size()), E), 0) << i;
            auto out = write(t);
            TASN1 again(0x30);
            EXPECT_EQ(again.CheckTree(out.data(), static_cast<long>(out.size())), 0) << i;
        }
    }
}
