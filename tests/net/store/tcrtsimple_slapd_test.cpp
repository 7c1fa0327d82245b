// The certificate store client against a private slapd holding test-PKI certificates
// (userCertificate;binary, serialNumber with the serial octets, the CA on the root entry, a
// CRL entry with keyOID values). Cases that touch the cache run in a child with an IPC
// namespace of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "crt_verify.h"
#include "fvnodes.h"
#include "support/pki/cert_store_ldif.h"
#include "support/pki/der_build.h"
#include "support/env/ipc_isolation.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "tcertificate.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"
#include "tldapclient.h"

namespace tp = zelto::testpki;
using zelto::test::StoreEntry;
using zelto::test::text_value;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr long kDay = 86400;
constexpr const char* kExchOid = tp::kSystemExchKeyOid;

Bytes serial_of(const Bytes& cert) { return zelto::test::cert_serial(cert); }

class StoreSlapdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zelto::test::ScratchDir;
        tp::TestPki pki(dir_->path());
        ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca_), 0) << pki.lastError();
        // Certificates fetched by DN name the entry they are stored under (o=Zelto,c=KZ).
        struct Spec {
            Bytes* out;
            const char* cn;
            long notBefore, notAfter;
            const char* keyOid;
            const char* org;
        } const specs[] = {
            {&cnOld_, "sidorov", -3 * kDay, 365 * kDay, tp::kSystemSignKeyOid, "Zelto Test"},
            {&cnNew_, "sidorov", -3600, 365 * kDay, tp::kSystemSignKeyOid, "Zelto Test"},
            {&oidNew_, "kuzmin", -3600, 365 * kDay, kExchOid, "Zelto"},
            {&oidExpired_, "kuzmin", -10 * kDay, -kDay, kExchOid, "Zelto"},
            {&expiredOnly_, "orlov", -10 * kDay, -kDay, kExchOid, "Zelto"},
        };
        for (const Spec& sp : specs) {
            tp::UserSpec u;
            u.cn = u.container = sp.cn;
            u.org = sp.org;
            u.notBeforeOffset = sp.notBefore;
            u.notAfterOffset = sp.notAfter;
            u.signKeyOid = sp.keyOid;
            ASSERT_EQ(pki.MintCertificate(u, sp.out), 0) << pki.lastError();
        }
        // Subjects C=KZ, O=Zelto and CN=Ivan+SERIALNUMBER=IIN1, a UTF8String CN "Иван", a
        // BMPString CN "Мария", a UTF8String CN "José" (no Cyrillic code page holds "é").
        using zelto::test::cat;
        using zelto::test::text;
        using zelto::test::tlv;
        const auto attr = zelto::test::name_attr;
        const struct {
            Bytes* out;
            Bytes leaf;
        } named[] = {
            {&multiValued_, tlv(0x31, cat({attr(0x03, 0x13, text("Ivan")), attr(0x05, 0x13, text("IIN1"))}))},
            {&utf8Cn_, tlv(0x31, attr(0x03, 0x0C, text("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD")))},
            {&bmpCn_, tlv(0x31, attr(0x03, 0x1E, Bytes{0x04, 0x1C, 0x04, 0x30, 0x04, 0x40, 0x04, 0x38, 0x04, 0x4F}))},
            {&joseCn_, tlv(0x31, attr(0x03, 0x0C, text(kJoseUtf8)))},
        };
        for (const auto& n : named) {
            tp::UserSpec u;
            u.container = "named";
            u.notBeforeOffset = -3 * kDay;
            u.subjectName = tlv(0x30, cat({tlv(0x31, attr(0x06, 0x13, text("KZ"))),
                                           tlv(0x31, attr(0x0A, 0x13, text("Zelto"))), n.leaf}));
            ASSERT_EQ(pki.MintCertificate(u, n.out), 0) << pki.lastError();
        }
        auto certEntry = [](const std::string& rdn, const std::string& cn, const Bytes& cert) {
            return StoreEntry{"cn=" + rdn + ",o=Zelto,c=KZ",
                              {{"cn", text_value(rdn)},
                               {"cn", text_value(cn)},
                               {"serialNumber", serial_of(cert)},
                               {"userCertificate;binary", cert}}};
        };
        // Each person's entry holds all of their certificates; sidorov's are in two entries.
        std::vector<StoreEntry> entries = {
            certEntry("e1", "sidorov", cnNew_),
            certEntry("e2", "sidorov", cnOld_),
            {"cn=kuzmin,o=Zelto,c=KZ",
             {{"cn", text_value("kuzmin")}, {"userCertificate;binary", oidExpired_}, {"userCertificate;binary", oidNew_}}},
            {"cn=orlov,o=Zelto,c=KZ", {{"cn", text_value("orlov")}, {"userCertificate;binary", expiredOnly_}}},
            {"cn=crl-after,o=Zelto,c=KZ",
             {{"cn", text_value("crl-after")}, {"CRL", kCrlA}, {"CRL", kCrlB}, {"keyOID", text_value(kOid1)},
              {"keyOID", text_value(CRTS_CRL_KEY_OID)}}},
            {"cn=crl-before,o=Zelto,c=KZ",
             {{"cn", text_value("crl-before")}, {"keyOID", text_value(kOid1)}, {"keyOID", text_value(CRTS_CRL_KEY_OID)},
              {"CRL", kCrlA}, {"CRL", kCrlB}}},
        };
        for (int i = 0; i < 11; ++i) entries.push_back(certEntry("many" + std::to_string(i), "manyx", cnOld_));
        for (auto [cn, cert] : {std::pair{kIvan, &multiValued_},
                                {kIvanUtf8, &utf8Cn_},
                                {kMariaUtf8, &bmpCn_},
                                {kJoseUtf8, &joseCn_}})
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", text_value(cn)}, {"userCertificate;binary", *cert}}});
        ASSERT_TRUE(zelto::test::write_cert_store(dir_->path(), entries, ca_));
        slapd_ = new zelto::test::SlapdPeer(dir_->path());
        ASSERT_TRUE(slapd_->ok());
        url_ = "ldap://127.0.0.1:" + std::to_string(slapd_->ldapPort());
    }
    static void TearDownTestSuite() {
        delete slapd_;
        delete dir_;
    }

    static std::unique_ptr<TCRTSIMPLE> client() {
        std::unique_ptr<TCRTSIMPLE> s(new TCRTSIMPLE);
        s->SetStoreURL(&url_[0]);
        s->SetTimeOut(5);
        return s;
    }

    // Fetches cert by its serial over the whole store.
    static void fetchBySerial(TCRTSIMPLE& s, const Bytes& cert) {
        Bytes sn = serial_of(cert);
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(s.GetCertBySerial(0, nullptr, sn.data(), static_cast<long>(sn.size()), &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), cert);
    }

    static constexpr const char* kIvan = "Ivan";
    static constexpr const char* kIvanUtf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
    static constexpr const char* kMariaUtf8 = "\xD0\x9C\xD0\xB0\xD1\x80\xD0\xB8\xD1\x8F";
    static constexpr const char* kJoseUtf8 = "Jos\xC3\xA9";
    static inline const Bytes kCrlA{0x30, 0x01, 0x0a}, kCrlB{0x30, 0x01, 0x0b};
    static constexpr const char* kOid1 = "1.2.398.3.10.1.1.2.3.1";
    static zelto::test::ScratchDir* dir_;
    static zelto::test::SlapdPeer* slapd_;
    static std::string url_;
    static Bytes ca_, cnOld_, cnNew_, oidNew_, oidExpired_, expiredOnly_, multiValued_, utf8Cn_, bmpCn_, joseCn_;
};

zelto::test::ScratchDir* StoreSlapdTest::dir_ = nullptr;
zelto::test::SlapdPeer* StoreSlapdTest::slapd_ = nullptr;
std::string StoreSlapdTest::url_;
Bytes StoreSlapdTest::ca_, StoreSlapdTest::cnOld_, StoreSlapdTest::cnNew_, StoreSlapdTest::oidNew_,
    StoreSlapdTest::oidExpired_, StoreSlapdTest::expiredOnly_, StoreSlapdTest::multiValued_, StoreSlapdTest::utf8Cn_,
    StoreSlapdTest::bmpCn_, StoreSlapdTest::joseCn_;

TEST_F(StoreSlapdTest, SelectsBySerialKeyOidAndCn) {
    ZELTO_ISOLATED_IPC([&] {
        auto s = client();
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_NO_FATAL_FAILURE(fetchBySerial(*s, cnNew_));
        // Two entries match the CN: the certificate issued three days ago wins.
        ASSERT_EQ(s->GetCertByCN(0, "sidorov", &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), cnOld_);
        // The new one beats the expired one of the same entry.
        ASSERT_EQ(s->GetCertByKeyOID(0, "cn=kuzmin,o=Zelto,c=KZ", kExchOid, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), oidNew_);
        EXPECT_EQ(s->GetCertByKeyOID(0, "cn=orlov,o=Zelto,c=KZ", kExchOid, &out, &len), CRTS_ERR_VALIDITY);
        EXPECT_EQ(s->GetCertByKeyOID(0, "cn=orlov,o=Zelto,c=KZ", tp::kSystemSignKeyOid, &out, &len),
                  CRTS_ERR_NOT_FOUND);
        EXPECT_EQ(s->GetCertByKeyOID(0, "cn=nobody,o=Zelto,c=KZ", kExchOid, &out, &len), CRTS_ERR_NOT_FOUND);
        // Eleven entries: an error, and the next fetch on the same object works.
        EXPECT_EQ(s->GetCertByCN(0, "manyx", &out, &len), CRTS_ERR_READ);
        EXPECT_FALSE(s->bound);
        fetchBySerial(*s, cnNew_);
    });
}

// A key OID is shared by every party's certificate: a fetch by it without a DN (NULL or
// empty) is refused with 1, as the node store refuses it, before the directory is bound (a
// search of the whole directory would answer with whichever party's certificate came first).
// With the DN the same fetch works; fetches by serial and CN still go without one.
TEST_F(StoreSlapdTest, KeyOidFetchWithoutDnIsRefused) {
    ZELTO_ISOLATED_IPC([&] {
        auto s = client();
        unsigned char* out = nullptr;
        long len = 0;
        Bytes oid(kExchOid, kExchOid + std::strlen(kExchOid));
        for (const char* dn : {static_cast<const char*>(nullptr), ""}) {
            SCOPED_TRACE(dn ? "empty DN" : "NULL DN");
            out = nullptr;
            EXPECT_EQ(s->GetCertByKeyOID(0, dn, kExchOid, &out, &len), CRTS_ERR_CATALOGUE);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(s->getCertificate(0, dn, CRTS_BY_KEY_OID, oid.data(), static_cast<long>(oid.size()), &out,
                                        &len),
                      CRTS_ERR_CATALOGUE);
            EXPECT_EQ(s->result, nullptr);
        }
        // Refused before the directory was even bound.
        EXPECT_FALSE(s->bound);
        ASSERT_EQ(s->GetCertByKeyOID(0, "cn=kuzmin,o=Zelto,c=KZ", kExchOid, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), oidNew_);
        ASSERT_NO_FATAL_FAILURE(fetchBySerial(*s, cnNew_));
        ASSERT_EQ(s->GetCertByCN(0, "sidorov", &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), cnOld_);
    });
}

// The entry of a DN holding a certificate whose subject names it in another legitimate form:
// a multi-valued part, a UTF8String CN asked for in 8-bit text, a BMPString CN asked for in
// UTF-8, a UTF-8 CN that no 8-bit code page of the library holds with Cyrillic. Each is the
// right party's, found by a base search of the DN as the caller wrote it.
TEST_F(StoreSlapdTest, TakesTheCertificateOfASubjectNamedInAnotherForm) {
    struct Case {
        const char* dn;
        const Bytes* cert;
        int rc;
    } const cases[] = {
        {"CN=Ivan,O=Zelto,C=KZ", &multiValued_, 0},
        {"CN=\xC8\xE2\xE0\xED,O=Zelto,C=KZ", &utf8Cn_, 0},
        {"CN=\xD0\x9C\xD0\xB0\xD1\x80\xD0\xB8\xD1\x8F,O=Zelto,C=KZ", &bmpCn_, 0},
        {"CN=\xCC\xE0\xF0\xE8\xFF,O=Zelto,C=KZ", &bmpCn_, 0},
        {"CN=Jos\xC3\xA9,O=Zelto,C=KZ", &joseCn_, 0},
    };
    ZELTO_ISOLATED_IPC([&] {
        auto s = client();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.dn);
            unsigned char* out = nullptr;
            long len = 0;
            ASSERT_EQ(s->GetCertByKeyOID(0, c.dn, tp::kSystemSignKeyOid, &out, &len), c.rc);
            EXPECT_EQ(Bytes(out, out + len), *c.cert);
        }
    });
}

TEST_F(StoreSlapdTest, BindsAgainAfterADroppedConnection) {
    ZELTO_ISOLATED_IPC([&] {
        auto s = client();
        ASSERT_NO_FATAL_FAILURE(fetchBySerial(*s, cnNew_));
        const int binds = slapd_->countLog(" BIND ");
        ASSERT_EQ(shutdown(s->certClient->GetSockNumber(), SHUT_RDWR), 0);
        fetchBySerial(*s, cnNew_);
        EXPECT_GT(slapd_->waitLog(" BIND ", binds + 1), binds);
    });
}

TEST_F(StoreSlapdTest, ReadsTheCaAndTheCrl) {
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        auto s = client();
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(s->GetCA(&url_[0], &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), ca_);
        for (const char* entry : {"crl-after", "crl-before"}) {
            SCOPED_TRACE(entry);
            std::string crlUrl = url_ + "/t=store1,cn=" + entry + ",o=Zelto,c=KZ";
            ASSERT_EQ(s->GetCRL(&crlUrl[0], &out, &len), 0);
            EXPECT_EQ(Bytes(out, out + len), kCrlB);
        }
        std::string missing = url_ + "/cn=nothing,o=Zelto,c=KZ";
        EXPECT_EQ(s->GetCRL(&missing[0], &out, &len), CRTS_ERR_CRL_NOT_FOUND);
        // The CA comes from the cache while the directory cannot be reached.
        std::string dead = "ldap://127.0.0.1:1";
        ASSERT_EQ(s->GetCA(&dead[0], &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), ca_);
        EXPECT_EQ(s->GetCRL(&dead[0], &out, &len), CRTS_ERR_CONNECT);
    });
}

TEST_F(StoreSlapdTest, UnreachableDirectoryFallsBackToTheLocalStore) {
    ZELTO_ISOLATED_IPC([&] {
        auto s = client();
        char dead[] = "ldap://127.0.0.1:1";
        s->SetStoreURL(dead);
        zelto::test::ScratchDir folder;
        Bytes sn = serial_of(cnNew_);
        std::string b64 = zelto::test::ldif_base64(sn);
        ASSERT_EQ(b64.find('/'), std::string::npos);
        std::ofstream(folder / ("$$Certificate$$C=KZ;O=Zelto Test;CN=sidorov$SER$" + b64), std::ios::binary)
            .write(reinterpret_cast<const char*>(cnNew_.data()), static_cast<std::streamsize>(cnNew_.size()));
        TFVNodes files;
        ASSERT_EQ(files.Connect(const_cast<char*>(folder.path().c_str())), 0);
        s->SetSFTP(&files);
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(s->GetCertBySerial(0, "CN=sidorov;O=Zelto Test;C=KZ", sn.data(), static_cast<long>(sn.size()),
                                     &out, &len),
                  0);
        EXPECT_EQ(Bytes(out, out + len), cnNew_);
        EXPECT_EQ(s->GetCertByCN(0, "sidorov", &out, &len), CRTS_ERR_CONNECT);
    });
}

}  // namespace
