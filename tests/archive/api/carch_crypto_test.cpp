// The archive API with the stand-in provider, the test PKI and a private slapd as the
// certificate store: enveloped and signed archives for several recipients, the envelope and
// signer reports, co-signing, tampering, wrong keys and failed closes. Certificates fetched
// from the directory enter the host-wide certificate cache, so every case that reaches the
// store runs in an IPC namespace of its own (and leaves other suites' lookups alone).
#include "carch_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/api/carch_store_fixture.h"
#include "cert_cache.h"
#include "dn_norm.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "support/env/in_child.h"
#include "support/env/ipc_isolation.h"
#include "support/env/syscall_faults.h"
#include "support/peers/tunnel_proxy.h"
#include "support/pki/der_build.h"

namespace zelto::test {
namespace {

TEST_F(CArchCryptoTest, EnvelopedSignedArchiveForTwoRecipients) {
    ZELTO_ISOLATED_IPC([&] {
        write(3, {kBobLdap, kCarolLdap});
        for (auto [container, dn] : {std::pair{"bob", kBob}, {"carol", kCarol}}) {
            SCOPED_TRACE(container);
            void* h = open(container, dn);
            ASSERT_NE(h, nullptr);
            char* author = nullptr;
            char** names = nullptr;
            int n = 0;
            ASSERT_EQ(CArchGetEnvelopInfo(h, &author, &names, &n), 0);
            EXPECT_EQ(compare_dn(author, kAlice), 0);
            ASSERT_EQ(n, 2);
            EXPECT_EQ(compare_dn(names[0], kBob), 0);
            EXPECT_EQ(compare_dn(names[1], kCarol), 0);
            EXPECT_EQ(names[2], nullptr);
            unsigned char sn[CARCH_SERIAL_MAX];
            int snLen = 0;
            ASSERT_EQ(CArchGetEnvelopSN(h, 1, sn, &snLen), 0);
            EXPECT_TRUE(tp::Bytes(sn, sn + snLen) == cert_fields(carol_.exch).serial);
            EXPECT_EQ(CArchGetEnvelopSN(h, 2, sn, &snLen), 2);
            EXPECT_EQ(CArchGetEnvelopSN(h, -1, sn, &snLen), 2);

            expectEntries(h);
            expectEntries(h);  // the imported session key serves again
            const auto s = signers(h);
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].verified, 1);
            EXPECT_EQ(compare_dn(s[0].sender, kAlice), 0);
            EXPECT_GT(std::strlen(s[0].digestAlg), 0u);
            EXPECT_EQ(CArchClose(h), 0);
        }
    });
}

// The same road from a C99 program (tests/archive/api/carch_c_client.c).
TEST_F(CArchCryptoTest, CClientWritesAndReadsAnArchiveForTwoRecipients) {
    ZELTO_ISOLATED_IPC([&] {
        const std::string program = std::string(ZELTO_BINARY_DIR) + "/tests/zelto_carch_c_client";
        const std::string provider = standinPath(), port = std::to_string(port_);
        std::vector<const char*> args = {program.c_str(), provider.c_str(), root().c_str(), "127.0.0.1", port.c_str(),
                                         arch_.c_str(), kAlice, kBob, kBobLdap, kCarol, kCarolLdap, nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execv(program.c_str(), const_cast<char* const*>(args.data()));
            _exit(127);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(pathExists(arch_));
    });
}

TEST_F(CArchCryptoTest, OwnDnMissingAmongRecipientsGives44) {
    ZELTO_ISOLATED_IPC([&] {
        write(1, {kBobLdap});
        void* h = open("eve", kEve);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(extractAt(h, 0), 12);
        EXPECT_EQ(CArchLastError(h), 44);
        CArchClose(h);
        // Without a provider session extraction cannot start.
        h = open("bob", kBob, false);
        EXPECT_EQ(extractAt(h, 0), 13);
        CArchClose(h);
    });
}

TEST_F(CArchCryptoTest, ChangedDataByteFailsTheHashAndTheEntry) {
    ZELTO_ISOLATED_IPC([&] {
        write(3, {kBobLdap});
        Bytes file = readFile(arch_);
        const size_t at = storedOffset(file, 1);
        ASSERT_GT(at, 0u);
        file[at + 10] ^= 0x01;
        writeFile(arch_, file);
        void* h = open("bob", kBob);
        ASSERT_NE(h, nullptr);
        signers(h, 11);
        EXPECT_EQ(extractAt(h, 1), 10);
        EXPECT_EQ(CArchLastError(h), 234);
        EXPECT_EQ(CArchAddSign(h), 11);
        CArchClose(h);
    });
}

TEST_F(CArchCryptoTest, SignatureByAnotherKeyReadsAsNotVerified) {
    // The directory holds a certificate of alice's serial and subject for another key.
    tp::UserSpec spec = spec_for("alice");
    spec.serial = alice_.sigSerial;
    tp::Bytes other;
    ASSERT_EQ(pki_->MintCertificate(spec, &other), 0) << pki_->lastError();
    startStore(other);
    ZELTO_ISOLATED_IPC([&] {
        write(2, {});
        void* h = open("bob", kBob);
        ASSERT_NE(h, nullptr);
        const auto s = signers(h);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].verified, 0);
        CArchClose(h);
    });
}

TEST_F(CArchCryptoTest, CorruptedSignatureEntryRefusesTheOpen) {
    ZELTO_ISOLATED_IPC([&] {
        write(2, {});
        Bytes file = readFile(arch_);
        MAINHEADER m;
        arch_main_decode(file.data(), &m);
        ASSERT_GT(m.signLen, 20u);
        file[file.size() - m.signLen / 2] ^= 0x40;
        writeFile(arch_, file);
        void* h = nullptr;
        int type = 0;
        EXPECT_EQ(CArchOpen(&h, &type, const_cast<char*>(arch_.c_str())), 8);
        EXPECT_EQ(CArchLastError(nullptr), 238);
    });
}

TEST_F(CArchCryptoTest, SignerListWithoutSessionAndCoSigning) {
    ZELTO_ISOLATED_IPC([&] {
        write(2, {}, 1);
        void* h = open("bob", kBob, false);
        ASSERT_NE(h, nullptr);
        signers(h, 12);  // no provider session: told apart from a failed signing (detail 0)
        EXPECT_EQ(CArchLastError(h), 153);
        SignData* sd = nullptr;
        int n = 0;
        ASSERT_EQ(CArchGetSignInfoEx(h, &sd, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(sd[0].verified, 1);
        // Included certificates were trusted for that listing only: the handle's setting holds.
        EXPECT_FALSE(static_cast<ARCH_STRUCT*>(h)->tsigned->packet->includeCert);
        EXPECT_EQ(CArchAddSign(h), 13);
        // The signer's certificate included in the signature.
        unsigned char cert[CARCH_CERT_MAX];
        long certLen = 0;
        char subject[CARCH_DN_MAX + 1], issuer[CARCH_DN_MAX + 1], oid[CARCH_OID_MAX];
        unsigned char serial[CARCH_SERIAL_MAX];
        long serialLen = 0;
        time_t nb = 0, na = 0;
        ASSERT_EQ(CArchGetCert(h, 3, kAlice, cert, &certLen, subject, issuer, &nb, &na, serial, &serialLen, oid), 0);
        EXPECT_TRUE(tp::Bytes(cert, cert + certLen) == alice_.sig);
        EXPECT_EQ(compare_dn(subject, kAlice), 0);
        EXPECT_STREQ(oid, tp::kSystemSignKeyOid);
        EXPECT_LT(nb, na);
        EXPECT_TRUE(tp::Bytes(serial, serial + serialLen) == cert_fields(alice_.sig).serial);
        // A certificate the caller gives.
        certLen = len_of(carol_.sig);
        ASSERT_EQ(CArchGetCert(h, 7, nullptr, carol_.sig.data(), &certLen, subject, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(compare_dn(subject, kCarol), 0);
        EXPECT_EQ(CArchClose(h), 0);

        // A co-signature whose bytes cannot be flushed is no success (the code of a failed
        // write, 123, as the detail). What the child wrote reached the page cache: the
        // archive as it was comes back for the twin below.
        struct stat file {};
        ASSERT_EQ(::stat(arch_.c_str(), &file), 0);
        const std::string kept = arch_ + ".kept";
        ASSERT_TRUE(std::filesystem::copy_file(arch_, kept));
        EXPECT_EQ(in_child([&] {
                      zelto::test::faults::fail_file_flush(file.st_dev, EIO);
                      void* c = open("carol", kCarol);
                      CArchSetParam(c, 15, alice_.sig.data(), static_cast<int>(alice_.sig.size()), 0);
                      const int rc = CArchAddSign(c);
                      return std::to_string(rc) + "/" + std::to_string(CArchLastError(c));
                  }),
                  "12/123");
        ASSERT_EQ(std::rename(kept.c_str(), arch_.c_str()), 0);

        // Carol co-signs; a new handle sees both signers verified.
        h = open("carol", kCarol);
        EXPECT_EQ(CArchSetParam(h, 15, alice_.sig.data(), static_cast<int>(alice_.sig.size()), 0), 0);
        ASSERT_EQ(CArchAddSign(h), 0) << CArchLastError(h);
        EXPECT_EQ(CArchClose(h), 0);
        h = open("bob", kBob);
        const auto s = signers(h);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].verified, 1);
        EXPECT_EQ(s[1].verified, 1);
        EXPECT_EQ(compare_dn(s[1].sender, kCarol), 0);
        CArchClose(h);
    });
}

TEST_F(CArchCryptoTest, RecipientsOneByOne) {
    ZELTO_ISOLATED_IPC([&] {
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        useStores(h);
        ASSERT_EQ(CArchInitCrypt(h, const_cast<char*>("alice"), kAlice), 0);
        EXPECT_EQ(CArchEndRecipient(h), 2);  // none added
        ASSERT_EQ(CArchAddRecipient(h, const_cast<char*>(kBobLdap)), 0) << CArchLastError(h);
        ASSERT_EQ(CArchAddRecipient(h, const_cast<char*>(kCarolLdap)), 0) << CArchLastError(h);
        EXPECT_EQ(CArchAddRecipient(h, const_cast<char*>(kEveLdap)), 14);  // eve is not in the directory
        EXPECT_EQ(CArchAddRecipient(h, nullptr), 0);                  // starts again
        EXPECT_EQ(CArchEndRecipient(h), 2);
        ASSERT_EQ(CArchAddRecipient(h, const_cast<char*>(kCarolLdap)), 0);
        ASSERT_EQ(CArchEndRecipient(h), 0) << CArchLastError(h);
        EXPECT_EQ(CArchEndRecipient(h), 2);  // already built
        ArchListItem it{};
        it.kind = 1;
        it.name = const_cast<char*>(names_[0]);
        it.size = static_cast<uint32_t>(data_[0].size());
        it.mode = 0100600;
        ASSERT_EQ(CArchAddMemFile(h, &it, data_[0].data()), 0);
        ASSERT_EQ(CArchClose(h), 0);
        data_.resize(1);
        h = open("carol", kCarol);
        expectEntries(h);
        CArchClose(h);
    });
}

// A recipient named by a CN, with another party's certificate planted in the certificate
// cache under that CN (any process of the cache's group may write it): the archive is
// encrypted for the recipient the directory holds, never for the planted party.
TEST_F(CArchCryptoTest, ACacheRecordPlantedUnderARecipientsCnDoesNotChooseTheRecipient) {
    tp::UserCerts dave;
    ASSERT_EQ(pki_->MintUser(spec_for("dave.k"), &dave), 0) << pki_->lastError();
    startStore(alice_.sig, {{"cn=dave.k,o=Zelto,c=KZ",
                             {{"cn", text_value("dave.k")}, {"userCertificate;binary", dave.exch}}}});
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        TCRTSIMPLE carol;
        tp::Bytes planted = carol_.exch;
        ASSERT_EQ(carol.load_Certificate(planted.data(), len_of(planted)), 0);
        ASSERT_EQ(AddCertNode(carol.serial, static_cast<int>(carol.serialLen),
                              const_cast<char*>("CN=dave.k;O=Zelto;C=KZ"), carol.keyOid, carol.pubKey,
                              static_cast<int>(carol.pubKeyLen), planted.data(), static_cast<int>(planted.size()),
                              static_cast<unsigned long>(carol.notBefore)),
                  0);
        write(1, {"dave.k"});
        void* h = open("dave.k", "C=KZ;O=Zelto;CN=dave.k");
        ASSERT_NE(h, nullptr);
        char* author = nullptr;
        char** names = nullptr;
        int n = 0;
        ASSERT_EQ(CArchGetEnvelopInfo(h, &author, &names, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(compare_dn(names[0], "C=KZ;O=Zelto;CN=dave.k"), 0) << names[0];
        expectEntries(h);
        EXPECT_EQ(CArchClose(h), 0);
    });
}

TEST_F(CArchCryptoTest, CallerCertificatesAreVerifiedBeforeTheCache) {
    ZELTO_ISOLATED_IPC([&] {
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        tp::UserSpec spec = spec_for("eve");
        spec.notBeforeOffset = -7200;
        spec.notAfterOffset = -3600;  // expired
        tp::Bytes expired;
        ASSERT_EQ(pki_->MintCertificate(spec, &expired), 0);
        EXPECT_EQ(CArchAddCertificate(h, expired.data(), len_of(expired)), 19);
        EXPECT_EQ(CArchLastError(h), 273);  // the verifier's code is the detail
        EXPECT_EQ(CArchAddCertificate(h, bob_.exch.data(), len_of(bob_.exch)), 0);
        {
            // Without a CA nothing is vouched for: refused for want of one.
            ScopedVerifier noCa;
            EXPECT_EQ(CArchAddCertificate(h, bob_.exch.data(), len_of(bob_.exch)), 19);
            EXPECT_EQ(CArchLastError(h), 285);
        }
        CArchClose(h);
    });
}

// A certificate whose key OID the cache keeps needs a cache to keep it: in a process that
// never made one (no InitCertCache) and finds none, it is refused with the cache's own code
// as the detail (1, no semaphore set), and taken once the cache exists.
TEST_F(CArchCryptoTest, AKeptCertificateWithoutACacheIsRefusedWithTheCachesCode) {
    tp::UserSpec spec = spec_for("frank");
    spec.exchKeyOid = std::string(CRTS_CACHE_OID_GIVEN) + ".1";
    tp::UserCerts frank;
    ASSERT_EQ(pki_->MintUser(spec, &frank), 0) << pki_->lastError();
    ZELTO_ISOLATED_IPC([&] {
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        EXPECT_EQ(CArchAddCertificate(h, frank.exch.data(), len_of(frank.exch)), 19);
        EXPECT_EQ(CArchLastError(h), CERT_CACHE_NO_SEMAPHORE);
        ASSERT_EQ(InitCertCache(), 0);
        EXPECT_EQ(CArchAddCertificate(h, frank.exch.data(), len_of(frank.exch)), 0);
        CArchClose(h);
        DelCertCache();
    });
}

TEST_F(CArchCryptoTest, CloseThatCannotCompleteTheFileRemovesIt) {
    // The file-size limit holds for the child only.
    ZELTO_ISOLATED_IPC([&] {
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        useStores(h);
        ASSERT_EQ(CArchInitCrypt(h, const_cast<char*>("alice"), kAlice), 0);
        char* dns[] = {const_cast<char*>(kBobLdap)};
        ASSERT_EQ(CArchSetRecipients(h, dns, 1), 0);
        // The file may not grow any more: the envelope entry cannot be written at close.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{static_cast<rlim_t>(readFile(arch_).size()), RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        EXPECT_EQ(CArchClose(h), 4);
        EXPECT_NE(CArchLastError(nullptr), 0);
        EXPECT_FALSE(pathExists(arch_));
    });
}

// A provider that states more octets than it wrote for the certificate or the serial kept
// with the signature key: neither is read past its buffer. A certificate stated too long
// leaves the store's certificate for the key's serial; a serial stated too long names no
// signer.
TEST_F(CArchCryptoTest, MisstatedLengthsOfTheOwnCertificateAndSerial) {
    const auto misstate = standinHook<standin_misstate_length_fn>("standin_misstate_length");
    ASSERT_NE(misstate, nullptr);
    // Alice signs with her DN as the directory names her, so that the store can serve.
    const char* const aliceLdap = "CN=alice,O=Zelto,C=KZ";
    ZELTO_ISOLATED_IPC([&] {
        misstate(KCSP_KP_CERTIFICATE, CARCH_CERT_MAX + 1000);
        write(2, {}, 0, aliceLdap);
        void* h = open("bob", kBob);
        const auto s = signers(h);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].verified, 1);
        EXPECT_EQ(compare_dn(s[0].sender, kAlice), 0);
        CArchClose(h);

        misstate(KCSP_KP_SERIAL, 100);
        write(2, {}, 0, aliceLdap, 12);
        misstate(KCSP_KP_SERIAL, -1);
        write(2, {}, 0, aliceLdap);
        h = open("carol", kCarol);
        misstate(KCSP_KP_SERIAL, 100);
        EXPECT_EQ(CArchAddSign(h), 12);
        EXPECT_EQ(CArchLastError(h), 168);
        CArchClose(h);
    });
}

TEST_F(CArchCryptoTest, TraceHoldsNoStorePassword) {
#if !ZELTO_DEBUG_TRACE
    GTEST_SKIP() << "trace lines exist in the debug builds only";
#endif
    void* h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 3, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
    ASSERT_EQ(CArchSetStore(h, const_cast<char*>("ldap://reader:Secr3tStorePw@127.0.0.1:1"), 0, 60), 0);
    char proxy[] = "http://user:Pr0xyPassw0rd@127.0.0.1:3128";
    ASSERT_EQ(CArchSetParam(h, 2, proxy, 0, 0), 0);
    CArchClose(h);
    std::ifstream f("/tmp/debugx/carch_debug.txt", std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(trace.find("CArchSetStore: hArch="), std::string::npos);
    EXPECT_NE(trace.find("CP_STORE_PROXY"), std::string::npos);
    EXPECT_EQ(trace.find("Secr3tStorePw"), std::string::npos);
    EXPECT_EQ(trace.find("Pr0xyPassw0rd"), std::string::npos);
}

// A store proxy the handle's stores cannot apply (a scheme they do not know) fails
// CArchSetParam (2, detail 205), and the stores then make no connection: the recipient's
// fetch fails (14, detail 2) with nothing sent to the directory. The twin, an http proxy,
// carries the fetch (loop=1: the loopback directory too). The refused row runs first, before
// the twin's fetch could put bob's certificate into the cache.
TEST_F(CArchCryptoTest, AStoreProxyCarriesTheRecipientsFetchOrFailsItsCall) {
    struct Row {
        const char* scheme;
        int setRc, detail, recipientsRc;
    } const rows[] = {{"socks", CARCH_ERR_PARAMS, 205, CARCH_ERR_STORE}, {"http", 0, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        TunnelProxy proxy(TunnelDialect::Http);
        const int before = slapd_->countLog("ACCEPT from");
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        useStores(h);
        std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(proxy.port()) + "/?loop=1";
        EXPECT_EQ(CArchSetParam(h, CARCH_PARAM_STORE_PROXY, &url[0], 0, 0), row.setRc);
        EXPECT_EQ(CArchLastError(h), row.detail);
        ASSERT_EQ(CArchInitCrypt(h, const_cast<char*>("alice"), kAlice), 0);
        char* dns[] = {const_cast<char*>(kBobLdap)};
        EXPECT_EQ(CArchSetRecipients(h, dns, 1), row.recipientsRc);
        if (row.recipientsRc) {
            EXPECT_EQ(CArchLastError(h), CRTS_ERR_CONNECT);
        }
        EXPECT_EQ(proxy.tunnels(), row.setRc ? 0 : 1);
        (void)CArchClose(h);
        if (row.setRc) {
            EXPECT_EQ(slapd_->countLog("ACCEPT from"), before);
        } else {
            EXPECT_EQ(slapd_->waitLog("ACCEPT from", before + 1), before + 1);
        }
        std::remove(arch_.c_str());
    }
}

// alice's signature key certified by the CA under a CN whose value spells bob's DN: with
// "+CN=bob" after another name, or as bob's whole DN under another organisation.
class CArchSpelledSubjectTest : public CArchCryptoTest {
protected:
    virtual const char* organisation() const { return "Zelto"; }
    virtual const char* commonName() const { return "mallory+CN=bob"; }
    tp::UserSpec spec_for(const char* container) override {
        tp::UserSpec spec = CArchCryptoTest::spec_for(container);
        if (std::string(container) == "alice")
            spec.subjectName = tlv(0x30, cat({tlv(0x31, name_attr(6, 0x13, text("KZ"))),
                                              tlv(0x31, name_attr(10, 0x13, text(organisation()))),
                                              tlv(0x31, name_attr(3, 0x0C, text(commonName())))}));
        return spec;
    }
    // The archive's signature requires the signer's own certificate to be of the DN given:
    // the close as bob fails, its last error the sender check's 68; as itself it signs.
    void expectOnlyItsOwnDn(const char* own) {
        ZELTO_ISOLATED_IPC([&] {
            for (const char* dn : {kBob, kBobLdap}) {
                SCOPED_TRACE(dn);
                write(2, {}, 0, dn, 12);
                EXPECT_EQ(CArchLastError(nullptr), 68);
            }
            write(2, {}, 0, own);
        });
    }
};

class CArchBobUnderEvilTest : public CArchSpelledSubjectTest {
protected:
    const char* organisation() const override { return "Evil"; }
    const char* commonName() const override { return "bob;O=Zelto;C=KZ"; }
};

TEST_F(CArchSpelledSubjectTest, DoesNotSignAsTheDnItsValueSpells) {
    expectOnlyItsOwnDn("CN=mallory\\+CN\\=bob,O=Zelto,C=KZ");
}

TEST_F(CArchBobUnderEvilTest, DoesNotSignAsTheDnItsValueSpells) {
    expectOnlyItsOwnDn("CN=bob\\;O\\=Zelto\\;C\\=KZ,O=Evil,C=KZ");
}

}  // namespace
}  // namespace zelto::test
