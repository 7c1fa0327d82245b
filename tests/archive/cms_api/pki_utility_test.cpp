// The PKI utility API: the verifier configured through the plain functions, CRLs from slapd
// (directly and through microsocks) and from files, the certificates kept with a
// container's keys, certificate requests, and signed attributes of CMS messages made by the
// library and by openssl.
#include "pki_utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cms_api/pki_api_fixture.h"
#include "cms_message.h"
#include "crt_verify.h"
#include "pki/verify/crt_verify_clock.h"
#include "support/env/in_child.h"
#include "support/pki/pkix_extensions.h"
#include "support/peers/peer_process.h"
#include "support/peers/loopback_peer.h"
#include "support/peers/tunnel_proxy.h"
#include "tauth.h"
#include "tcms.h"
#include "tpkcs_attributes.h"

namespace zelto::test {
namespace {

using Text = std::vector<unsigned char>;
namespace px = zelto::test::pkix;

class PkiUtilityTest : public PkiApiTest {
protected:
    static std::string read_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void write_file(const std::string& path, const tp::Bytes& data) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // A CRL of the suite's CA with this number, revoking the users' signature certificates for
    // key compromise, with extensions of the test's own.
    static tp::Bytes crl_of(unsigned number, std::vector<const tp::UserCerts*> users,
                            std::vector<tp::Extension> extensions = {}) {
        tp::CrlSpec spec;
        spec.crlNumber = number;
        for (const tp::UserCerts* u : users) spec.entries.push_back({u->sigSerial, tp::kReasonKeyCompromise});
        spec.extensions = std::move(extensions);
        tp::Bytes out;
        EXPECT_EQ(pki_->MintCRL(spec, &out), 0) << pki_->lastError();
        return out;
    }
    // A CRL fetched with GetCRLEx: its bytes, and the zero byte after them checked.
    static int fetch(int source, const std::string& name, const char* proxy, tp::Bytes* out, int* ext) {
        void* crl = nullptr;
        void* crl2 = nullptr;
        long len = -1;
        const int rc = GetCRLEx(&crl, source, name.c_str(), proxy, &crl2, &len, ext);
        if (rc != 0) return rc;
        EXPECT_EQ(crl, crl2);
        auto* p = static_cast<unsigned char*>(crl);
        out->assign(p, p + len);
        EXPECT_EQ(p[len], 0);
        FreeCRL(crl);
        return rc;
    }
};

TEST_F(PkiUtilityTest, VerifierTakesTheContainersCaAndTheCrl) {
    void* vrf = nullptr;
    GetCrtVrf(&vrf);
    EXPECT_EQ(vrf, cert_vrf);
    GetCrtVrf(nullptr);

    int ext = -1;
    EXPECT_EQ(SetVerify(nullptr, nullptr, 0, 0, &ext), 0);
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(SetVerify("", nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(cert_vrf->CheckCA(), 0);
    EXPECT_EQ(ChkVerify(), 0);

    EXPECT_EQ(SetVerify("nobody", nullptr, 0, 0, &ext), PKIU_ERR_CA);
    EXPECT_NE(ext, 0);
    unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(SetVerify(nullptr, junk, sizeof junk, 0, &ext), PKIU_ERR_CRL);
    EXPECT_EQ(ext, CRTV_ERR_CRL);

    // The CA kept with alice's signature key, then the CA's CRL with its signature checked.
    ASSERT_EQ(SetVerify("alice", nullptr, 0, 0, &ext), 0);
    EXPECT_EQ(ChkVerify(), 0);  // a CA without a CRL is not enough
    ASSERT_EQ(SetVerify("alice", crl_.data(), crl_.size(), 1, &ext), 0) << ext;
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(ChkVerify(), 1);
    EXPECT_EQ(cert_vrf->Verify(alice_.sig.data(), alice_.sig.size()), 0);
    EXPECT_EQ(cert_vrf->Verify(eve_.sig.data(), eve_.sig.size()), CRTV_ERR_REVOKED);
}

std::atomic<long> g_later{0};
time_t later_clock() { return time(nullptr) + g_later.load(); }

// The verifier's clock moved by g_later while it lives.
class LaterClock {
public:
    LaterClock() { zelto::crt_verify_set_clock(later_clock); }
    ~LaterClock() {
        g_later = 0;
        zelto::crt_verify_set_clock(nullptr);
    }
    LaterClock(const LaterClock&) = delete;
    LaterClock& operator=(const LaterClock&) = delete;
};

// A CA rollover through SetVerify: the old CA expires and ChkVerify drops it, with its CRL,
// which lists the serial the new CA gave to dave; the new CA comes from dave's container with
// its own CRL, which revokes frank. The same answers as a verifier given the new CA alone.
TEST_F(PkiUtilityTest, CaRolloverDropsTheOldCasCrl) {
    tp::Rollover r;
    ASSERT_EQ(tp::MintRollover(dir_->path(), 600, &r), 0) << r.error;
    const tp::Bytes &dave = r.dave.sig, &frank = r.frank.sig;

    LaterClock clock;
    for (bool rollover : {true, false}) {
        SCOPED_TRACE(rollover ? "rollover" : "the new CA alone");
        ScopedVerifier v;
        int ext = -1;
        g_later = 0;
        if (rollover) {
            ASSERT_EQ(SetVerify("rollover-carol", r.oldCrl.data(), r.oldCrl.size(), 1, &ext), 0) << ext;
            EXPECT_EQ(ChkVerify(), 1);
            EXPECT_EQ(cert_vrf->Verify(dave.data(), dave.size()), CRTV_ERR_NOT_FROM_CA);
            EXPECT_EQ(cert_vrf->Verify(r.carol.sig.data(), r.carol.sig.size()), CRTV_ERR_REVOKED);
            g_later = 700;  // past the old CA
            EXPECT_EQ(ChkVerify(), 0);
            EXPECT_EQ(cert_vrf->CheckCRL(), 0);  // gone with its CA
        }
        ASSERT_EQ(SetVerify("rollover-dave", r.newCrl.data(), r.newCrl.size(), 1, &ext), 0) << ext;
        EXPECT_EQ(ChkVerify(), 1);
        EXPECT_EQ(cert_vrf->Verify(dave.data(), dave.size()), 0);
        EXPECT_EQ(cert_vrf->Verify(frank.data(), frank.size()), CRTV_ERR_REVOKED);
    }
}

// A CRL handed over that fails its check lifts no revocation. The verifier holds its CA and
// a checked CRL revoking alice; past the hourly shortcut (or with the clock moved back, where
// the shortcut does not hold either) SetVerify is given a CRL of the CA's name that fails:
// it still answers 18 with the check's code, and the CRL in force stays (alice 278, ChkVerify
// 1). The twins: a later genuine CRL is taken (alice and bob 278, carol 0), and the session's
// SetCRL with the checked CRL in force answers 0 without reading the forged one.
TEST_F(PkiUtilityTest, ACrlThatFailsItsCheckLeavesTheOneInForce) {
    tp::TestPki rogue(dir_->path());
    tp::CaSpec rogueSpec;
    rogueSpec.container = "rogue-ca";  // the CA's name, another key
    ASSERT_EQ(rogue.MintCA(rogueSpec, nullptr), 0) << rogue.lastError();
    const auto crl = [](tp::TestPki& by, std::vector<unsigned> serials, auto&& adjust) {
        tp::CrlSpec spec;
        for (unsigned sn : serials) spec.entries.push_back({sn, tp::kReasonKeyCompromise});
        adjust(spec);
        tp::Bytes out;
        EXPECT_EQ(by.MintCRL(spec, &out), 0) << by.lastError();
        return out;
    };
    const auto as_is = [](tp::CrlSpec&) {};
    const tp::Bytes revokingAlice = crl(*pki_, {alice_.sigSerial}, as_is);
    const tp::Bytes forged = crl(*pki_, {}, [](tp::CrlSpec& c) { c.zeroSignature = true; });
    const tp::Bytes otherKey = crl(rogue, {}, as_is);
    const tp::Bytes cut(revokingAlice.begin(), revokingAlice.begin() + static_cast<long>(revokingAlice.size() / 2));
    const tp::Bytes expired = crl(*pki_, {}, [](tp::CrlSpec& c) {
        c.thisUpdateOffset = -3 * 86400;
        c.nextUpdateOffset = -86400;
    });
    const tp::Bytes later = crl(*pki_, {alice_.sigSerial, bob_.sigSerial}, [](tp::CrlSpec& c) { c.crlNumber = 2; });

    LaterClock clock;
    const auto verify = [](const tp::UserCerts& u) { return cert_vrf->Verify(u.sig.data(), u.sig.size()); };
    const auto set_verify = [](const tp::Bytes& der, int* ext) {
        return SetVerify(nullptr, const_cast<unsigned char*>(der.data()), der.size(), 1, ext);
    };
    const struct {
        const char* what;
        const tp::Bytes& given;
        long clock;  // seconds from the load of the CRL in force
        int ext;
    } rows[] = {
        {"a forged signature", forged, 3700, CRTV_ERR_CRL_SIGNATURE},
        {"another key under the CA's name", otherKey, 3700, CRTV_ERR_NOT_FROM_CA},
        {"the CA's CRL cut in half", cut, 3700, CRTV_ERR_CRL},
        {"an older CRL past its nextUpdate", expired, 3700, CRTV_ERR_CRL_VALIDITY},
        {"a forged signature, the clock moved back", forged, -600, CRTV_ERR_CRL_SIGNATURE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedVerifier v;
        g_later = 0;
        int ext = -1;
        ASSERT_EQ(SetVerify("alice", const_cast<unsigned char*>(revokingAlice.data()), revokingAlice.size(), 1, &ext),
                  0)
            << ext;
        ASSERT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        g_later = row.clock;
        EXPECT_EQ(set_verify(row.given, &ext), PKIU_ERR_CRL);
        EXPECT_EQ(ext, row.ext);
        EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        EXPECT_EQ(ChkVerify(), 1);
        // The session holds the checked CRL in force: it does not even read the forged one.
        TAUTH session;
        EXPECT_EQ(session.SetCRL(const_cast<unsigned char*>(forged.data()), static_cast<long>(forged.size())), 0);
        EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        // A later genuine CRL is read at once and taken.
        EXPECT_EQ(set_verify(later, &ext), 0) << ext;
        EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(carol_), 0);
    }

    // Where no valid CRL was in force, a failed load leaves none: the one in force has passed
    // its nextUpdate.
    ScopedVerifier v;
    g_later = 0;
    int ext = -1;
    const tp::Bytes shortLived = crl(*pki_, {alice_.sigSerial}, [](tp::CrlSpec& c) { c.nextUpdateOffset = 600; });
    ASSERT_EQ(SetVerify("alice", const_cast<unsigned char*>(shortLived.data()), shortLived.size(), 1, &ext), 0) << ext;
    g_later = 3700;
    EXPECT_EQ(set_verify(forged, &ext), PKIU_ERR_CRL);
    EXPECT_EQ(cert_vrf->CheckCRL(), 0);
    EXPECT_EQ(ChkVerify(), 0);
}

// An older CRL lifts no revocation, whoever hands it over. The CA's CRL number 2 (alice and
// bob revoked) is in force; an hour later CRL number 1 (alice alone), validly signed and
// inside its validity, read from a file, is given to SetVerify: 18 with 274, and bob stays
// revoked. The twins: number 2 given again is taken, and so is number 3 (carol too).
TEST_F(PkiUtilityTest, AnOlderCrlLiftsNoRevocation) {
    const tp::Bytes one = crl_of(1, {&alice_}), two = crl_of(2, {&alice_, &bob_}), three = crl_of(3, {&alice_, &bob_, &carol_});
    const std::string file = dir_->path() + "/crl-number-1.der";
    write_file(file, one);
    const auto verify = [](const tp::UserCerts& u) { return cert_vrf->Verify(u.sig.data(), u.sig.size()); };
    const auto set_verify = [](const tp::Bytes& der, int* ext) {
        return SetVerify(nullptr, const_cast<unsigned char*>(der.data()), der.size(), 1, ext);
    };

    LaterClock clock;
    ScopedVerifier v;
    int ext = -1;
    ASSERT_EQ(SetVerify("alice", const_cast<unsigned char*>(two.data()), two.size(), 1, &ext), 0) << ext;
    ASSERT_EQ(verify(bob_), CRTV_ERR_REVOKED);
    g_later = 3700;
    tp::Bytes fetched;
    ASSERT_EQ(fetch(1, file, nullptr, &fetched, &ext), 0) << ext;
    ASSERT_EQ(fetched, one);
    EXPECT_EQ(set_verify(fetched, &ext), PKIU_ERR_CRL);
    EXPECT_EQ(ext, CRTV_ERR_CRL_VALIDITY);
    EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
    EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
    EXPECT_EQ(verify(carol_), 0);
    EXPECT_EQ(ChkVerify(), 1);

    EXPECT_EQ(set_verify(two, &ext), 0) << ext;  // the same CRL again
    EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
    g_later = 2 * 3700;
    EXPECT_EQ(set_verify(three, &ext), 0) << ext;
    EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
    EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
    EXPECT_EQ(verify(carol_), CRTV_ERR_REVOKED);
}

// Only the CA's complete CRL lifts a revocation of the complete CRL in force. The CA's CRL
// number 2 (alice and bob revoked) is in force, checked; an hour later SetVerify is given a
// CRL X of the CA, validly signed, inside its validity, numbered 3 and listing carol alone.
// A delta CRL, a CRL scoped to CA certificates, to one reason, to another distribution point,
// or with a private extension marked critical is refused (18, with 287 or 288) and the CRL in
// force stays: alice and bob 278, carol 0. The twins: the complete CRL number 3 listing all
// three is taken, with or without a private extension that is not critical.
TEST_F(PkiUtilityTest, OnlyTheCasCompleteCrlLiftsARevocation) {
    const tp::Bytes two = crl_of(2, {&alice_, &bob_});
    const auto verify = [](const tp::UserCerts& u) { return cert_vrf->Verify(u.sig.data(), u.sig.size()); };
    const struct {
        const char* what;
        std::vector<tp::Extension> extensions;
        bool listsAll;  // X lists alice, bob and carol, else carol alone
        int ext;
    } rows[] = {
        {"a delta CRL of base 2", {px::delta_crl_indicator(2)}, false, CRTV_ERR_CRL_SCOPE},
        {"CA certificates only", {px::issuing_point({px::kOnlyCaCerts})}, false, CRTV_ERR_CRL_SCOPE},
        {"one reason only", {px::issuing_point({px::kOnlyKeyCompromise})}, false, CRTV_ERR_CRL_SCOPE},
        {"another distribution point", {px::issuing_point({px::full_name({px::uri("ldap://dir/cn=crl2")})})}, false,
         CRTV_ERR_CRL_SCOPE},
        {"a private extension marked critical", {px::private_extension(true)}, false, CRTV_ERR_CRITICAL_EXTENSION},
        {"the complete CRL number 3", {}, true, 0},
        {"the complete CRL number 3, a private extension not critical", {px::private_extension(false)}, true, 0},
    };
    LaterClock clock;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const tp::Bytes x = row.listsAll ? crl_of(3, {&alice_, &bob_, &carol_}, row.extensions)
                                         : crl_of(3, {&carol_}, row.extensions);
        ScopedVerifier v;
        g_later = 0;
        int ext = -1;
        ASSERT_EQ(SetVerify("alice", const_cast<unsigned char*>(two.data()), two.size(), 1, &ext), 0) << ext;
        g_later = 3700;
        EXPECT_EQ(SetVerify(nullptr, const_cast<unsigned char*>(x.data()), x.size(), 1, &ext),
                  row.ext ? PKIU_ERR_CRL : PKIU_OK);
        EXPECT_EQ(ext, row.ext);
        EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(carol_), row.ext ? 0 : CRTV_ERR_REVOKED);
        EXPECT_EQ(ChkVerify(), 1);
    }
}

// A refused CRL never enters the order of the CA's CRLs. With no CRL in force, the session
// takes the CA's delta CRL number 3 as a CRL read from the directory reaches the verifier:
// it is refused (287) and leaves no CRL in force; an hour later SetVerify takes the complete
// CRL number 2, and alice and bob are revoked (278). The same for the other CRLs that cover
// less or carry a critical extension the verifier does not process.
TEST_F(PkiUtilityTest, ARefusedCrlNeverEntersTheOrder) {
    const tp::Bytes two = crl_of(2, {&alice_, &bob_});
    const auto verify = [](const tp::UserCerts& u) { return cert_vrf->Verify(u.sig.data(), u.sig.size()); };
    const struct {
        const char* what;
        tp::Extension extension;
        int code;
    } rows[] = {
        {"a delta CRL of base 2", px::delta_crl_indicator(2), CRTV_ERR_CRL_SCOPE},
        {"CA certificates only", px::issuing_point({px::kOnlyCaCerts}), CRTV_ERR_CRL_SCOPE},
        {"a private extension marked critical", px::private_extension(true), CRTV_ERR_CRITICAL_EXTENSION},
    };
    LaterClock clock;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const tp::Bytes three = crl_of(3, {&carol_}, {row.extension});
        ScopedVerifier v;
        g_later = 0;
        int ext = -1;
        ASSERT_EQ(SetVerify("alice", nullptr, 0, 0, &ext), 0) << ext;
        TAUTH session;
        EXPECT_EQ(session.SetCRL(const_cast<unsigned char*>(three.data()), static_cast<long>(three.size())), row.code);
        EXPECT_EQ(cert_vrf->CheckCRL(), 0);
        g_later = 3700;
        EXPECT_EQ(SetVerify(nullptr, const_cast<unsigned char*>(two.data()), two.size(), 1, &ext), PKIU_OK) << ext;
        EXPECT_EQ(verify(alice_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(bob_), CRTV_ERR_REVOKED);
        EXPECT_EQ(verify(carol_), 0);
        EXPECT_EQ(ChkVerify(), 1);
    }
}

TEST_F(PkiUtilityTest, PoliciesReplaceTheVerifiersListsAndAreTraced) {
    ASSERT_EQ(SetVerify("alice", nullptr, 0, 0, nullptr), 0);
    const std::string unique = "1.2.398.3.3.2." + std::to_string(getpid());
    char* required[] = {const_cast<char*>(unique.c_str())};
    EXPECT_EQ(SetPolicies(0, required, 1), 0);
    EXPECT_EQ(cert_vrf->Verify(alice_.sig.data(), alice_.sig.size()), CRTV_ERR_POLICIES);
    EXPECT_EQ(SetPolicies(0, nullptr, 0), 0);
    EXPECT_EQ(cert_vrf->Verify(alice_.sig.data(), alice_.sig.size()), 0);
    char* forbidden[] = {const_cast<char*>(tp::kPolicyA)};
    EXPECT_EQ(SetPolicies(1, forbidden, 1), 0);
    EXPECT_EQ(cert_vrf->Verify(alice_.sig.data(), alice_.sig.size()), CRTV_ERR_POLICIES);
    EXPECT_EQ(SetPolicies(1, forbidden, 0), 0);
    EXPECT_EQ(cert_vrf->Verify(alice_.sig.data(), alice_.sig.size()), 0);

#if ZELTO_DEBUG_TRACE
    // The debug builds write trace lines; the policy text names this run.
    const std::string trace = read_file("/tmp/debugx/carch_debug.txt");
    EXPECT_NE(trace.find("SetPolicies:: policy[0]=" + unique), std::string::npos);
    char ptr[32];
    snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(cert_vrf));
    EXPECT_NE(trace.find(std::string("SetPolicies:: cert_vrf=") + ptr + " <<<"), std::string::npos);
#endif
}

TEST_F(PkiUtilityTest, CrlFromFileAndItsFailures) {
    const std::string path = dir_->path() + "/crl.der";
    write_file(path, crl_);
    tp::Bytes got;
    int ext = -1;
    ASSERT_EQ(fetch(PKIU_CRL_FROM_FILE, path, nullptr, &got, &ext), 0);
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(got, crl_);
    void* crl = nullptr;
    long len = 0;
    ASSERT_EQ(GetCRL(&crl, PKIU_CRL_FROM_FILE, path.c_str(), nullptr, &len, nullptr), 0);
    EXPECT_EQ(len, static_cast<long>(crl_.size()));
    FreeCRL(crl);
    FreeCRL(nullptr);

    EXPECT_EQ(fetch(PKIU_CRL_FROM_FILE, path + ".missing", nullptr, &got, &ext), PKIU_ERR_CRL_FETCH);
    EXPECT_EQ(ext, PKIU_ERR_FILE_STAT);
    // A folder opens but does not read.
    EXPECT_EQ(fetch(PKIU_CRL_FROM_FILE, dir_->path(), nullptr, &got, &ext), PKIU_ERR_CRL_FETCH);
    EXPECT_EQ(ext, PKIU_ERR_FILE_READ);
    // The caller's own file may be reached through a link.
    const std::string link = dir_->path() + "/crl.link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(fetch(PKIU_CRL_FROM_FILE, link, nullptr, &got, &ext), 0);
    EXPECT_EQ(got, crl_);
    // Nothing but a regular file reads as a CRL, and a FIFO nobody writes is not waited for:
    // both fail as a folder does. The FIFO's fetch runs in a child with a deadline.
    EXPECT_EQ(fetch(PKIU_CRL_FROM_FILE, "/dev/null", nullptr, &got, &ext), PKIU_ERR_CRL_FETCH);
    EXPECT_EQ(ext, PKIU_ERR_FILE_READ);
    const std::string fifo = dir_->path() + "/crl.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(in_child(
                  [&] {
                      int detail = -1;
                      const int rc = fetch(PKIU_CRL_FROM_FILE, fifo, nullptr, &got, &detail);
                      return std::to_string(rc) + "/" + std::to_string(detail);
                  },
                  20000),
              std::to_string(PKIU_ERR_CRL_FETCH) + "/" + std::to_string(PKIU_ERR_FILE_READ));
    EXPECT_EQ(fetch(2, path, nullptr, &got, &ext), PKIU_ERR_PARAMS);
    EXPECT_EQ(fetch(PKIU_CRL_FROM_FILE, "", nullptr, &got, &ext), PKIU_ERR_PARAMS);
    EXPECT_EQ(GetCRLEx(&crl, PKIU_CRL_FROM_FILE, nullptr, nullptr, nullptr, &len, &ext), PKIU_ERR_PARAMS);
}

TEST_F(PkiUtilityTest, CrlFromTheStoreDirectlyAndThroughASocksProxy) {
    const std::string entry = url_ + "/cn=crl,o=Zelto,c=KZ";
    tp::Bytes got;
    int ext = -1;
    ASSERT_EQ(fetch(PKIU_CRL_FROM_STORE, entry, nullptr, &got, &ext), 0);
    EXPECT_EQ(got, crl_);
    EXPECT_EQ(fetch(PKIU_CRL_FROM_STORE, url_ + "/cn=nothing,o=Zelto,c=KZ", "", &got, &ext), PKIU_ERR_CRL_FETCH);
    EXPECT_EQ(ext, CRTS_ERR_CRL_NOT_FOUND);

    if (find_program("microsocks").empty()) GTEST_SKIP() << "microsocks is not installed";
    const int port = free_loopback_port();
    std::string why;
    auto proxy = PeerProcess::start({"/bin/bash", peer_script("microsocks.sh"), std::to_string(port)}, "127.0.0.1",
                                    port, &why);
    ASSERT_NE(proxy, nullptr) << why;
    const std::string viaProxy = "socks5://127.0.0.1:" + std::to_string(port) + "/?loop=1";
    got.clear();
    ASSERT_EQ(fetch(PKIU_CRL_FROM_STORE, entry, viaProxy.c_str(), &got, &ext), 0) << ext;
    EXPECT_EQ(got, crl_);
    // The same fetch through a proxy that is gone fails: the proxy is really in the way.
    proxy.reset();
    EXPECT_EQ(fetch(PKIU_CRL_FROM_STORE, entry, viaProxy.c_str(), &got, &ext), PKIU_ERR_CRL_FETCH);
    EXPECT_NE(ext, 0);
}

// A proxy URL the store client cannot apply (a scheme it does not know) fails the fetch, 16
// with the client's 205, before any connection: the directory is never asked around it. The
// twin, an http proxy, carries the one connection of the fetch (loop=1: the loopback
// directory too).
TEST_F(PkiUtilityTest, ACrlFetchGoesThroughItsProxyOrFails) {
    const std::string entry = url_ + "/cn=crl,o=Zelto,c=KZ";
    struct Row {
        const char* scheme;
        int rc, ext;
    } const rows[] = {{"http", 0, 0}, {"socks", PKIU_ERR_CRL_FETCH, 205}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        TunnelProxy proxy(TunnelDialect::Http);
        const int before = slapd_->countLog("ACCEPT from");
        const std::string viaProxy = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(proxy.port()) + "/?loop=1";
        tp::Bytes got;
        int ext = -1;
        EXPECT_EQ(fetch(PKIU_CRL_FROM_STORE, entry, viaProxy.c_str(), &got, &ext), row.rc);
        EXPECT_EQ(ext, row.ext);
        if (row.rc == 0) {
            EXPECT_EQ(got, crl_);
            EXPECT_EQ(proxy.tunnels(), 1);
            EXPECT_EQ(slapd_->waitLog("ACCEPT from", before + 1), before + 1);
        } else {
            EXPECT_EQ(proxy.tunnels(), 0);
            EXPECT_EQ(slapd_->countLog("ACCEPT from"), before);
        }
    }
}

TEST_F(PkiUtilityTest, KeptCertificatesValidityRequestsAndStoring) {
    time_t from = 0, to = 0;
    int cspErr = -1;
    ASSERT_EQ(vGetCrtValidity("alice", 2, &from, &to, nullptr, &cspErr), 0);
    EXPECT_EQ(cspErr, 0);
    // Minted an hour ago for a year; local-time reading moves both by at most a day.
    const time_t now = time(nullptr);
    EXPECT_LT(std::labs(static_cast<long>(from - (now - 3600))), 86400L);
    EXPECT_LT(std::labs(static_cast<long>(to - (now + 365L * 86400))), 86400L);
    ASSERT_EQ(vGetCrtValidity("alice", 1, &from, nullptr, nullptr, &cspErr), 0);
    EXPECT_EQ(vGetCrtValidity("alice", 3, &from, &to, nullptr, &cspErr), PKIU_ERR_KEY_TYPE);
    EXPECT_EQ(cspErr, 0);
    EXPECT_EQ(vGetCrtValidity("nobody", 2, &from, &to, nullptr, &cspErr), 156);
    EXPECT_NE(cspErr, 0);

    // A request for a new signature key, signed by alice's key: openssl reads it.
    Text req(8192);
    unsigned int reqLen = static_cast<unsigned int>(req.size());
    ASSERT_EQ(vGetCrtRequest("alice", 2, nullptr, req.data(), &reqLen, &cspErr), 0);
    ASSERT_GT(reqLen, 0u);
    const std::string shown = openssl_text(dir_->path(), tp::Bytes(req.begin(), req.begin() + reqLen),
                                           "req -inform DER -noout -subject");
    EXPECT_NE(shown.find("CN = alice"), std::string::npos) << shown;
    EXPECT_EQ(vGetCrtRequest("alice", 0, nullptr, req.data(), &reqLen, &cspErr), PKIU_ERR_KEY_TYPE);
    unsigned int small = 16;
    EXPECT_NE(vGetCrtRequest("alice", 1, nullptr, req.data(), &small, &cspErr), 0);

    EXPECT_EQ(vSetCrtToCont("bob", bob_.exch.data(), 0, &cspErr), PKIU_ERR_PARAMS);
    EXPECT_EQ(vSetCrtToCont("bob", nullptr, 10, &cspErr), PKIU_ERR_PARAMS);
    // bob's signature certificate fits no exchange key: it goes to the signature key.
    EXPECT_EQ(vSetCrtToCont("bob", bob_.sig.data(), static_cast<int>(bob_.sig.size()), &cspErr), 0);
    // alice's certificate fits neither of bob's keys: the provider's refusal and its error.
    EXPECT_EQ(vSetCrtToCont("bob", alice_.sig.data(), static_cast<int>(alice_.sig.size()), &cspErr), 169);
    EXPECT_NE(cspErr, 0);
    // carol's signature key keeps only its serial until a certificate is stored with it.
    EXPECT_NE(vGetCrtValidity("carol", 2, &from, &to, nullptr, &cspErr), 0);
    ASSERT_EQ(vSetCrtToCont("carol", carol_.sig.data(), static_cast<int>(carol_.sig.size()), &cspErr), 0);
    EXPECT_EQ(vGetCrtValidity("carol", 2, &from, &to, nullptr, &cspErr), 0);
    ASSERT_EQ(kesra_cont("serial-only carol 1"), 0);
}

// The test-PKI tool's two parties with key OIDs of their own: the containers show them, and
// a verifier set up from a party's container and the tool's CRL is ready.
TEST_F(PkiUtilityTest, TestPkiToolMakesPartiesWithTheirKeyOids) {
    const std::string out = dir_->path() + "/parties";
    const std::string bin = std::string(ZELTO_BINARY_DIR) + "/tests";
    const std::string cmd = bin + "/testpki/zelto-testpki --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice "
                                  "--party bob,1.2.398.3.10.1.1.1.1,1.3.6.1.4.1.6801.1.8.2 '" + out + "' > '" + out +
                            ".txt'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const std::string lines = read_file(out + ".txt");
    EXPECT_NE(lines.find("alice CN=alice;O=Zelto Test;C=KZ sig="), std::string::npos) << lines;
    EXPECT_NE(lines.find(" 1.3.6.1.4.1.6801.1.8.2\n"), std::string::npos) << lines;
    const std::string list = bin + "/provider/kesra-cont --root '" + out + "/containers' list bob > '" + out + ".lst'";
    ASSERT_EQ(system(list.c_str()), 0);
    const std::string shown = read_file(out + ".lst");
    EXPECT_NE(shown.find("alg=a045 flag=0 status=1 cert=yes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("keyOid=1.3.6.1.4.1.6801.1.8.2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("keyOid=1.2.398.3.10.1.1.1.1"), std::string::npos) << shown;

    const std::string crlText = read_file(out + "/crl.der");
    tp::Bytes crl(crlText.begin(), crlText.end());
    standinHook<standin_set_root_fn>("standin_set_root")((out + "/containers").c_str());
    int ext = -1;
    EXPECT_EQ(SetVerify("alice", crl.data(), crl.size(), 1, &ext), 0) << ext;
    EXPECT_EQ(ChkVerify(), 1);
    const std::string exchText = read_file(out + "/alice-exch.der");
    EXPECT_EQ(cert_vrf->Verify(reinterpret_cast<const unsigned char*>(exchText.data()), exchText.size()), 0);
}

// Signed attributes {contentType, SCEP transaction id} over a dummy signature of alice.
tp::Bytes message_with_transaction_id(const tp::Bytes& cert, const std::string& id) {
    TPkcsAttributes attrs;
    const auto* data = reinterpret_cast<const unsigned char*>(CMSS_OID_DATA);
    EXPECT_EQ(attrs.SetAttribute(PKA_OID_CONTENT_TYPE, 0, data, static_cast<long>(strlen(CMSS_OID_DATA)), true), 0);
    EXPECT_EQ(attrs.SetAttribute(PKIU_OID_TRANSACTION_ID, 0, reinterpret_cast<const unsigned char*>(id.data()),
                                 static_cast<long>(id.size()), false), 0);
    tp::Bytes set(static_cast<size_t>(attrs.GetAttributesFullASNSize()));
    EXPECT_EQ(attrs.GetAttributesFullASN(set.data()), 0);
    TCMS cms;
    EXPECT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), 0);
    EXPECT_EQ(cms.AddPlainContent(CMSS_OID_DATA, nullptr, 0), 0);
    tp::Bytes sig(64, 0x5A);
    EXPECT_EQ(cms.AddSignature(0, cert.data(), static_cast<long>(cert.size()), CMSS_OID_DIGEST, set.data(),
                               static_cast<long>(set.size()), CMSS_OID_SIGNATURE, sig.data(), 64, nullptr, 0),
              0);
    tp::Bytes der(static_cast<size_t>(cms.GetCMSSize()));
    EXPECT_EQ(cms.GetCMSFull(der.data()), 0);
    return der;
}

TEST_F(PkiUtilityTest, SignedAttributesOfTheFirstSigner) {
    tp::Bytes der = message_with_transaction_id(alice_.sig, "TX-4711");
    Text out(der.size() + 1, 0xEE);
    long outLen = 0;
    ASSERT_EQ(vGetCmsAttribute(der.data(), static_cast<unsigned>(der.size()), PKIU_OID_TRANSACTION_ID, out.data(),
                               &outLen),
              0);
    EXPECT_EQ(outLen, 7);
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "TX-4711");
    out.assign(out.size(), 0xEE);
    ASSERT_EQ(vGetRequestTransID(der.data(), static_cast<unsigned>(der.size()), out.data()), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out.data()), "TX-4711");
    out.assign(out.size(), 0xEE);
    EXPECT_EQ(vGetCmsAttribute(der.data(), static_cast<unsigned>(der.size()), "1.2.840.113549.1.9.5", out.data(),
                               &outLen),
              PKIU_ERR_ATTR_ABSENT);
    EXPECT_EQ(out[0], 0);

    // A detached message of the CMS message API: its signingTime, a GeneralizedTime.
    CMS_MESSAGE_PARAMS p{};
    p.size = CMS_MESSAGE_PARAMS_SIZE;
    p.container = const_cast<char*>("alice");
    Text data = {'d'};
    unsigned char* part = data.data();
    int size = 1;
    unsigned char* cms = nullptr;
    unsigned int cmsLen = 0;
    ASSERT_EQ(CMSMessageSign(&p, 1, &part, &size, &cms, &cmsLen), 0);
    Text time(cmsLen + 1);
    EXPECT_EQ(vGetCmsAttribute(cms, cmsLen, "1.2.840.113549.1.9.5", time.data(), &outLen), 0);
    EXPECT_EQ(outLen, 15);
    EXPECT_EQ(time[14], 'Z');
    CMSMessageFreeRes(cms);

    // Errors: arguments, a message that does not parse, one whose signer has no signed
    // attributes (openssl's -noattr), one that is not signed.
    EXPECT_EQ(vGetCmsAttribute(nullptr, 5, "1.2", out.data(), &outLen), PKIU_ERR_PARAMS);
    EXPECT_EQ(vGetCmsAttribute(der.data(), 0, "1.2", out.data(), &outLen), PKIU_ERR_PARAMS);
    EXPECT_EQ(vGetCmsAttribute(der.data(), static_cast<unsigned>(der.size()), "1.2", nullptr, &outLen),
              PKIU_ERR_PARAMS);
    unsigned char junk[] = {0x30, 0x03, 0x06, 0x01, 0x00};
    EXPECT_EQ(vGetCmsAttribute(junk, sizeof junk, "1.2", out.data(), &outLen), PKIU_ERR_PARAMS);
    const std::string d = dir_->path();
    const std::string make =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=x -days 1 "
        ">/dev/null 2>&1 && echo data > in.txt && openssl cms -sign -noattr -binary -in in.txt -signer c.pem "
        "-inkey k.pem -outform DER -out noattr.der && openssl cms -data_create -in in.txt -outform DER -out data.der";
    ASSERT_EQ(system(make.c_str()), 0);
    for (auto [file, want] : {std::pair{"noattr.der", PKIU_ERR_NO_ATTRS}, {"data.der", PKIU_ERR_NO_ATTRS}}) {
        SCOPED_TRACE(file);
        const std::string bytes = read_file(d + "/" + file);
        ASSERT_FALSE(bytes.empty());
        Text in(bytes.begin(), bytes.end());
        Text o(in.size() + 1);
        EXPECT_EQ(vGetCmsAttribute(in.data(), static_cast<unsigned>(in.size()), "1.2.840.113549.1.9.5", o.data(),
                                   &outLen),
                  want);
    }
    // openssl's own signed attributes: signingTime as UTCTime.
    const std::string withAttrs = "cd '" + d + "' && openssl cms -sign -binary -in in.txt -signer c.pem -inkey k.pem "
                                               "-outform DER -out signed.der";
    ASSERT_EQ(system(withAttrs.c_str()), 0);
    const std::string bytes = read_file(d + "/signed.der");
    Text in(bytes.begin(), bytes.end());
    Text o(in.size() + 1);
    ASSERT_EQ(vGetCmsAttribute(in.data(), static_cast<unsigned>(in.size()), "1.2.840.113549.1.9.5", o.data(), &outLen),
              0);
    EXPECT_EQ(outLen, 13);
    EXPECT_EQ(o[12], 'Z');
}

}  // namespace
}  // namespace zelto::test
