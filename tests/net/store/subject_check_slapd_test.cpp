// Which party a fetched certificate belongs to, through the store client with verification on:
// certificates issued by the tests' own CA whose subjects hold another party's name in their
// values, in another string type or more than once, fetched from a private slapd and then,
// with the directory gone, from the host cache. A certificate is served only when its own Name
// is the party asked for. Each case runs in a child with an IPC namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "crt_verify.h"
#include "support/env/ipc_isolation.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "support/pki/cert_store_ldif.h"
#include "support/pki/der_build.h"
#include "tcrtsimple.h"
#include "testpki/testpki.h"

namespace tp = zelto::testpki;
using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::name_attr;
using zelto::test::StoreEntry;
using zelto::test::text;
using zelto::test::text_value;
using zelto::test::tlv;

namespace {

constexpr long kDay = 86400;
// The exchange key OID: certificates the directory serves under it are kept in the cache.
constexpr const char* kOid = tp::kSystemExchKeyOid;
constexpr uint8_t kPrintable = 0x13, kUtf8 = 0x0C, kBmp = 0x1E;
constexpr uint8_t kC = 6, kO = 10, kCN = 3, kSerial = 5;

Bytes rdn(const Bytes& attrs) { return tlv(0x31, attrs); }
Bytes c_rdn(const std::string& c) { return rdn(name_attr(kC, kPrintable, text(c))); }
Bytes o_rdn(const std::string& o) { return rdn(name_attr(kO, kPrintable, text(o))); }
Bytes cn_rdn(const Bytes& v, uint8_t tag = kUtf8) { return rdn(name_attr(kCN, tag, v)); }
Bytes name(std::initializer_list<Bytes> rdns) { return tlv(0x30, cat(rdns)); }
Bytes zelto(const Bytes& leaf) { return name({c_rdn("KZ"), o_rdn("Zelto"), leaf}); }
Bytes ucs2(std::u32string s) {
    Bytes out;
    for (char32_t c : s) out.insert(out.end(), {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    return out;
}

enum class Fetch { ByDn, ByCn };

#define IVANOV_UTF8 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"

struct Row {
    const char* what;
    Bytes subject;    // the certificate's Name
    Fetch fetch;
    std::string key;  // the DN asked (by DN), or the CN (by CN)
    std::string entry;  // the directory entry that holds the certificate
    bool served;
    std::string alsoByCn = {};  // a served row is asked by this CN as well, for the same certificate
};

// Each row asks below an OU of its own, so that no row's entry holds another's certificate
// (OU is not compared).
std::vector<Row> rows() {
    const std::string bob = "CN=bob,OU=%,O=Zelto,C=KZ";
    std::vector<Row> r = {
        {"'+' in the value", zelto(cn_rdn(text("mallory+CN=bob"))), Fetch::ByDn, bob, "", false},
        {"';' in the value, another O and C", name({c_rdn("RU"), o_rdn("Evil"), cn_rdn(text("bob;O=Zelto;C=KZ"))}),
         Fetch::ByDn, bob, "", false},
        {"',' in the value, another O", name({c_rdn("KZ"), o_rdn("Evil"), cn_rdn(text("bob,O=Zelto,C=KZ"))}),
         Fetch::ByDn, bob, "", false},
        {"backslash and zero", zelto(cn_rdn(text("bob\\00mallory"))), Fetch::ByDn, bob, "", false},
        {"backslash and ';'", zelto(cn_rdn(text("bob\\3Bevil"))), Fetch::ByDn, bob, "", false},
        {"backslash-escaped letter", zelto(cn_rdn(text("\\62ob"))), Fetch::ByDn, bob, "", false},
        {"two CNs", name({c_rdn("KZ"), o_rdn("Zelto"), cn_rdn(text("bob")), cn_rdn(text("mallory"))}), Fetch::ByDn,
         bob, "", false},
        {"two Os", name({c_rdn("KZ"), o_rdn("Evil"), o_rdn("Zelto"), cn_rdn(text("bob"))}), Fetch::ByDn, bob, "",
         false},
        {"BMPString of Latin letters", zelto(cn_rdn(ucs2(U"\u00C0\u00ED\u00E4\u00F0\u00E5\u00E9"), kBmp)),
         Fetch::ByDn, "CN=\xD0\x90\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB5\xD0\xB9,OU=%,O=Zelto,C=KZ", "", false},
        {"BMPString of odd length", zelto(cn_rdn(cat({ucs2(U"bob"), Bytes{0}}), kBmp)), Fetch::ByDn, bob, "", false},
        {"BMPString with U+0000", zelto(cn_rdn(ucs2(std::u32string(U"bob\0x", 5)), kBmp)), Fetch::ByDn, bob, "",
         false},
        {"multi-valued, another serial",
         zelto(rdn(cat({name_attr(kCN, kUtf8, text("Ivan")), name_attr(kSerial, kPrintable, text("IIN1"))}))),
         Fetch::ByDn, "CN=Ivan+SERIALNUMBER=IIN2,OU=%,O=Zelto,C=KZ", "", false},
        {"a CN that starts with the key", zelto(cn_rdn(text("ivanov mallory"))), Fetch::ByCn, "ivanov", "", false},
        // "Петр" in cp1251, the entry's CN "Петров" in UTF-8: the filter finds it, and the whole
        // CN is not the key.
        {"a CN that starts with a cp1251 key", zelto(cn_rdn(text("\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2"))),
         Fetch::ByCn, "\xCF\xE5\xF2\xF0", "cn=\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2", false},

        {"plain", zelto(cn_rdn(text("bob"))), Fetch::ByDn, bob, "", true},
        {"asked by long names", zelto(cn_rdn(text("bob"))), Fetch::ByDn,
         "commonName=bob,organizationalUnitName=%,organizationName=Zelto,countryName=KZ", "", true},
        {"cp1251 ending in a UTF-8 lead", zelto(cn_rdn(text("Petrov \xD0\x92"))), Fetch::ByDn,
         "CN=Petrov \xC2,OU=%,O=Zelto,C=KZ", "cn=Petrov \xD0\x92", true},
        {"a CN with a blank", zelto(cn_rdn(text("IVANOV IVAN"))), Fetch::ByCn, "IVANOV IVAN", "", true},
        // "Иванов" asked in cp1251 and in UTF-8; the directory holds the entry's CN in UTF-8.
        {"a cp1251 key", zelto(cn_rdn(text(IVANOV_UTF8))), Fetch::ByCn, "\xC8\xE2\xE0\xED\xEE\xE2", "cn=" IVANOV_UTF8,
         true, IVANOV_UTF8},
        // "аққ" in cp1251-KZ is E0 9D 9D, the shape of a three-octet UTF-8 sequence but an
        // overlong one: not UTF-8, so converted too.
        {"a cp1251 key shaped like UTF-8", zelto(cn_rdn(text("Ali \xD0\xB0\xD2\x9B\xD2\x9B"))), Fetch::ByCn,
         "Ali \xE0\x9D\x9D", "cn=Ali \xD0\xB0\xD2\x9B\xD2\x9B", true},
        // Asked in UTF-8 by DN and by CN. By DN the search base must go out as the caller wrote
        // it: read back in the local code page it names another entry.
        {"BMPString Latin-1", zelto(cn_rdn(ucs2(U"Jos\u00E9"), kBmp)), Fetch::ByDn, "CN=Jos\xC3\xA9,OU=%,O=Zelto,C=KZ",
         "", true, "Jos\xC3\xA9"},
        {"BMPString Serbian", zelto(cn_rdn(ucs2(U"\u0409\u0438\u0459\u0430\u043D\u0430"), kBmp)), Fetch::ByDn,
         "CN=\xD0\x89\xD0\xB8\xD1\x99\xD0\xB0\xD0\xBD\xD0\xB0,OU=%,O=Zelto,C=KZ", "", true,
         "\xD0\x89\xD0\xB8\xD1\x99\xD0\xB0\xD0\xBD\xD0\xB0"},
    };
    for (size_t i = 0; i < r.size(); ++i) {
        const std::string ou = "row" + std::to_string(i);
        const size_t at = r[i].key.find('%');
        if (at != std::string::npos) r[i].key.replace(at, 1, ou);
        // By DN the entry is the DN asked, as the directory writes it; by CN one entry per row.
        if (r[i].fetch == Fetch::ByCn && r[i].entry.empty()) r[i].entry = "cn=" + r[i].key;
        if (r[i].entry.empty()) r[i].entry = r[i].key.substr(0, r[i].key.find(",OU=") == std::string::npos
                                                                    ? r[i].key.find(",organizationalUnitName=")
                                                                    : r[i].key.find(",OU="));
        r[i].entry += ",ou=" + ou + ",o=Zelto,c=KZ";
    }
    return r;
}

class SubjectCheckSlapdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zelto::test::ScratchDir;
        tp::TestPki pki(dir_->path());
        ASSERT_EQ(pki.MintCA(tp::CaSpec{}, &ca_), 0) << pki.lastError();
        rows_ = new std::vector<Row>(rows());
        certs_ = new std::vector<Bytes>;
        std::vector<StoreEntry> entries;
        for (size_t i = 0; i < rows_->size(); ++i) {
            const Row& row = (*rows_)[i];
            tp::UserSpec u;
            u.container = "party";
            u.notBeforeOffset = -3 * kDay;
            u.signKeyOid = kOid;
            u.subjectName = row.subject;
            Bytes cert;
            ASSERT_EQ(pki.MintCertificate(u, &cert), 0) << row.what << ": " << pki.lastError();
            certs_->push_back(cert);
            const std::string ou = "row" + std::to_string(i);
            entries.push_back({"ou=" + ou + ",o=Zelto,c=KZ", {{"ou", text_value(ou)}}});
            // The entry holds the values of its own RDN ("cn=a+serialNumber=b").
            StoreEntry e{row.entry, {{"userCertificate;binary", cert}}};
            const std::string leaf = row.entry.substr(0, row.entry.find(",ou="));
            for (size_t at = 0; at < leaf.size();) {
                const size_t plus = std::min(leaf.find('+', at), leaf.size());
                const std::string part = leaf.substr(at, plus - at);
                std::string type = part.substr(0, part.find('='));
                if (type == "CN" || type == "commonName") type = "cn";
                if (type == "SERIALNUMBER") type = "serialNumber";
                e.attrs.push_back({type, text_value(part.substr(part.find('=') + 1))});
                at = plus + 1;
            }
            entries.push_back(std::move(e));
        }
        ASSERT_TRUE(zelto::test::write_cert_store(dir_->path(), entries, ca_));
        slapd_ = new zelto::test::SlapdPeer(dir_->path());
        ASSERT_TRUE(slapd_->ok());
        url_ = "ldap://127.0.0.1:" + std::to_string(slapd_->ldapPort());
    }
    static void TearDownTestSuite() {
        delete slapd_;
        delete dir_;
        delete rows_;
        delete certs_;
    }

    static int fetch(TCRTSIMPLE& s, Fetch how, const std::string& key, Bytes* got) {
        unsigned char* out = nullptr;
        long len = 0;
        const int rc = how == Fetch::ByDn ? s.GetCertByKeyOID(1, key.c_str(), kOid, &out, &len)
                                          : s.GetCertByCN(1, key.c_str(), &out, &len);
        got->assign(out, out + (rc == 0 && out ? len : 0));
        return rc;
    }

    static zelto::test::ScratchDir* dir_;
    static zelto::test::SlapdPeer* slapd_;
    static std::string url_;
    static Bytes ca_;
    static std::vector<Row>* rows_;
    static std::vector<Bytes>* certs_;
};

zelto::test::ScratchDir* SubjectCheckSlapdTest::dir_ = nullptr;
zelto::test::SlapdPeer* SubjectCheckSlapdTest::slapd_ = nullptr;
std::string SubjectCheckSlapdTest::url_;
Bytes SubjectCheckSlapdTest::ca_;
std::vector<Row>* SubjectCheckSlapdTest::rows_ = nullptr;
std::vector<Bytes>* SubjectCheckSlapdTest::certs_ = nullptr;

TEST_F(SubjectCheckSlapdTest, ServesOnlyTheCertificateOfThePartyAsked) {
    for (size_t i = 0; i < rows_->size(); ++i) {
        const Row& row = (*rows_)[i];
        const Bytes& cert = (*certs_)[i];
        SCOPED_TRACE(std::string(row.what) + " | " + row.key);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            std::unique_ptr<TCRTSIMPLE> s(new TCRTSIMPLE);
            s->SetStoreURL(&url_[0]);
            s->SetTimeOut(5);
            Bytes got;
            // From the directory: a served certificate is kept in the cache.
            const int rc = fetch(*s, row.fetch, row.key, &got);
            if (row.served) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(got, cert);
                if (!row.alsoByCn.empty()) {
                    Bytes byCn;
                    EXPECT_EQ(fetch(*s, Fetch::ByCn, row.alsoByCn, &byCn), 0) << "by CN";
                    EXPECT_EQ(byCn, cert) << "by CN";
                }
            } else {
                EXPECT_EQ(rc, row.fetch == Fetch::ByDn ? CRTS_ERR_DN_NOT_EQUAL : CRTS_ERR_NOT_FOUND);
                EXPECT_TRUE(got.empty());
                // A refused one is planted in the cache under the key asked, as any process of
                // the cache owner's group could.
                TCRTSIMPLE parsed;
                ASSERT_EQ(parsed.load_Certificate(const_cast<unsigned char*>(cert.data()), static_cast<long>(cert.size())),
                          0);
                std::string dn = row.fetch == Fetch::ByDn ? row.key : "C=KZ;O=Zelto;CN=" + row.key;
                ASSERT_EQ(AddCertNode(parsed.serial, static_cast<int>(parsed.serialLen), &dn[0], parsed.keyOid,
                                      parsed.pubKey, static_cast<int>(parsed.pubKeyLen),
                                      const_cast<unsigned char*>(cert.data()), static_cast<int>(cert.size()),
                                      static_cast<unsigned long>(time(nullptr))),
                          0);
            }
            // From the cache, by a new client whose directory cannot be reached.
            s.reset(new TCRTSIMPLE);
            char dead[] = "ldap://127.0.0.1:1";
            s->SetStoreURL(dead);
            s->SetTimeOut(5);
            const int cached = fetch(*s, row.fetch, row.key, &got);
            if (row.served) {
                EXPECT_EQ(cached, 0);
                EXPECT_EQ(got, cert);
                if (!row.alsoByCn.empty()) {
                    Bytes byCn;
                    EXPECT_EQ(fetch(*s, Fetch::ByCn, row.alsoByCn, &byCn), 0) << "by CN, cached";
                    EXPECT_EQ(byCn, cert) << "by CN, cached";
                }
            } else {
                EXPECT_EQ(cached, CRTS_ERR_CONNECT);
                EXPECT_TRUE(got.empty());
            }
        });
    }
}

}  // namespace
