// The independent fixtures are what later suites compare the library against: check that
// they carry the properties those suites rely on.
#include "support/pki/pki_fixture.h"

#include <gtest/gtest.h>

using zelto::test::pki_file;
using zelto::test::pki_openssl;

TEST(PkiFixture, CertificatesChainAndCarryChosenSerials) {
    EXPECT_EQ(pki_openssl("openssl verify -CAfile ca2012.pem leaf-small.pem leaf-5octet.pem leaf-16octet.pem "
                          "leaf-2060.pem leaf-v1.pem >/dev/null"), 0);
    EXPECT_EQ(pki_openssl("openssl verify -CAfile ca2001.pem leaf2001.pem >/dev/null"), 0);
    // The serial A1B2C3D4 needs a leading zero octet in DER.
    EXPECT_EQ(pki_openssl("openssl asn1parse -inform DER -in leaf-5octet.der | grep -q 'l=   5 prim: INTEGER *:A1B2C3D4'"), 0);
    EXPECT_EQ(pki_openssl("openssl asn1parse -inform DER -in leaf-2060.der | grep -q 'GENERALIZEDTIME *:20600101000000Z'"), 0);
    EXPECT_EQ(pki_openssl("openssl x509 -in leaf-v1.pem -noout -text | grep -q 'Version: 1'"), 0);
}

TEST(PkiFixture, CrlsAndCms) {
    EXPECT_EQ(pki_openssl("openssl crl -in crl-revoked.pem -CAfile ca2012.pem -noout 2>&1 | grep -q 'verify OK'"), 0);
    EXPECT_EQ(pki_openssl("openssl crl -in crl-empty.pem -noout -text | grep -q 'No Revoked Certificates'"), 0);
    EXPECT_EQ(pki_openssl("openssl cms -verify -inform DER -in cms-signed-stream.ber -CAfile ca2012.pem -out /dev/null 2>/dev/null"), 0);
    const auto ber = pki_file("cms-signed-stream.ber");
    ASSERT_GT(ber.size(), 2u);
    EXPECT_EQ(ber[1], 0x80);  // indefinite length
}
