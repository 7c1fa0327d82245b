// The certificate verifier against openssl-made GOST fixtures (verdicts compared with
// `openssl verify -crl_check`) and certificates of the test PKI, through the stand-in provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "crt_verify.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "pki/verify/crt_verify_clock.h"
#include "support/pki/pki_fixture.h"
#include "support/pki/pkix_extensions.h"
#include "tcertificate.h"
#include "testpki/testpki.h"
#include "time_text.h"

namespace {

using zelto::test::Bytes;
using zelto::test::standinHook;
using zelto::test::text;
using zelto::test::tlv;
namespace tp = zelto::testpki;
namespace px = zelto::test::pkix;

const std::string& vdir() {
    static const std::string d = zelto::test::make_fixture_dir("make_verify_pki.sh", "verify-pki");
    return d;
}
Bytes vfile(const std::string& name) {
    std::ifstream in(vdir() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int openssl(const std::string& args) {
    const std::string cmd = "cd '" + vdir() + "' && OPENSSL_CONF='" + vdir() + "/openssl.cnf' openssl " + args +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

tp::UserSpec user_spec(const std::string& container) {
    tp::UserSpec u;
    u.container = container;
    return u;
}

int verify(TCRTVERIFY& v, const Bytes& der) { return v.Verify(der.data(), der.size()); }
int setCA(TCRTVERIFY& v, const Bytes& der) { return v.SetCA(der.data(), der.size()); }
int setCRL(TCRTVERIFY& v, const Bytes& der, int check) { return v.SetCRL(der.data(), der.size(), check); }

// The signature bits of a DER certificate or CRL replaced (re-encoded by the builder).
Bytes with_signature(const Bytes& der, const Bytes& sig) {
    TCertificate c;
    if (c.SetCertificate(der.data(), static_cast<long>(der.size())) != CERT_OK) return {};
    if (c.AddSignature(sig.data(), static_cast<long>(sig.size())) != CERT_OK) return {};
    Bytes out(static_cast<size_t>(c.GetCertificateSize()));
    c.GetCertificate(out.data());
    return out;
}
Bytes signature_of(const Bytes& der) {
    TCertificate c;
    c.SetCertificate(der.data(), static_cast<long>(der.size()));
    unsigned char* s = nullptr;
    long n = 0;
    c.GetSignature(&s, &n);
    return Bytes(s, s + n);
}

// The verifier's clock during a test: the system time, or a frozen instant when a test
// steps across a boundary to the second, moved by an offset.
std::atomic<long> g_offset{0};
std::atomic<time_t> g_frozen{0};
time_t shifted_clock() {
    const time_t base = g_frozen.load();
    return (base != 0 ? base : time(nullptr)) + g_offset.load();
}

class CrtVerify : public zelto::test::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        g_offset = 0;
        g_frozen = 0;
        zelto::crt_verify_set_clock(shifted_clock);
    }
    void TearDown() override {
        zelto::crt_verify_set_clock(nullptr);
        standinHook<standin_set_version_fn>("standin_set_version")(0x400);
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
        StandinTest::TearDown();
    }
    void logOn() {
        standinHook<standin_log_clear_fn>("standin_log_clear")();
        standinHook<standin_log_enable_fn>("standin_log_enable")(1);
    }
    size_t count(const std::string& prefix, const std::string& part = "") {
        size_t n = 0;
        for (const std::string& l : logLines())
            n += l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos;
        return n;
    }
    // The openssl CA with its CRL (signature checked), as most rows use it.
    void loadOpensslCA(TCRTVERIFY& v) {
        ASSERT_EQ(setCA(v, vfile("ca.der")), 0);
        ASSERT_EQ(v.CheckCA(), 1);
        ASSERT_EQ(setCRL(v, vfile("crl.der"), 1), 0);
        ASSERT_EQ(v.CheckCRL(), 1);
    }
};

TEST_F(CrtVerify, OpensslFixturesGetOpensslsVerdictsWhereTheRulesAgree) {
    const char* kA = "1.2.398.3.3.2.1";
    const char* kMissing = "1.2.398.3.3.2.9";
    struct Row {
        const char* file;
        const char* required;  // policy the row requires, or nullptr
        int code;
        bool opensslAgrees;    // openssl accepts exactly when code is 0
    } rows[] = {
        {"valid.der", nullptr, 0, true},
        {"far-dates.der", nullptr, 0, true},
        {"expired.der", nullptr, 273, true},
        {"valid.der", kA, 0, true},
        {"valid.der", kMissing, 284, true},
        {"nopolicy.der", kA, 284, true},
        {"other-leaf.der", nullptr, 279, true},
        {"tampered.der", nullptr, 280, true},
        {"revoked-kc.der", nullptr, 278, true},
        {"removed.der", nullptr, 0, true},
        {"revoked-noreason.der", nullptr, 278, true},
        {"hold.der", nullptr, 278, true},
        // The verifier's own rules: a CA's certificate names its key, and has extensions.
        {"noaki.der", nullptr, 279, false},
        {"v1.der", nullptr, 271, false},
    };
    // A copy of the valid leaf with one signature bit flipped.
    Bytes sig = signature_of(vfile("valid.der"));
    sig[5] ^= 0x10;
    const Bytes tampered = with_signature(vfile("valid.der"), sig);
    ASSERT_FALSE(tampered.empty());
    {
        std::ofstream out(vdir() + "/tampered.der", std::ios::binary);
        out.write(reinterpret_cast<const char*>(tampered.data()), static_cast<std::streamsize>(tampered.size()));
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(openssl("x509 -inform DER -in tampered.der -out tampered.pem"), 0);

    TCRTVERIFY v;
    loadOpensslCA(v);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.required ? std::string(" requiring ") + r.required : ""));
        const char* req[] = {r.required};
        v.SetPolicy(0, r.required ? req : nullptr, r.required ? 1 : 0);
        EXPECT_EQ(verify(v, vfile(r.file)), r.code);
        std::string pem = r.file;
        pem.replace(pem.size() - 3, 3, "pem");
        std::string args = "verify -CAfile ca.pem -crl_check -CRLfile crl.pem ";
        if (r.required) args += std::string("-policy ") + r.required + " -explicit_policy ";
        const bool opensslOk = openssl(args + pem) == 0;
        if (r.opensslAgrees) {
            EXPECT_EQ(opensslOk, r.code == 0);
        } else {
            EXPECT_TRUE(opensslOk);
        }
    }
    // A forbidden policy the certificate carries; a NULL entry names no policy at all.
    v.SetPolicy(0, nullptr, 0);
    const char* forb[] = {nullptr, kA};
    v.SetPolicy(1, forb, 2);
    EXPECT_EQ(verify(v, vfile("valid.der")), 284);
    v.SetPolicy(1, forb, 1);
    EXPECT_EQ(verify(v, vfile("valid.der")), 0);
    const char* req[] = {kA, nullptr};
    v.SetPolicy(0, req, 2);
    EXPECT_EQ(verify(v, vfile("valid.der")), 284);
    v.SetPolicy(0, req, 2);  // the same list again
    EXPECT_EQ(verify(v, vfile("valid.der")), 284);
    v.SetPolicy(0, nullptr, 3);  // a NULL list empties
    EXPECT_EQ(verify(v, vfile("valid.der")), 0);
}

TEST_F(CrtVerify, WithoutCaNoCertificateIsVerified) {
    TCRTVERIFY v;
    EXPECT_EQ(v.CheckCA(), 0);
    EXPECT_EQ(v.CheckCRL(), 0);
    // Validity and policies still answer first; every certificate that passes them is refused
    // for want of a CA, whoever issued it.
    EXPECT_EQ(verify(v, vfile("valid.der")), 285);
    EXPECT_EQ(verify(v, vfile("other-leaf.der")), 285);
    EXPECT_EQ(verify(v, vfile("noaki.der")), 285);
    EXPECT_EQ(verify(v, vfile("expired.der")), 273);
    EXPECT_EQ(verify(v, vfile("v1.der")), 271);
    const char* req[] = {"1.2.398.3.3.2.9"};
    v.SetPolicy(0, req, 1);
    EXPECT_EQ(verify(v, vfile("valid.der")), 284);
    v.SetPolicy(0, nullptr, 0);
    // A CRL alone vouches for nothing either. Its check needs a CA: asked for, it is refused;
    // taken unchecked, it still lets nothing through.
    EXPECT_EQ(setCRL(v, vfile("crl.der"), 1), 285);
    EXPECT_EQ(v.CheckCRL(), 0);
    EXPECT_EQ(setCRL(v, vfile("crl.der"), 0), 0);
    EXPECT_EQ(verify(v, vfile("revoked-kc.der")), 285);
    EXPECT_EQ(verify(v, vfile("valid.der")), 285);
    // Malformed input: the parser's codes pass through.
    EXPECT_EQ(v.Verify(nullptr, 0), 271);
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_GE(verify(v, junk), 200);
    EXPECT_LE(verify(v, junk), 216);
}

// A rogue CA that carries the real CA's name issues an "alice": only the real CA, loaded
// complete and unexpired, lets the verifier tell the two apart.
TEST_F(CrtVerify, ACertificateFromARogueCaOfTheSameNameIsNeverVerified) {
    tp::TestPki real(root());
    Bytes ca;
    tp::UserCerts alice;
    ASSERT_EQ(real.MintCAAndUser("alice", &ca, &alice), 0) << real.lastError();
    tp::TestPki rogue(root());
    tp::CaSpec rogueSpec;
    rogueSpec.container = "rogue-ca";  // same DN as the real CA
    ASSERT_EQ(rogue.MintCA(rogueSpec, nullptr), 0) << rogue.lastError();
    tp::UserSpec forged;
    forged.container = "forged-alice";
    forged.cn = "alice";
    Bytes forgedAlice;
    ASSERT_EQ(rogue.MintCertificate(forged, &forgedAlice), 0) << rogue.lastError();

    tp::CaSpec shortSpec;
    shortSpec.container = "short-lived-ca";
    shortSpec.notAfterOffset = 600;
    tp::TestPki shortLived(root());
    Bytes shortCa;
    tp::UserCerts bob;
    ASSERT_EQ(shortLived.MintCA(shortSpec, &shortCa), 0) << shortLived.lastError();
    tp::UserSpec bobSpec;
    bobSpec.container = "bob";
    ASSERT_EQ(shortLived.MintUser(bobSpec, &bob), 0) << shortLived.lastError();
    tp::CaSpec noKidSpec;
    noKidSpec.container = "no-kid-ca";
    noKidSpec.keyIdLen = 0;
    tp::TestPki noKid(root());
    Bytes noKidCa;
    ASSERT_EQ(noKid.MintCA(noKidSpec, &noKidCa), 0) << noKid.lastError();

    struct Row {
        const char* name;
        const Bytes* ca;   // nullptr: none loaded
        long later;        // seconds the clock moves after loading
        bool checkCA;      // CheckCA called then, as ChkVerify does
        int forgedCode;    // the rogue CA's alice
        int ownCode;       // bob's under the short-lived CA, else the real alice's
    } rows[] = {
        {"no CA", nullptr, 0, false, 285, 285},
        {"expired CA dropped by CheckCA", &shortCa, 700, true, 285, 285},
        {"expired CA not yet dropped", &shortCa, 700, false, 285, 285},
        {"CA without a key identifier", &noKidCa, 0, true, 285, 285},
        {"short-lived CA still current", &shortCa, 0, true, 279, 0},
        {"the real CA", &ca, 0, true, 279, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_offset = 0;
        TCRTVERIFY v;
        if (r.ca) {
            ASSERT_EQ(setCA(v, *r.ca), 0);
        }
        g_offset = r.later;
        if (r.checkCA) {
            EXPECT_EQ(v.CheckCA(), r.ownCode == 0 ? 1 : 0);
        }
        EXPECT_EQ(verify(v, forgedAlice), r.forgedCode);
        EXPECT_EQ(verify(v, r.ca == &shortCa ? bob.sig : alice.sig), r.ownCode);
    }
}

// A CRL is in force only under the CA that checked it. CRLs under the CA's name, forged with
// another key or with zero signature bits, or the CA's own, given while no CA is loaded with
// their check asked for, are refused; given unchecked, they go when the CA arrives. Either way
// the CA's CRL given next is the one in force.
TEST_F(CrtVerify, ACrlIsInForceOnlyUnderTheCaThatCheckedIt) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts alice, carol;
    ASSERT_EQ(pki.MintCAAndUser("alice", &ca, &alice), 0) << pki.lastError();
    ASSERT_EQ(pki.MintUser(user_spec("carol"), &carol), 0) << pki.lastError();
    tp::TestPki rogue(root());
    tp::CaSpec rogueSpec;
    rogueSpec.container = "rogue-ca";  // the real CA's name, another key
    ASSERT_EQ(rogue.MintCA(rogueSpec, nullptr), 0) << rogue.lastError();

    auto crl = [](tp::TestPki& by, std::vector<unsigned> serials, bool zeroSignature) {
        tp::CrlSpec spec;
        for (unsigned s : serials) spec.entries.push_back({s, tp::kReasonKeyCompromise});
        spec.zeroSignature = zeroSignature;
        Bytes out;
        EXPECT_EQ(by.MintCRL(spec, &out), 0) << by.lastError();
        return out;
    };
    const Bytes revokingCarol = crl(pki, {carol.sigSerial}, false), clean = crl(pki, {}, false);
    const Bytes rogueEmpty = crl(rogue, {}, false), zeroEmpty = crl(pki, {}, true);
    const Bytes rogueAlice = crl(rogue, {alice.sigSerial}, false), zeroAlice = crl(pki, {alice.sigSerial}, true);

    struct Row {
        const char* name;
        const Bytes& first;   // given before the CA
        const Bytes& second;  // the CA's CRL, given with the CA
        int checked;          // the first one checked against the CA in force
        int alice, carol;
    } rows[] = {
        {"forged empty CRL by another key", rogueEmpty, revokingCarol, 279, 0, 278},
        {"forged empty CRL without signature", zeroEmpty, revokingCarol, 167, 0, 278},
        {"forged CRL listing alice by another key", rogueAlice, clean, 279, 0, 0},
        {"forged CRL listing alice without signature", zeroAlice, clean, 167, 0, 0},
        {"the CA's own CRL before and after the CA", revokingCarol, revokingCarol, 0, 0, 278},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCRTVERIFY checked;
        EXPECT_EQ(setCRL(checked, r.first, 1), 285);  // nothing to check it against
        EXPECT_EQ(checked.CheckCRL(), 0);
        ASSERT_EQ(setCA(checked, ca), 0);
        EXPECT_EQ(setCRL(checked, r.second, 1), 0);
        EXPECT_EQ(verify(checked, alice.sig), r.alice);
        EXPECT_EQ(verify(checked, carol.sig), r.carol);

        TCRTVERIFY unchecked;
        EXPECT_EQ(setCRL(unchecked, r.first, 0), 0);
        EXPECT_EQ(unchecked.CheckCRL(), 1);
        ASSERT_EQ(setCA(unchecked, ca), 0);
        EXPECT_EQ(unchecked.CheckCRL(), 0);  // checked under no CA: gone with the CA's arrival
        EXPECT_EQ(verify(unchecked, alice.sig), 0);
        EXPECT_EQ(setCRL(unchecked, r.second, 1), 0);
        EXPECT_EQ(verify(unchecked, alice.sig), r.alice);
        EXPECT_EQ(verify(unchecked, carol.sig), r.carol);

        TCRTVERIFY underCa;
        ASSERT_EQ(setCA(underCa, ca), 0);
        EXPECT_EQ(setCRL(underCa, r.first, 1), r.checked);
        EXPECT_EQ(underCa.CheckCRL(), r.checked == 0 ? 1 : 0);
    }

    // Under the CA a CRL taken unchecked stays the caller's choice, but never keeps the next
    // one out; a checked one keeps the hourly rule.
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    EXPECT_EQ(setCRL(v, rogueAlice, 0), 0);
    EXPECT_EQ(verify(v, alice.sig), 278);
    EXPECT_EQ(setCRL(v, revokingCarol, 1), 0);
    EXPECT_EQ(verify(v, alice.sig), 0);
    EXPECT_EQ(verify(v, carol.sig), 278);
    EXPECT_EQ(setCRL(v, clean, 1), 0);  // within the hour: not read
    EXPECT_EQ(verify(v, carol.sig), 278);

    // A CA without a key identifier is no CA to check a CRL against.
    tp::TestPki noKid(root());
    tp::CaSpec noKidSpec;
    noKidSpec.container = "no-kid-ca";
    noKidSpec.keyIdLen = 0;
    Bytes noKidCa;
    ASSERT_EQ(noKid.MintCA(noKidSpec, &noKidCa), 0) << noKid.lastError();
    TCRTVERIFY w;
    ASSERT_EQ(setCA(w, noKidCa), 0);
    EXPECT_EQ(setCRL(w, revokingCarol, 1), 285);
    EXPECT_EQ(w.verify_crl(), 272);  // no CRL loaded
}

// A CA that has expired, not yet dropped, checks no CRL: the new CA's CRL given before the new
// CA is refused (285) and not kept, whatever CRL the old CA checked within the hour, and is
// taken once the new CA is in. Given after the new CA, it is taken at once.
TEST_F(CrtVerify, AnExpiredCaNotYetDroppedChecksNoCrl) {
    tp::Rollover r;
    ASSERT_EQ(tp::MintRollover(root(), 600, &r), 0) << r.error;
    const Bytes& frank = r.frank.sig;
    struct Row {
        const char* name;
        bool crlFirst;  // the new CA's CRL given before the new CA
        int crl;        // its answer
        int frank;      // frank verified once the new CA is in
    } rows[] = {
        {"the new CA's CRL, then the new CA", true, 285, 0},
        {"the new CA, then its CRL", false, 0, 278},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_offset = 0;
        TCRTVERIFY v;
        ASSERT_EQ(setCA(v, r.oldCa), 0);
        ASSERT_EQ(setCRL(v, r.oldCrl, 1), 0);
        EXPECT_EQ(v.CheckCRLUnderCA(), 1);
        g_offset = 700;  // the old CA has expired; nothing has dropped it yet
        EXPECT_EQ(v.CheckCRLUnderCA(), 0);
        if (row.crlFirst) {
            EXPECT_EQ(setCRL(v, r.newCrl, 1), row.crl);
            EXPECT_EQ(v.CheckCRL(), 0);
            ASSERT_EQ(setCA(v, r.newCa), 0);
        } else {
            ASSERT_EQ(setCA(v, r.newCa), 0);
            EXPECT_EQ(setCRL(v, r.newCrl, 1), row.crl);
        }
        EXPECT_EQ(verify(v, frank), row.frank);
        EXPECT_EQ(v.CheckCRLUnderCA(), row.crl == 0 ? 1 : 0);
        // Given (again) under the new CA, the CRL is in force.
        EXPECT_EQ(setCRL(v, r.newCrl, 1), 0);
        EXPECT_EQ(verify(v, frank), 278);
        EXPECT_EQ(v.CheckCRLUnderCA(), 1);
    }
    // Unchecked, at the caller's choice, a CRL still loads under the expired CA, and is not
    // one checked under the CA in force.
    g_offset = 0;
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, r.oldCa), 0);
    ASSERT_EQ(setCRL(v, r.oldCrl, 1), 0);
    g_offset = 700;
    EXPECT_EQ(setCRL(v, r.newCrl, 0), 0);
    EXPECT_EQ(v.CheckCRL(), 1);
    EXPECT_EQ(v.CheckCRLUnderCA(), 0);
}

// Only a certificate allowed to sign certificates is taken as the trust anchor, and only one
// whose critical extensions the verifier recognises: a CA that constrains what it issues in
// a way the verifier does not check is not trusted blindly. A CA without basicConstraints, or
// without keyUsage, is still taken, as older CAs may lack them.
TEST_F(CrtVerify, ATrustAnchorMustBeAllowedToSignCertificates) {
    using BC = tp::BasicConstraints;
    constexpr int kCaUsage = tp::kKeyUsageKeyCertSign | tp::kKeyUsageCrlSign;
    // Constraints on what the CA issues, which the verifier does not apply.
    const tp::Extension nameConstraints{"2.5.29.30", true, tlv(0x30, tlv(0xA0, tlv(0x30, tlv(0x82, text("kz")))))};
    struct Row {
        const char* name;
        BC basicConstraints;
        int keyUsage;
        int code;
        std::vector<tp::Extension> extensions = {};
    } rows[] = {
        {"cA FALSE", BC::CaFalse, kCaUsage, 286},
        {"cA FALSE written out", BC::CaFalseWritten, kCaUsage, 286},
        {"keyUsage without keyCertSign", BC::CaTrue, tp::kKeyUsageDigitalSignature | tp::kKeyUsageCrlSign, 286},
        {"keyUsage without any bit", BC::CaTrue, 0, 286},
        {"a private extension marked critical", BC::CaTrue, kCaUsage, 288, {px::private_extension(true)}},
        {"nameConstraints", BC::CaTrue, kCaUsage, 288, {nameConstraints}},
        {"no basicConstraints", BC::Absent, kCaUsage, 0},
        {"no keyUsage", BC::CaTrue, tp::kKeyUsageAbsent, 0},
        {"a private extension not critical", BC::CaTrue, kCaUsage, 0, {px::private_extension(false)}},
        {"the real CA", BC::CaTrue, kCaUsage, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tp::TestPki pki(root());
        tp::CaSpec spec;
        spec.container = "anchor-" + std::to_string(n++);
        spec.basicConstraints = r.basicConstraints;
        spec.keyUsage = r.keyUsage;
        spec.extensions = r.extensions;
        Bytes ca, user, crl;
        ASSERT_EQ(pki.MintCA(spec, &ca), 0) << pki.lastError();
        ASSERT_EQ(pki.MintCertificate(user_spec(spec.container + "-user"), &user), 0) << pki.lastError();
        ASSERT_EQ(pki.MintCRL(tp::CrlSpec{}, &crl), 0) << pki.lastError();
        TCRTVERIFY v;
        EXPECT_EQ(setCA(v, ca), r.code);
        EXPECT_EQ(v.CheckCA(), r.code == 0 ? 1 : 0);
        EXPECT_EQ(verify(v, user), r.code == 0 ? 0 : 285);
        EXPECT_EQ(setCRL(v, crl, 1), r.code == 0 ? 0 : 285);
        if (r.code == 0) continue;
        // Refused, it leaves the verifier without a CA: the real one loads after it.
        EXPECT_EQ(setCA(v, vfile("ca.der")), 0);
        EXPECT_EQ(verify(v, vfile("valid.der")), 0);
        EXPECT_EQ(verify(v, user), 279);
    }
    // An openssl-made leaf (CA:false, digitalSignature) offered as the anchor.
    TCRTVERIFY v;
    EXPECT_EQ(setCA(v, vfile("valid.der")), 286);
    EXPECT_EQ(v.CheckCA(), 0);
    EXPECT_EQ(verify(v, vfile("valid.der")), 285);
}

TEST_F(CrtVerify, SerialsOfEveryLengthAreLookedUpInTheCrl) {
    using zelto::test::pki_file;
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, pki_file("ca2012.der")), 0);
    ASSERT_EQ(setCRL(v, pki_file("crl-revoked.der"), 1), 0);
    struct Row {
        const char* file;
        int code;
    } rows[] = {
        {"leaf-small.der", 278},     // 0A, keyCompromise
        {"leaf-5octet.der", 278},    // 00 A1 B2 C3 D4, on hold
        {"leaf-16octet.der", 278},   // 16 octets, no reason
        {"leaf-2060.der", 0},        // not listed
        {"leaf-cyrillic.der", 0},
        {"leaf2001.der", 279},       // another CA
    };
    for (const Row& r : rows) EXPECT_EQ(verify(v, pki_file(r.file)), r.code) << r.file;
}

TEST_F(CrtVerify, TimesCompareWithTheirCentury) {
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, vfile("ca.der")), 0);
    // notBefore 1995 (UTCTime), notAfter 2105 (GeneralizedTime).
    EXPECT_EQ(verify(v, vfile("far-dates.der")), 0);
    g_offset = 70L * 365 * 86400;  // the 2090s
    // Inside its validity still (not 273), but the CA has expired by then.
    EXPECT_EQ(verify(v, vfile("far-dates.der")), 285);
    EXPECT_EQ(verify(v, vfile("valid.der")), 273);
    g_offset = 0;

    // Bounds are inclusive, to the second.
    tp::TestPki pki(root());
    ASSERT_EQ(pki.MintCA(tp::CaSpec{}, nullptr), 0) << pki.lastError();
    tp::UserSpec u;
    u.container = "edge";
    u.notAfterOffset = 7200;
    Bytes cert;
    ASSERT_EQ(pki.MintCertificate(u, &cert), 0) << pki.lastError();
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(cert.data(), static_cast<long>(cert.size())), CERT_OK);
    char nb[16], na[16];
    ASSERT_EQ(c.GetValidity(nb, na), CERT_OK);
    struct tm t {};
    ASSERT_NE(iso3307_to_tm(na, &t), nullptr);
    const time_t notAfter = timegm(&t);
    TCRTVERIFY w;
    ASSERT_EQ(setCA(w, pki.caCertificate()), 0);
    g_offset = notAfter - time(nullptr);
    EXPECT_EQ(verify(w, cert), 0);
    g_offset = notAfter - time(nullptr) + 2;
    EXPECT_EQ(verify(w, cert), 273);
}

TEST_F(CrtVerify, HashFollowsTheSignatureAlgorithmAndStoredOrderVerifiesThroughTheRetry) {
    // openssl's GOST R 34.10-2012 signatures: hash 0x801D, the stored order fails first.
    TCRTVERIFY v;
    loadOpensslCA(v);
    logOn();
    EXPECT_EQ(verify(v, vfile("valid.der")), 0);
    EXPECT_EQ(count("CPCreateHash"), 1u);
    EXPECT_EQ(count("CPCreateHash", "alg=0x801d"), 1u);
    EXPECT_EQ(count("CPVerifySignature"), 2u);
    EXPECT_EQ(count("CPVerifySignature", "-> error"), 1u);
    EXPECT_EQ(count("CPAcquireContext"), count("CPReleaseContext"));

    // The system's algorithms hash with 0x8023 and 0x8022.
    struct Case {
        const char* alg;
        const char* hash;
    } cases[] = {{tp::kSystemSignAlgorithm, "alg=0x8023"}, {"1.2.398.3.10.1.1.2.3.1", "alg=0x8022"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.alg);
        tp::TestPki pki(root());
        tp::CaSpec spec;
        spec.container = std::string("ca-") + k.alg;
        spec.algorithm = k.alg;
        Bytes ca;
        ASSERT_EQ(pki.MintCA(spec, &ca), 0) << pki.lastError();
        tp::UserSpec u;
        u.container = std::string("user-") + k.alg;
        tp::UserCerts user;
        ASSERT_EQ(pki.MintUser(u, &user), 0) << pki.lastError();
        TCRTVERIFY w;
        ASSERT_EQ(setCA(w, ca), 0);
        logOn();
        EXPECT_EQ(verify(w, user.sig), 0);
        EXPECT_EQ(count("CPCreateHash", k.hash), 1u);
        EXPECT_EQ(count("CPVerifySignature"), 2u);
        // The signature stored in the provider's byte order verifies at the first attempt.
        Bytes sig = signature_of(user.sig);
        std::reverse(sig.begin(), sig.end());
        logOn();
        EXPECT_EQ(verify(w, with_signature(user.sig, sig)), 0);
        EXPECT_EQ(count("CPVerifySignature"), 1u);
        EXPECT_EQ(w.verify_ca(nullptr), 271);
    }
}

TEST_F(CrtVerify, CrlSignatureIssuerAndValidity) {
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, vfile("ca.der")), 0);
    logOn();
    EXPECT_EQ(setCRL(v, vfile("crl.der"), 1), 0);
    EXPECT_EQ(count("CPVerifySignature"), 1u);  // the CRL's reversed signature is the provider's order
    EXPECT_EQ(count("CPAcquireContext"), count("CPReleaseContext"));

    struct Row {
        Bytes crl;
        int check;
        int code;
    };
    Bytes tampered = vfile("crl.der");
    tampered[tampered.size() - 3] ^= 0x01;  // inside the signature bits
    TCRTVERIFY other;
    ASSERT_EQ(setCA(other, vfile("other.der")), 0);
    const Row rows[] = {
        {vfile("crl-noaki.der"), 1, 279},
        {tampered, 1, 167},
        {tampered, 0, 0},  // unchecked at the caller's choice
        {Bytes{0x30, 0x00}, 1, 272},
        {Bytes{}, 1, 272},
    };
    for (const Row& r : rows) {
        TCRTVERIFY w;
        ASSERT_EQ(setCA(w, vfile("ca.der")), 0);
        EXPECT_EQ(setCRL(w, r.crl, r.check), r.code);
        EXPECT_EQ(w.CheckCRL(), r.code == 0 ? 1 : 0);
    }
    EXPECT_EQ(setCRL(other, vfile("crl.der"), 1), 279);

    // A provider without a hash for these algorithms fails every check.
    standinHook<standin_set_version_fn>("standin_set_version")(0x440);
    TCRTVERIFY w;
    ASSERT_EQ(setCA(w, vfile("ca.der")), 0);
    EXPECT_EQ(setCRL(w, vfile("crl.der"), 1), 167);
    EXPECT_EQ(verify(w, vfile("valid.der")), 280);
}

TEST_F(CrtVerify, CrlReloadsAtMostHourlyAndExpires) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts alice;
    ASSERT_EQ(pki.MintCAAndUser("alice", &ca, &alice), 0) << pki.lastError();
    tp::CrlSpec spec;
    spec.entries = {{alice.sigSerial, tp::kReasonKeyCompromise}};
    spec.nextUpdateOffset = 3L * 3600;
    Bytes crl;
    ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();
    // The hour is counted from the load: a second passing between the load and a step would
    // move the boundary, so the clock stands still from here on.
    g_frozen = time(nullptr);

    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    ASSERT_EQ(setCRL(v, crl, 1), 0);
    EXPECT_EQ(verify(v, alice.sig), 278);
    const Bytes junk = {0x01, 0x02};
    g_offset = 3599;
    EXPECT_EQ(setCRL(v, junk, 1), 0);  // within the hour: not even read
    EXPECT_EQ(verify(v, alice.sig), 278);
    g_offset = 3600;
    EXPECT_EQ(setCRL(v, junk, 1), 272);  // read, and refused: the CRL in force stays
    EXPECT_EQ(v.CheckCRL(), 1);
    EXPECT_EQ(verify(v, alice.sig), 278);
    EXPECT_EQ(setCRL(v, crl, 1), 0);  // taken anew
    EXPECT_EQ(v.CheckCRL(), 1);
    EXPECT_EQ(setCRL(v, junk, 1), 0);  // a new hour from this load
    g_offset = 2 * 3600;
    EXPECT_EQ(setCRL(v, junk, 1), 272);
    // Past nextUpdate the CRL is dropped and cannot be loaded again.
    g_offset = 3L * 3600 + 5;
    EXPECT_EQ(v.CheckCRL(), 0);
    EXPECT_EQ(verify(v, alice.sig), 0);
    EXPECT_EQ(setCRL(v, crl, 1), 274);

    // Without nextUpdate, and before thisUpdate.
    g_offset = 0;
    spec.withNextUpdate = false;
    ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();
    EXPECT_EQ(setCRL(v, crl, 1), 274);
    spec.withNextUpdate = true;
    spec.thisUpdateOffset = 600;
    ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();
    EXPECT_EQ(setCRL(v, crl, 1), 274);
}

// A CRL older than the one in force never replaces it: of the same issuer, a lower cRLNumber
// or, where either CRL has none, an earlier thisUpdate is refused (274) and the CRL in force
// keeps its revocation (bob 278). The same CRL again, a later one and another issuer's are
// taken (bob 0 where the candidate does not list him). Each row loads the CA and the CRL in
// force, then gives the candidate past the hourly shortcut.
TEST_F(CrtVerify, AnOlderCrlNeverReplacesTheOneInForce) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts bob;
    ASSERT_EQ(pki.MintCAAndUser("bob", &ca, &bob), 0) << pki.lastError();
    tp::TestPki rogue(root()), other(root());
    tp::CaSpec rogueSpec, otherSpec;
    rogueSpec.container = "rogue-ca";  // the CA's name, another key
    otherSpec.container = "other-ca";
    otherSpec.dn = "C=KZ;O=Zelto Test;CN=Other CA";
    ASSERT_EQ(rogue.MintCA(rogueSpec, nullptr), 0) << rogue.lastError();
    ASSERT_EQ(other.MintCA(otherSpec, nullptr), 0) << other.lastError();

    struct Order {
        unsigned number;  // 0: no cRLNumber
        Bytes octets;     // the number's content octets, in place of number
        long thisUpdate;
    };
    const auto crl = [&](tp::TestPki& by, const Order& o, bool listsBob) {
        tp::CrlSpec spec;
        if (listsBob) spec.entries = {{bob.sigSerial, tp::kReasonKeyCompromise}};
        spec.withCrlNumber = o.number != 0 || !o.octets.empty();
        spec.crlNumber = o.number;
        spec.crlNumberOctets = o.octets;
        spec.thisUpdateOffset = o.thisUpdate;
        Bytes out;
        EXPECT_EQ(by.MintCRL(spec, &out), 0) << by.lastError();
        return out;
    };
    const long kNow = -3600, kEarlier = -7200, kLater = -1800;
    const Bytes two = crl(pki, {2, {}, kNow}, true);
    const Bytes b256 = crl(pki, {256, {}, kNow}, true), b255 = crl(pki, {255, {}, kNow}, true);
    const Bytes big = crl(pki, {0, {0x01, 0x00, 0x00, 0x00, 0x00}, kNow}, true);  // 2^32
    const Bytes unnumbered = crl(pki, {0, {}, kNow}, true);
    struct Row {
        const char* name;
        Bytes inForce;
        int inForceChecked;
        Bytes candidate;
        int checked;
        int code;
    } rows[] = {
        {"a lower cRLNumber", two, 1, crl(pki, {1, {}, kNow}, false), 1, 274},
        {"a lower cRLNumber given unchecked", two, 1, crl(pki, {1, {}, kNow}, false), 0, 274},
        {"255 after 256", b256, 1, crl(pki, {255, {}, kNow}, false), 1, 274},
        {"2^32-1 after 2^32", big, 1, crl(pki, {0xFFFFFFFFu, {}, kNow}, false), 1, 274},
        {"a lower cRLNumber with a later thisUpdate", two, 1, crl(pki, {1, {}, kLater}, false), 1, 274},
        {"no cRLNumber, an earlier thisUpdate", two, 1, crl(pki, {0, {}, kEarlier}, false), 1, 274},
        {"after one without cRLNumber, an earlier thisUpdate", unnumbered, 1, crl(pki, {3, {}, kEarlier}, false), 1,
         274},
        {"the CA's name under another key, unchecked", two, 1, crl(rogue, {1, {}, kNow}, false), 0, 274},
        {"both unchecked, a lower cRLNumber", two, 0, crl(pki, {1, {}, kNow}, false), 0, 274},
        // Taken.
        {"the same CRL again", two, 1, two, 1, 0},
        {"a higher cRLNumber", two, 1, crl(pki, {3, {}, kNow}, false), 1, 0},
        {"256 after 255", b255, 1, crl(pki, {256, {}, kNow}, false), 1, 0},
        {"2^32 after 2^32-1", crl(pki, {0xFFFFFFFFu, {}, kNow}, true), 1,
         crl(pki, {0, {0x01, 0x00, 0x00, 0x00, 0x00}, kNow}, false), 1, 0},
        {"a higher cRLNumber with an earlier thisUpdate", two, 1, crl(pki, {3, {}, kEarlier}, false), 1, 0},
        {"no cRLNumber, a later thisUpdate", two, 1, crl(pki, {0, {}, kLater}, false), 1, 0},
        {"another issuer's lower cRLNumber, unchecked", two, 1, crl(other, {1, {}, kNow}, false), 0, 0},
        {"a checked CRL after one taken unchecked", two, 0, crl(pki, {1, {}, kNow}, false), 1, 0},
    };
    g_frozen = time(nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_offset = 0;
        TCRTVERIFY v;
        ASSERT_EQ(setCA(v, ca), 0);
        ASSERT_EQ(setCRL(v, r.inForce, r.inForceChecked), 0);
        ASSERT_EQ(verify(v, bob.sig), 278);
        g_offset = 3600;
        EXPECT_EQ(setCRL(v, r.candidate, r.checked), r.code);
        EXPECT_EQ(v.CheckCRL(), 1);
        EXPECT_EQ(verify(v, bob.sig), r.code != 0 || r.candidate == r.inForce ? 278 : 0);
        EXPECT_EQ(v.CheckCRLUnderCA(), r.code != 0 ? r.inForceChecked : r.checked);
    }

    // The openssl CA's CRLs: the earlier one lists revoked-kc alone. Their fixture folder is
    // made on first use, which may be now, after the instant frozen above (another test
    // process may be making it meanwhile, however long that takes): they are read on the
    // running clock, never on one frozen before they were issued.
    g_frozen = 0;
    g_offset = 0;
    TCRTVERIFY v;
    loadOpensslCA(v);
    g_offset = 3600;
    EXPECT_EQ(setCRL(v, vfile("crl-earlier.der"), 1), 274);
    EXPECT_EQ(verify(v, vfile("revoked-noreason.der")), 278);
    EXPECT_EQ(setCRL(v, vfile("crl.der"), 1), 0);
    EXPECT_EQ(verify(v, vfile("revoked-noreason.der")), 278);
}

// A certificate with a critical extension the verifier does not recognise is refused (288),
// after the issuer and signature steps; the standard extensions an end entity may carry are
// recognised, critical or not, and so is any extension that is not critical.
TEST_F(CrtVerify, ACertificateWithAnUnrecognisedCriticalExtensionIsRefused) {
    tp::TestPki pki(root());
    Bytes ca;
    ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
    const Bytes emailName = tlv(0x30, tlv(0x81, text("alice@zelto.kz")));
    const Bytes clientAuth = tlv(0x30, tlv(0x06, Bytes{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02}));
    const Bytes point = tlv(0x30, px::point(px::full_name({px::uri("ldap://dir.zelto.kz/cn=crl")})));
    struct Row {
        const char* name;
        std::vector<tp::Extension> extensions;
        int code;
    } rows[] = {
        {"a private extension marked critical", {px::private_extension(true)}, 288},
        {"policyConstraints", {{"2.5.29.36", true, tlv(0x30, Bytes{0x80, 0x01, 0x00})}}, 288},
        {"a private extension not critical", {px::private_extension(false)}, 0},
        {"subjectAltName marked critical", {{"2.5.29.17", true, emailName}}, 0},
        {"extKeyUsage marked critical", {{"2.5.29.37", true, clientAuth}}, 0},
        {"cRLDistributionPoints marked critical", {{"2.5.29.31", true, point}}, 0},
        {"as issued (a critical keyUsage)", {}, 0},
    };
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    Bytes crl;
    ASSERT_EQ(pki.MintCRL(tp::CrlSpec{}, &crl), 0) << pki.lastError();
    ASSERT_EQ(setCRL(v, crl, 1), 0);
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tp::UserSpec u = user_spec("critical-" + std::to_string(n++));
        u.extensions = r.extensions;
        Bytes cert;
        ASSERT_EQ(pki.MintCertificate(u, &cert), 0) << pki.lastError();
        EXPECT_EQ(verify(v, cert), r.code);
    }
}

// Only the CA's complete CRL, or a narrower one that still says which certificates it covers,
// enters force, checked or taken unchecked; every other CRL is refused by what it says of its
// scope (287), by a critical extension the verifier does not process, its own or an entry's
// (288), or by an issuingDistributionPoint or extensions that do not read (272). Each is given
// to a verifier that holds only the CA; a refused one leaves no CRL, and the complete CRL is
// taken after it.
TEST_F(CrtVerify, ACrlThatDoesNotSayItCoversTheCertificatesJudgedNeverEntersForce) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts carol;
    ASSERT_EQ(pki.MintCAAndUser("carol", &ca, &carol), 0) << pki.lastError();
    const tp::Extension certificateIssuer{"2.5.29.29", true, tlv(0x30, px::dir_name(px::name_of({})))};
    struct Row {
        const char* name;
        std::vector<tp::Extension> extensions;
        std::vector<tp::Extension> entry;  // on carol's entry
        int code;
    } rows[] = {
        {"a delta CRL", {px::delta_crl_indicator(2)}, {}, 287},
        {"a delta CRL whose indicator is not critical", {{"2.5.29.27", false, Bytes{0x02, 0x01, 0x02}}}, {}, 287},
        {"CA certificates only", {px::issuing_point({px::kOnlyCaCerts})}, {}, 287},
        {"CA certificates only, not critical", {px::issuing_point({px::kOnlyCaCerts}, false)}, {}, 287},
        {"some reasons only", {px::issuing_point({px::kOnlyKeyCompromise})}, {}, 287},
        {"an indirect CRL", {px::issuing_point({px::kIndirectCrl})}, {}, 287},
        {"attribute certificates only", {px::issuing_point({px::kOnlyAttributeCerts})}, {}, 287},
        {"user and CA certificates only", {px::issuing_point({px::kOnlyUserCerts, px::kOnlyCaCerts})}, {}, 287},
        {"a private extension marked critical", {px::private_extension(true)}, {}, 288},
        {"an entry's private extension marked critical", {}, {px::private_extension(true)}, 288},
        {"an entry's certificateIssuer", {}, {certificateIssuer}, 288},
        {"an empty issuingDistributionPoint", {px::issuing_point({})}, {}, 272},
        {"an issuingDistributionPoint field unknown", {px::issuing_point({Bytes{0x86, 0x01, 0xFF}})}, {}, 272},
        {"a flag of two octets", {px::issuing_point({Bytes{0x81, 0x02, 0xFF, 0xFF}})}, {}, 272},
        {"a second cRLNumber", {{"2.5.29.20", false, Bytes{0x02, 0x01, 0x09}}}, {}, 272},
        // The same OID written with a leading 0x80 octet in its last arc (not DER) is read as
        // the same extension: the second issuingDistributionPoint must not speak for the CRL.
        {"some reasons only, then an issuingDistributionPoint of a non-minimal OID",
         {px::issuing_point({px::kOnlyKeyCompromise}),
          {"2.5.29.28", false, tlv(0x30, Bytes{0x81, 0x01, 0x00}), Bytes{0x06, 0x04, 0x55, 0x1D, 0x80, 0x1C}}},
         {},
         272},
        // Usable.
        {"a private extension not critical", {px::private_extension(false)}, {}, 0},
        {"an entry's private extension not critical", {}, {px::private_extension(false)}, 0},
        {"end-entity certificates only", {px::issuing_point({px::kOnlyUserCerts})}, {}, 0},
        {"its distribution point named", {px::issuing_point({px::full_name({px::uri("ldap://dp")})})}, {}, 0},
    };
    tp::CrlSpec complete;
    Bytes completeCrl;
    complete.entries = {{carol.sigSerial, tp::kReasonKeyCompromise}};
    ASSERT_EQ(pki.MintCRL(complete, &completeCrl), 0) << pki.lastError();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tp::CrlSpec spec;
        spec.entries = {{carol.sigSerial, tp::kReasonKeyCompromise, false, r.entry}};
        spec.extensions = r.extensions;
        Bytes crl;
        ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();
        for (int check : {1, 0}) {
            SCOPED_TRACE(check ? "checked" : "unchecked");
            TCRTVERIFY v;
            ASSERT_EQ(setCA(v, ca), 0);
            EXPECT_EQ(setCRL(v, crl, check), r.code);
            EXPECT_EQ(v.CheckCRL(), r.code == 0 ? 1 : 0);
            if (r.code == 0) continue;
            EXPECT_EQ(verify(v, carol.sig), 0);  // revocation not checked: no CRL
            EXPECT_EQ(setCRL(v, completeCrl, check), 0);
            EXPECT_EQ(verify(v, carol.sig), 278);
        }
    }
}

// A CRL scoped by its issuingDistributionPoint covers only some of the CA's certificates: one
// that names its distribution point covers a certificate that names the same point (compared
// as structures: a directoryName by its Name, whatever string types write it, and a relative
// name under the issuer), or whose issuer it names; one for end entities only leaves CA
// certificates out. A certificate a CRL does not cover answers 289, never 0. Such a CRL never
// replaces a complete CRL in force (287), while a complete CRL replaces it; two CRLs of one
// scope are ordered by their numbers, of two scopes by their thisUpdate.
TEST_F(CrtVerify, AScopedCrlClearsOnlyTheCertificatesItCovers) {
    tp::TestPki pki(root());
    Bytes ca;
    ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
    TCertificate caCert;
    ASSERT_EQ(caCert.SetCertificate(ca.data(), static_cast<long>(ca.size())), CERT_OK);
    Bytes caName(static_cast<size_t>(caCert.GetSubjectNameSize()));
    ASSERT_EQ(caCert.GetSubjectName(caName.data()), CERT_OK);
    // The point "CN=crl3" under the CA's Name, written out whole with its CN a PrintableString.
    ASSERT_LT(caName[1], 0x80);  // a Name of one length octet: its RDNs follow two octets
    const Bytes crl3Name = tlv(0x30, zelto::test::cat({Bytes(caName.begin() + 2, caName.end()),
                                                       tlv(0x31, zelto::test::name_attr(3, 0x13, text("crl3")))}));

    const Bytes dp1 = px::uri("ldap://dir.zelto.kz/cn=crl1"), dp2 = px::uri("ldap://dir.zelto.kz/cn=crl2");
    const Bytes subCa = tlv(0x30, Bytes{0x01, 0x01, 0xFF});
    struct Cert {
        const char* name;
        std::vector<tp::Extension> extensions;
        Bytes der = {};
        unsigned serial = 0;
    } certs[] = {
        {"naming dp1", {px::distribution_points({px::point(px::full_name({dp1}))})}},
        {"naming dp1, revoked", {px::distribution_points({px::point(px::full_name({dp1}))})}},
        {"naming dp2, then dp1 among others",
         {px::distribution_points({px::point(px::full_name({dp2})), px::point(px::full_name({px::uri("http://x"), dp1}))})}},
        {"naming dp2", {px::distribution_points({px::point(px::full_name({dp2}))})}},
        {"naming no point", {}},
        {"naming dp1 for some reasons", {px::distribution_points({px::point(px::full_name({dp1}), Bytes{0x81, 0x02, 0x06, 0x40})})}},
        {"naming dp1 of another CRL issuer",
         {px::distribution_points({px::point(px::full_name({dp1}), tlv(0xA2, px::dir_name(px::name_of({}))))})}},
        {"naming crl3 relative to the CA, in UTF8String",
         {px::distribution_points({px::point(px::relative_name(zelto::test::name_attr(3, 0x0C, text("crl3"))))})}},
        {"a CA certificate naming dp1",
         {{"2.5.29.19", true, subCa}, px::distribution_points({px::point(px::full_name({dp1}))})}},
        // cA FALSE as DER writes it (an empty SEQUENCE), as many CAs mark their end entities.
        {"an end entity whose basicConstraints is empty", {{"2.5.29.19", true, tlv(0x30, Bytes{})}}},
    };
    unsigned serial = 0x600;
    for (Cert& c : certs) {
        tp::UserSpec u = user_spec(std::string("scoped-") + std::to_string(serial));
        u.serial = c.serial = serial;
        serial += 2;
        u.extensions = c.extensions;
        ASSERT_EQ(pki.MintCertificate(u, &c.der), 0) << pki.lastError() << " " << c.name;
    }
    const auto crl = [&](std::vector<tp::Extension> exts, unsigned number, long thisUpdate = -3600) {
        tp::CrlSpec spec;
        spec.entries = {{certs[1].serial, tp::kReasonKeyCompromise}};
        spec.extensions = std::move(exts);
        spec.crlNumber = number;
        spec.thisUpdateOffset = thisUpdate;
        Bytes out;
        EXPECT_EQ(pki.MintCRL(spec, &out), 0) << pki.lastError();
        return out;
    };
    const Bytes ofDp1 = crl({px::issuing_point({px::full_name({dp1})})}, 5);
    const Bytes ofCa = crl({px::issuing_point({px::full_name({px::uri("http://y"), px::dir_name(caName)})})}, 1);
    const Bytes ofCrl3 = crl({px::issuing_point({px::full_name({px::dir_name(crl3Name)})})}, 1);
    const Bytes endEntities = crl({px::issuing_point({px::kOnlyUserCerts})}, 1);
    const Bytes endEntitiesOfDp1 = crl({px::issuing_point({px::full_name({dp1}), px::kOnlyUserCerts})}, 1);

    constexpr int kOut = 289;
    struct Row {
        const char* name;
        const Bytes& crl;
        int codes[10];  // for certs, in order
    } rows[] = {
        {"of dp1", ofDp1, {0, 278, 0, kOut, kOut, kOut, kOut, kOut, 0, kOut}},
        {"of the CA's Name", ofCa, {0, 278, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"of crl3 written out", ofCrl3, {kOut, kOut, kOut, kOut, kOut, kOut, kOut, 0, kOut, kOut}},
        {"of end entities", endEntities, {0, 278, 0, 0, 0, 0, 0, 0, kOut, 0}},
        {"of end entities of dp1", endEntitiesOfDp1, {0, 278, 0, kOut, kOut, kOut, kOut, kOut, kOut, kOut}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCRTVERIFY v;
        ASSERT_EQ(setCA(v, ca), 0);
        ASSERT_EQ(setCRL(v, r.crl, 1), 0);
        for (size_t i = 0; i < std::size(certs); ++i) EXPECT_EQ(verify(v, certs[i].der), r.codes[i]) << certs[i].name;
    }

    // In force in turn: the complete CRL replaces the scoped one at once (the hourly rule holds
    // only a complete CRL in force), and the scoped one never comes back over it.
    const Bytes complete = crl({}, 2);
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    ASSERT_EQ(setCRL(v, ofDp1, 1), 0);
    EXPECT_EQ(v.CheckCRLUnderCA(), 0);
    g_offset = 60;
    EXPECT_EQ(setCRL(v, complete, 1), 0);
    EXPECT_EQ(v.CheckCRLUnderCA(), 1);
    EXPECT_EQ(verify(v, certs[3].der), 0);
    EXPECT_EQ(verify(v, certs[1].der), 278);
    g_offset = 2 * 3600;
    for (const Bytes* scoped : {&ofDp1, &endEntities}) {
        EXPECT_EQ(setCRL(v, *scoped, 1), 287);
        EXPECT_EQ(setCRL(v, *scoped, 0), 287);
    }
    EXPECT_EQ(verify(v, certs[3].der), 0);
    EXPECT_EQ(verify(v, certs[8].der), 0);
    EXPECT_EQ(verify(v, certs[1].der), 278);

    // Among scoped CRLs: dp1's number 4 is older than its number 5; a CRL of dp2 is not of
    // dp1's sequence, and is ordered by its thisUpdate.
    const Bytes ofDp1Earlier = crl({px::issuing_point({px::full_name({dp1})})}, 4);
    const Bytes ofDp2 = crl({px::issuing_point({px::full_name({dp2})})}, 1);
    const Bytes ofDp2Before = crl({px::issuing_point({px::full_name({dp2})})}, 9, -3 * 3600);
    g_offset = 0;
    TCRTVERIFY w;
    ASSERT_EQ(setCA(w, ca), 0);
    ASSERT_EQ(setCRL(w, ofDp1, 1), 0);
    g_offset = 3600;
    EXPECT_EQ(setCRL(w, ofDp1Earlier, 1), 274);
    EXPECT_EQ(setCRL(w, ofDp2Before, 1), 274);
    EXPECT_EQ(verify(w, certs[1].der), 278);
    EXPECT_EQ(setCRL(w, ofDp2, 1), 0);
    EXPECT_EQ(verify(w, certs[3].der), 0);
    EXPECT_EQ(verify(w, certs[0].der), kOut);
    EXPECT_EQ(verify(w, certs[1].der), kOut);
}

TEST_F(CrtVerify, RevocationReasons) {
    tp::TestPki pki(root());
    Bytes ca;
    ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca), 0) << pki.lastError();
    struct Row {
        int reason;
        bool invalidityDate;
        int code;
    } rows[] = {
        {tp::kReasonKeyCompromise, false, 278},  {tp::kReasonCertificateHold, false, 278},
        {tp::kReasonRemoveFromCRL, false, 0},    {tp::kNoReason, false, 278},
        {tp::kNoReason, true, 278},              {tp::kReasonRemoveFromCRL, true, 0},
    };
    tp::CrlSpec spec;
    std::vector<Bytes> certs;
    for (const Row& r : rows) {
        tp::UserSpec u;
        u.container = "u" + std::to_string(certs.size());
        Bytes c;
        ASSERT_EQ(pki.MintCertificate(u, &c), 0) << pki.lastError();
        TCertificate t;
        ASSERT_EQ(t.SetCertificate(c.data(), static_cast<long>(c.size())), CERT_OK);
        unsigned serial = 0;
        ASSERT_EQ(t.GetSerialNumber(&serial), CERT_OK);
        spec.entries.push_back({serial, r.reason, r.invalidityDate});
        certs.push_back(c);
    }
    tp::UserSpec u;
    u.container = "unlisted";
    Bytes unlisted;
    ASSERT_EQ(pki.MintCertificate(u, &unlisted), 0) << pki.lastError();
    Bytes crl;
    ASSERT_EQ(pki.MintCRL(spec, &crl), 0) << pki.lastError();
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    ASSERT_EQ(setCRL(v, crl, 1), 0);
    for (size_t i = 0; i < certs.size(); ++i) EXPECT_EQ(verify(v, certs[i]), rows[i].code) << "row " << i;
    EXPECT_EQ(verify(v, unlisted), 0);
}

TEST_F(CrtVerify, CaIsKeptWhileUnexpiredAndCompleteOnlyWithAKeyIdentifier) {
    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, vfile("ca.der")), 0);
    EXPECT_EQ(setCA(v, vfile("other.der")), 0);  // ignored: the first CA is unexpired
    EXPECT_EQ(verify(v, vfile("valid.der")), 0);
    EXPECT_EQ(verify(v, vfile("other-leaf.der")), 279);
    EXPECT_EQ(v.verify_ca(nullptr), 271);

    // A CA with a key identifier shorter than 2 octets loads but is not complete.
    tp::TestPki pki(root());
    for (size_t kidLen : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(kidLen);
        tp::CaSpec spec;
        spec.container = "short-kid-" + std::to_string(kidLen);
        spec.keyIdLen = kidLen;
        Bytes ca;
        ASSERT_EQ(pki.MintCA(spec, &ca), 0) << pki.lastError();
        TCRTVERIFY w;
        EXPECT_EQ(setCA(w, ca), 0);
        EXPECT_EQ(w.CheckCA(), 0);
        EXPECT_EQ(verify(w, vfile("other-leaf.der")), 285);  // no issuer to check against
        EXPECT_EQ(setCA(w, vfile("ca.der")), 0);           // still kept: unexpired
        EXPECT_EQ(w.CheckCA(), 0);
    }

    // Outside its validity a CA is refused; once expired it is dropped and replaced.
    tp::CaSpec spec;
    spec.container = "short-lived";
    spec.notAfterOffset = 600;
    Bytes shortLived;
    ASSERT_EQ(pki.MintCA(spec, &shortLived), 0) << pki.lastError();
    TCRTVERIFY w;
    EXPECT_EQ(setCA(w, vfile("expired.der")), 274);
    EXPECT_EQ(w.CheckCA(), 0);
    ASSERT_EQ(setCA(w, shortLived), 0);
    EXPECT_EQ(w.CheckCA(), 1);
    g_offset = 700;
    EXPECT_EQ(w.CheckCA(), 0);
    EXPECT_EQ(setCA(w, vfile("ca.der")), 0);
    EXPECT_EQ(w.CheckCA(), 1);
    EXPECT_EQ(verify(w, vfile("valid.der")), 0);

    TCRTVERIFY e;
    EXPECT_EQ(e.SetCA(static_cast<const unsigned char*>(nullptr), 0), 271);
    EXPECT_EQ(setCA(e, vfile("v1.der")), 271);  // no extensions
    EXPECT_EQ(e.CheckCA(), 0);
}

// A CA is in force to its notAfter second included: bytes given to SetCA in that second are
// not looked at (0) and the CA stays, with the CRL it checked. One second later the CA has
// expired, and bytes that fail their load leave no CA (nothing valid was in force).
TEST_F(CrtVerify, BytesGivenInTheCasLastSecondDropNothing) {
    tp::Rollover r;
    ASSERT_EQ(tp::MintRollover(root(), 600, &r), 0) << r.error;
    TCertificate ca;
    ASSERT_EQ(ca.SetCertificate(r.oldCa.data(), static_cast<long>(r.oldCa.size())), 0);
    char notBefore[16], notAfter[16];
    ASSERT_EQ(ca.GetValidity(notBefore, notAfter), 0);
    time_t last = 0;
    for (time_t t = time(nullptr) + 500; t < time(nullptr) + 700 && !last; ++t)
        if (zelto::crt_verify_time_text(t) == notAfter) last = t;
    ASSERT_NE(last, 0) << notAfter;
    const Bytes cut(r.oldCa.begin(), r.oldCa.begin() + static_cast<long>(r.oldCa.size() / 2));

    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, r.oldCa), 0);
    ASSERT_EQ(setCRL(v, r.oldCrl, 1), 0);
    g_frozen = last;
    ASSERT_EQ(v.CheckCA(), 1);
    EXPECT_EQ(setCA(v, cut), 0);
    EXPECT_EQ(v.CheckCA(), 1);
    EXPECT_EQ(v.CheckCRLUnderCA(), 1);
    EXPECT_EQ(verify(v, r.carol.sig), 278);  // still revoked

    g_frozen = last + 1;
    EXPECT_NE(setCA(v, cut), 0);
    EXPECT_EQ(v.CheckCA(), 0);
    EXPECT_EQ(verify(v, r.carol.sig), 285);
}

TEST_F(CrtVerify, CaFromAKeyContainer) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts alice;
    ASSERT_EQ(pki.MintCAAndUser("alice", &ca, &alice), 0) << pki.lastError();

    struct Row {
        const char* container;
        const char* fault;  // entry point made to fail, or nullptr
        int code;
    } rows[] = {
        {"", nullptr, 152},
        {"nobody", nullptr, 156},
        {"testpki-ca", nullptr, 168},  // no CA kept with the CA's own key
        {"alice", "CPGetUserKey", 158},
        {"alice", "CPGetKeyParam", 168},
        {"alice", nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.container) + (r.fault ? std::string(" ") + r.fault : ""));
        if (r.fault) standinHook<standin_fault_fn>("standin_fault")(r.fault, 0x57, 0, -1);
        logOn();
        TCRTVERIFY v;
        EXPECT_EQ(v.SetCA(r.container), r.code);
        EXPECT_EQ(count("CPAcquireContext", "-> ok"), count("CPReleaseContext"));
        EXPECT_EQ(v.CheckCA(), r.code == 0 ? 1 : 0);
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
        if (r.code == 0) {
            EXPECT_EQ(verify(v, alice.sig), 0);
            EXPECT_EQ(verify(v, alice.exch), 0);
            EXPECT_EQ(verify(v, vfile("valid.der")), 279);
            // A loaded, unexpired CA answers 0 without opening the container.
            logOn();
            EXPECT_EQ(v.SetCA("nobody"), 0);
            EXPECT_EQ(count("CPAcquireContext"), 0u);
        }
    }
    EXPECT_EQ(TCRTVERIFY().SetCA(static_cast<const char*>(nullptr)), 152);
    ASSERT_NE(cert_vrf, nullptr);
}

TEST_F(CrtVerify, VerifiersRunInParallelWhileTheCrlIsReloaded) {
    tp::TestPki pki(root());
    Bytes ca;
    tp::UserCerts alice;
    ASSERT_EQ(pki.MintCAAndUser("alice", &ca, &alice), 0) << pki.lastError();
    tp::CrlSpec spec;
    Bytes clean, revoking;
    ASSERT_EQ(pki.MintCRL(spec, &clean), 0) << pki.lastError();
    spec.entries = {{alice.exchSerial, tp::kReasonKeyCompromise}};
    ASSERT_EQ(pki.MintCRL(spec, &revoking), 0) << pki.lastError();

    TCRTVERIFY v;
    ASSERT_EQ(setCA(v, ca), 0);
    ASSERT_EQ(setCRL(v, clean, 1), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, runs{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                if (verify(v, alice.sig) != 0) ++wrong;
                const int rc = verify(v, alice.exch);
                if (rc != 0 && rc != 278) ++wrong;
                ++runs;
            }
        });
    }
    const char* pol[] = {tp::kPolicyA};
    for (int i = 0; i < 20; ++i) {
        g_offset += 3600;  // every load is due
        EXPECT_EQ(setCRL(v, i % 2 ? clean : revoking, 1), 0);
        v.SetPolicy(0, pol, i % 2);
        EXPECT_EQ(v.CheckCRL(), 1);
        EXPECT_EQ(v.CheckCA(), 1);
    }
    while (runs < 16) std::this_thread::yield();
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
}

// A CA rollover while other threads verify: the old CA expires and is dropped, the new CA
// and its CRL are loaded. The old CA's CRL lists the serial the new CA gave to dave, and
// carol, whom the old CA revoked. No verification may meet the new CA with the old CA's CRL
// (dave revoked) or the old CA without its CRL (carol verified); without a CRL yet, the new
// CA's revoked frank verifies (revocation is not checked until the CRL is loaded).
TEST_F(CrtVerify, VerifiersRunInParallelWhileTheCaRollsOver) {
    tp::Rollover r;
    ASSERT_EQ(tp::MintRollover(root(), 600, &r), 0) << r.error;
    const Bytes &carol = r.carol.sig, &dave = r.dave.sig, &frank = r.frank.sig;

    constexpr int kThreads = 4;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        g_offset = 0;
        TCRTVERIFY v;
        ASSERT_EQ(setCA(v, r.oldCa), 0);
        ASSERT_EQ(setCRL(v, r.oldCrl, 1), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> runs{0}, wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&] {
                while (!stop) {
                    const int d = verify(v, dave), c = verify(v, carol), f = verify(v, frank);
                    if (d != 279 && d != 285 && d != 0) ++wrong;  // never 278
                    if (c != 278 && c != 285 && c != 279) ++wrong;  // never 0
                    if (f != 279 && f != 285 && f != 0 && f != 278) ++wrong;
                    ++runs;
                }
            });
        }
        while (runs < kThreads) std::this_thread::yield();
        g_offset = 700;  // past the old CA
        EXPECT_EQ(v.CheckCA(), 0);
        EXPECT_EQ(v.CheckCRL(), 0);
        EXPECT_EQ(setCA(v, r.newCa), 0);
        EXPECT_EQ(setCRL(v, r.newCrl, 1), 0);
        const int after = runs;
        while (runs < after + kThreads) std::this_thread::yield();
        stop = true;
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(verify(v, dave), 0);
        EXPECT_EQ(verify(v, frank), 278);
        EXPECT_EQ(verify(v, carol), 279);
    }
}

}  // namespace
