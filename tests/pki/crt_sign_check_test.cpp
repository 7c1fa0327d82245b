// Signature checks of openssl-made GOST certificates and CRLs through the stand-in provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/provider/kcsp_standin_fixture.h"
#include "pki/verify/crt_sign_check.h"
#include "support/pki/pki_fixture.h"
#include "tcertificate.h"
#include "tcrl.h"

namespace {

using zelto::crt_check_sign;
using zelto::crt_verify_ca;
using zelto::oid2hesh_oid;
using zelto::test::Bytes;
using zelto::test::pki_file;
using zelto::test::standinHook;

// The parts of a signed object the verifier hands to the check.
struct Signed {
    // The signature algorithm OID in dotted text, as GetSignAlgorithm gives it.
    std::string alg;
    // The to-be-signed octets that the signature covers and the check hashes.
    Bytes tbs;
    Bytes sig;
};

// If the certificate fails to parse, the returned Signed is empty, and callers catch that with
// ASSERT_FALSE on tbs or sig.
Signed certParts(const Bytes& der, TCertificate& c) {
    Signed s;
    if (c.SetCertificate(der.data(), static_cast<long>(der.size())) != CERT_OK) return s;
    char* alg = nullptr;
    c.GetSignAlgorithm(&alg);
    // An absent algorithm becomes an empty string, so alg.c_str() never hands the check a null
    // pointer.
    s.alg = alg ? alg : "";
    s.tbs.resize(static_cast<size_t>(c.GetTBSSize()));
    c.GetTBS(s.tbs.data());
    unsigned char* sig = nullptr;
    long n = 0;
    c.GetSignature(&sig, &n);
    s.sig.assign(sig, sig + n);
    return s;
}

// Records how many provider handles are live when each test starts, so expectAllReleased can show
// that the check left none behind.
class CrtSignCheck : public zelto::test::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        liveAtStart_ = standinHook<standin_live_handles_fn>("standin_live_handles")();
    }
    void TearDown() override {
        // The provider version and the injected faults are shared state; resetting them here keeps
        // one test's settings from reaching the next.
        standinHook<standin_set_version_fn>("standin_set_version")(0x400);
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
        StandinTest::TearDown();
    }
    // The log is cleared before logging is enabled, so the counts that follow cover only calls
    // made after this point.
    void logOn() {
        standinHook<standin_log_clear_fn>("standin_log_clear")();
        standinHook<standin_log_enable_fn>("standin_log_enable")(1);
    }
    int check(const Signed& s, const Bytes& key) {
        return crt_check_sign(s.alg.c_str(), s.tbs.data(), static_cast<long>(s.tbs.size()), key.data(),
                              static_cast<long>(key.size()), s.sig.data(), static_cast<long>(s.sig.size()));
    }
    size_t countLines(const std::string& prefix) {
        size_t n = 0;
        // rfind from position 0 can only match at the start, so this counts the lines that begin
        // with the prefix.
        for (const std::string& l : logLines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Every context opened by the check was released, and no key or hash is left.
    void expectAllReleased() {
        // A failed acquire opened no context, so only the successful ones must be matched by a
        // release.
        EXPECT_EQ(countLines("CPAcquireContext") - errorLines("CPAcquireContext"), countLines("CPReleaseContext"));
        EXPECT_EQ(standinHook<standin_live_handles_fn>("standin_live_handles")(), liveAtStart_);
    }
    size_t errorLines(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& l : logLines())
            n += l.rfind(prefix, 0) == 0 && l.find("-> error") != std::string::npos;
        return n;
    }

private:
    size_t liveAtStart_ = 0;
};

TEST_F(CrtSignCheck, OpensslCertificatesVerifyAgainstTheirCaThroughTheByteReversedRetry) {
    struct Case {
        const char* leaf;
        const char* ca;
    } cases[] = {{"leaf-small.der", "ca2012.der"},
                 {"leaf-16octet.der", "ca2012.der"},
                 {"leaf2001.der", "ca2001.der"},
                 {"ca2012.der", "ca2012.der"},
                 {"ca2001.der", "ca2001.der"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        TCertificate cert;
        Signed s = certParts(pki_file(c.leaf), cert);
        ASSERT_FALSE(s.tbs.empty());
        logOn();
        // Each certificate is checked against the key in its CA's certificate; a CA listed as its
        // own CA is self-signed.
        EXPECT_EQ(check(s, pki_file(c.ca)), 0);
        // Standard GOST signature OIDs hash with 0x801D; the stored (openssl) byte order fails
        // first and the reversed one verifies.
        EXPECT_EQ(countLines("CPCreateHash"), 1u);
        for (const std::string& l : logLines()) {
            if (l.rfind("CPCreateHash", 0) == 0) {
                EXPECT_NE(l.find("alg=0x801d"), std::string::npos) << l;
            }
        }
        // Two verification calls, of which exactly one fails: first the stored signature order,
        // then the retry with the octets reversed.
        EXPECT_EQ(countLines("CPVerifySignature"), 2u);
        EXPECT_EQ(errorLines("CPVerifySignature"), 1u);
        expectAllReleased();
    }
}

TEST_F(CrtSignCheck, TamperedSignatureDataOrWrongCaFailWith167) {
    TCertificate cert;
    const Signed good = certParts(pki_file("leaf-small.der"), cert);
    ASSERT_FALSE(good.sig.empty());
    const Bytes ca = pki_file("ca2012.der");

    Signed badSig = good;
    // Each variant changes one thing: one signature bit, the top bit of the last signed octet, or
    // a signature cut to 32 octets.
    badSig.sig[10] ^= 0x01;
    Signed badData = good;
    badData.tbs[badData.tbs.size() - 1] ^= 0x80;
    Signed shortSig = good;
    shortSig.sig.resize(32);
    for (const Signed* s : {&badSig, &badData, &shortSig}) {
        logOn();
        EXPECT_EQ(check(*s, ca), zelto::kSignErrVerify);
        expectAllReleased();
    }
    // An intact signature checked against the other CA's key fails the same way.
    EXPECT_EQ(check(good, pki_file("ca2001.der")), zelto::kSignErrVerify);
}

TEST_F(CrtSignCheck, CrlVerifiesWithTheProviderOrderedSignatureAtTheFirstAttempt) {
    const Bytes der = pki_file("crl-revoked.der");
    TCRL crl;
    ASSERT_EQ(crl.SetCRL(der.data(), static_cast<long>(der.size())), CRL_OK);
    Signed s;
    char* alg = nullptr;
    ASSERT_EQ(crl.GetSignAlgorithm(&alg), CRL_OK);
    s.alg = alg;
    s.tbs.resize(static_cast<size_t>(crl.GetTBSSize()));
    ASSERT_EQ(crl.GetTBS(s.tbs.data()), CRL_OK);
    unsigned char* sig = nullptr;
    long n = 0;
    ASSERT_EQ(crl.GetSignature(&sig, &n), CRL_OK);
    s.sig.assign(sig, sig + n);
    logOn();
    EXPECT_EQ(check(s, pki_file("ca2012.der")), 0);
    // A single verification call shows that the CRL's signature succeeded without the reversed
    // retry.
    EXPECT_EQ(countLines("CPVerifySignature"), 1u);
    expectAllReleased();
    EXPECT_EQ(check(s, pki_file("ca2001.der")), zelto::kSignErrVerify);
}

TEST_F(CrtSignCheck, VerifyCaChecksASelfSignedCertificateWithItsOwnKey) {
    for (const char* name : {"ca2012.der", "ca2001.der"}) {
        SCOPED_TRACE(name);
        const Bytes der = pki_file(name);
        TCertificate cert;
        ASSERT_EQ(cert.SetCertificate(der.data(), static_cast<long>(der.size())), CERT_OK);
        logOn();
        // crt_verify_ca answers 0 when the certificate's signature checks against the public key
        // the certificate itself carries.
        EXPECT_EQ(crt_verify_ca(&cert), 0);
        expectAllReleased();
    }
    const Bytes leaf = pki_file("leaf-small.der");
    TCertificate cert;
    ASSERT_EQ(cert.SetCertificate(leaf.data(), static_cast<long>(leaf.size())), CERT_OK);
    // A leaf is not signed with its own key, so it fails verification; an empty certificate object
    // and a null pointer fail earlier with kSignErrCertificate.
    EXPECT_EQ(crt_verify_ca(&cert), zelto::kSignErrVerify);
    TCertificate empty;
    EXPECT_EQ(crt_verify_ca(&empty), zelto::kSignErrCertificate);
    EXPECT_EQ(crt_verify_ca(nullptr), zelto::kSignErrCertificate);
}

TEST_F(CrtSignCheck, DigestOidFollowsTheSignatureAlgorithm) {
    // The digest OID is looked up with a provider context, since the answer can depend on the
    // provider's version.
    const KCSP_HANDLE h = verifyContext();
    ASSERT_NE(h, 0u);
    struct Case {
        const char* alg;
        const char* digest;
    } cases[] = {
        {"1.2.840.113549.1.1.5", "1.3.14.3.2.26"},        {"1.3.14.3.2.29", "1.3.14.3.2.26"},
        {"1.3.14.7.2.3.1", "1.2.840.113549.2.2"},         {"1.3.14.3.2.4", "1.2.840.113549.2.4"},
        {"1.3.14.3.2.25", "1.2.840.113549.2.5"},          {"1.3.6.1.4.1.6801.1.3.2", "1.2.643.2.2.9"},
        {"1.3.6.1.4.1.6801.1.1.2", "1.3.6.1.4.1.6801.1.1.1"}, {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.1"},
        {"1.3.6.1.4.1.6801.1.5.2", "2.16.840.1.101.3.4.2.2"}, {"1.3.6.1.4.1.6801.1.6.2", "2.16.840.1.101.3.4.2.3"},
        {"1.2.398.3.10.1.1.2.3.1", "1.2.398.3.10.1.3.2"},     {"1.2.398.3.10.1.1.2.3.2", "1.2.398.3.10.1.3.3"},
        {"1.2.643.7.1.1.3.2", "1.3.6.1.4.1.6801.1.2.1"},      {"1.2.643.2.2.3", "1.3.6.1.4.1.6801.1.2.1"},
        {"1.3.14.3.2.2", "1.2.840.113549.2.4"},           {"1.3.14.3.2.26.0", "1.3.6.1.4.1.6801.1.2.1"},
    };
    // Each row pairs a signature algorithm OID with the digest OID that oid2hesh_oid must give
    // under the version the fixture starts with.
    for (const Case& c : cases) EXPECT_STREQ(oid2hesh_oid(c.alg, h), c.digest) << c.alg;
    // Under each of these versions one algorithm OID maps to a different digest, while version
    // 0x441 keeps the earlier mapping.
    for (uint32_t v : {0x340u, 0x440u, 0x540u}) {
        standinHook<standin_set_version_fn>("standin_set_version")(v);
        EXPECT_STREQ(oid2hesh_oid("1.2.643.7.1.1.3.2", h), "2.16.840.1.101.3.4.2.3") << std::hex << v;
    }
    standinHook<standin_set_version_fn>("standin_set_version")(0x441);
    EXPECT_STREQ(oid2hesh_oid("1.2.643.7.1.1.3.2", h), "1.3.6.1.4.1.6801.1.2.1");
}

TEST_F(CrtSignCheck, HashAlgorithmOfTheCheckAndAlgorithmsWithoutAProviderHash) {
    TCertificate cert;
    Signed s = certParts(pki_file("leaf-small.der"), cert);
    const Bytes ca = pki_file("ca2012.der");
    struct Case {
        const char* alg;
        const char* hashArg;  // nullptr: no hash is made, 171
    } cases[] = {{"1.2.398.3.10.1.1.2.3.2", "alg=0x8023"},
                 {"1.2.398.3.10.1.1.2.3.1", "alg=0x8022"},
                 {"1.2.643.2.2.3", "alg=0x801d"},
                 {"1.2.840.113549.1.1.5", nullptr},
                 {"1.2.643.2.2.9", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        // Only the algorithm text changes; data, signature and key stay those of the real
        // certificate, so rows with a hash are checked for the hash algorithm chosen, not for
        // success.
        Signed t = s;
        t.alg = c.alg;
        logOn();
        const int rc = check(t, ca);
        // Algorithms without a provider hash stop before any hash is created.
        if (!c.hashArg) {
            EXPECT_EQ(rc, zelto::kSignErrNoHash);
            EXPECT_EQ(countLines("CPCreateHash"), 0u);
        } else {
            ASSERT_EQ(countLines("CPCreateHash"), 1u);
            for (const std::string& l : logLines()) {
                if (l.rfind("CPCreateHash", 0) == 0) {
                    EXPECT_NE(l.find(c.hashArg), std::string::npos) << l;
                }
            }
        }
        // Handles must be released on the early exit as well as after hashing.
        expectAllReleased();
    }
    // A provider of version 0x440 ends every check in 171.
    standinHook<standin_set_version_fn>("standin_set_version")(0x440);
    EXPECT_EQ(check(s, ca), zelto::kSignErrNoHash);
}

TEST_F(CrtSignCheck, ProviderFailuresGiveTheirCodesAndReleaseEverything) {
    TCertificate cert;
    const Signed s = certParts(pki_file("leaf-small.der"), cert);
    const Bytes ca = pki_file("ca2012.der");
    struct Case {
        const char* fn;
        int code;
    } cases[] = {{"CPAcquireContext", zelto::kSignErrAcquireContext},
                 {"CPCreateHash", zelto::kSignErrCreateHash},
                 {"CPHashData", zelto::kSignErrHashData},
                 {"CPImportKey", zelto::kSignErrImportKey},
                 {"CPVerifySignature", zelto::kSignErrVerify}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fn);
        // The named entry point is made to fail, and the check must map each failure to its own
        // code.
        standinHook<standin_fault_fn>("standin_fault")(c.fn, 0x57, 0, -1);
        logOn();
        EXPECT_EQ(check(s, ca), c.code);
        // Releases are checked for every failing step, including those after which later steps
        // never ran.
        expectAllReleased();
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
    }
    // A failing version query is ignored: the default version applies.
    standinHook<standin_fault_fn>("standin_fault")("CPGetProvParam", 0x57, 0, -1);
    EXPECT_EQ(check(s, ca), 0);
    standinHook<standin_clear_faults_fn>("standin_clear_faults")();
    // Lengths that do not fit the provider's 32-bit fields are refused, never cut short.
    EXPECT_EQ(crt_check_sign(s.alg.c_str(), s.tbs.data(), -1, ca.data(), static_cast<long>(ca.size()), s.sig.data(),
                             static_cast<long>(s.sig.size())),
              zelto::kSignErrHashData);
    EXPECT_EQ(crt_check_sign(s.alg.c_str(), s.tbs.data(), static_cast<long>(s.tbs.size()), ca.data(), -5,
                             s.sig.data(), static_cast<long>(s.sig.size())),
              zelto::kSignErrImportKey);
    EXPECT_EQ(crt_check_sign(s.alg.c_str(), s.tbs.data(), static_cast<long>(s.tbs.size()), ca.data(),
                             static_cast<long>(ca.size()), nullptr, 64),
              zelto::kSignErrVerify);
}

}  // namespace
