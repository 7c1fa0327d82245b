// The test PKI's output: openssl reads it, the library's verifier accepts it, and the user
// containers hold the certificates and the CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "crt_verify.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "tcertificate.h"
#include "testpki/testpki.h"
#include "textensions.h"

namespace {

namespace tp = zelto::testpki;
using zelto::test::Bytes;

// Checks that one CA, one user and one CRL made by the test PKI are accepted by three separate
// consumers: the openssl tool parses each DER file, TCertificate and TCRTVERIFY read and verify
// them, and the user's key container returns the same certificate bytes. save writes DER under
// root() so openssl can read it, and keyParam reads one key parameter from a provider context.
// Everything is minted before any check runs. The CRL lists only the exchange certificate, so the
// two user certificates are expected to verify differently.
class TestPkiOutput : public zelto::test::StandinTest {
protected:
    // Returns the path so it can be quoted into a shell command. The stream is a temporary, so the
    // file is closed and flushed before the path is used.
    std::string save(const std::string& name, const Bytes& der) {
        const std::string path = root() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                     static_cast<std::streamsize>(der.size()));
        return path;
    }
    // Returns an empty Bytes if the key can't be opened or the parameter can't be read. Otherwise
    // the 4096-octet buffer is trimmed to the length the provider reports. An opened key handle is
    // destroyed in both outcomes.
    Bytes keyParam(KCSP_HANDLE ctx, uint32_t spec, uint32_t param) {
        KCSP_HANDLE key = 0;
        if (!CPGetUserKey(ctx, spec, &key)) return {};
        Bytes out(4096);
        uint32_t n = static_cast<uint32_t>(out.size());
        const bool ok = CPGetKeyParam(ctx, key, param, out.data(), &n, 0);
        CPDestroyKey(ctx, key);
        out.resize(ok ? n : 0);
        return out;
    }
};

TEST_F(TestPkiOutput, OpensslReadsItAndTheVerifierAcceptsIt) {
    tp::TestPki pki(root());
    Bytes ca, crl;
    tp::UserCerts alice;
    ASSERT_EQ(pki.MintCAAndUser("alice", &ca, &alice), 0) << pki.lastError();
    tp::CrlSpec spec;
    // Only the exchange certificate's serial is listed, so further down the signature certificate
    // must verify and the exchange certificate must not.
    spec.entries = {{alice.exchSerial, tp::kReasonKeyCompromise}};
    ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();

    for (const auto& [name, der] : {std::pair<const char*, const Bytes*>{"ca.der", &ca},
                                    {"sig.der", &alice.sig},
                                    {"exch.der", &alice.exch}}) {
        // Output is discarded and only the exit status is checked, which is 0 when openssl parses
        // the file.
        const std::string cmd = "openssl x509 -inform DER -noout -in '" + save(name, *der) + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
        EXPECT_LE(der->size(), tp::kMaxCertSize);
    }
    const std::string crlCmd = "openssl crl -inform DER -noout -in '" + save("crl.der", crl) + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(crlCmd.c_str()), 0);

    // The system's algorithm and key OIDs, a CA key identifier of 20 octets.
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(alice.exch.data(), static_cast<long>(alice.exch.size())), CERT_OK);
    char* alg = nullptr;
    ASSERT_EQ(c.GetSignAlgorithm(&alg), CERT_OK);
    EXPECT_STREQ(alg, tp::kSystemSignAlgorithm);
    char* keyAlg = nullptr;
    unsigned char* key = nullptr;
    long keyLen = 0;
    ASSERT_EQ(c.GetSubjectKeyInfo(&keyAlg, &key, &keyLen), CERT_OK);
    EXPECT_STREQ(keyAlg, tp::kSystemExchKeyOid);
    EXPECT_EQ(keyLen, 66);
    EXPECT_EQ(pki.caKeyId().size(), 20u);

    TCRTVERIFY v;
    ASSERT_EQ(v.SetCA(ca.data(), ca.size()), 0);
    EXPECT_EQ(v.CheckCA(), 1);
    TCertificate caCert;
    ASSERT_EQ(caCert.SetCertificate(ca.data(), static_cast<long>(ca.size())), CERT_OK);
    EXPECT_EQ(v.verify_ca(&caCert), 0);
    ASSERT_EQ(v.SetCRL(crl.data(), crl.size(), 1), 0);
    EXPECT_EQ(v.Verify(alice.sig.data(), alice.sig.size()), 0);
    // The only difference between the two user certificates is the CRL entry, so this nonzero 278
    // against the 0 above shows the revocation list was applied.
    EXPECT_EQ(v.Verify(alice.exch.data(), alice.exch.size()), 278);

    // The container: each key with its certificate, the CA with the signature key.
    KCSP_HANDLE ctx = acquire("alice");
    ASSERT_NE(ctx, 0u);
    // An empty result from keyParam makes these comparisons fail instead of crashing.
    EXPECT_EQ(keyParam(ctx, KCSP_AT_SIGNATURE, KCSP_KP_CERTIFICATE), alice.sig);
    EXPECT_EQ(keyParam(ctx, KCSP_AT_EXCHANGE, KCSP_KP_CERTIFICATE), alice.exch);
    EXPECT_EQ(keyParam(ctx, KCSP_AT_SIGNATURE, KCSP_KP_CA_CERTIFICATE), ca);

    // The command-line front end makes the same set of files.
    const std::string out = root() + "/cli";
    // The && chain makes the single exit status fail if the binary fails or if openssl rejects
    // either file it wrote into root()/cli.
    const std::string cli = std::string(ZELTO_BINARY_DIR) + "/tests/testpki/zelto-testpki '" + out + "' && " +
                            "openssl crl -inform DER -noout -in '" + out + "/crl.der' && openssl x509 -inform DER " +
                            "-noout -in '" + out + "/alice-sig.der'";
    EXPECT_EQ(std::system((cli + " >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
