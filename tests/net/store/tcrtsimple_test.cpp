// The certificate store client against a scripted LDAP client (the directory's answers
// chosen per case) and an in-memory node store, with certificates of the test PKI. Every
// case runs in a child with an IPC namespace of its own: the client always consults the
// host-wide certificate cache, whose keys are fixed.
#include "tcrtsimple.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cert_cache.h"
#include "crt_verify.h"
#include "dn_norm.h"
#include "fvnodes.h"
#include "ldap_attr.h"
#include "ldap_filter.h"
#include "net/store/cert_cache_wait.h"
#include "support/pki/cert_store_ldif.h"
#include "support/pki/der_build.h"
#include "support/env/in_child.h"
#include "support/env/ipc_isolation.h"
#include "support/peers/ldap_responder.h"
#include "support/archive/mem_vnodes.h"
#include "support/env/scratch_dir.h"
#include "tcertificate.h"
#include "testpki/testpki.h"
#include "textutil.h"
#include "tldapclient.h"
#include "vnode_codes.h"
#include "vnodes.h"

namespace tp = zelto::testpki;
using Bytes = std::vector<uint8_t>;

namespace {

// An LDAP client whose answers the test scripts; it logs the calls the store client makes.
class ScriptedClient final : public TLDAPCLIENT {
public:
    struct Attr {
        std::string type;
        std::vector<Bytes> vals;
    };
    using Entry = std::vector<Attr>;  // an entry's attributes (none: an entry without any)

    std::vector<std::string> log;
    std::deque<int> bindAnswers, startAnswers, readAnswers;  // 0 once a queue is empty
    int bindDefault = 0;  // the answer once bindAnswers is empty
    bool connected = false;
    int sslAnswer = 0;
    std::vector<Entry> entries;  // what SearchNext delivers, then finalAnswer
    int finalAnswer = 0;
    Entry readEntry;  // what a successful Read delivers
    std::string lastBase, lastAttrs;
    int lastScope = -1;
    Bytes lastFilter;

    void Delete() override { delete this; }
    int Bind(char* url) override {
        log.push_back(std::string("Bind ") + (url ? url : ""));
        const int rc = bindAnswers.empty() ? bindDefault : pop(bindAnswers);
        connected = rc == 0;
        return rc;
    }
    int UnBind() override {
        log.push_back("UnBind");
        connected = false;
        return 0;
    }
    bool isConnect() override { return connected; }
    int SearchStart(char* base, int scope, int, const char* attrList, bool, unsigned char* filter, int, int) override {
        log.push_back("SearchStart");
        lastBase = base ? base : "(null)";
        lastScope = scope;
        lastAttrs = attrList ? attrList : "";
        lastFilter = filter ? Bytes(filter, filter + der_size(filter)) : Bytes();
        next_ = 0;
        return pop(startAnswers);
    }
    int SearchNext(ATTR** out, int* count) override {
        if (next_ >= entries.size()) return finalAnswer;
        *out = build(entries[next_++], count);
        return LDAPC_IN_PROGRESS;
    }
    int Abandon() override {
        log.push_back("Abandon");
        return 0;
    }
    int Read(char* dn, const char* attrList, bool, unsigned char*, ATTR** out, int* count) override {
        log.push_back(std::string("Read ") + (dn ? dn : "(null)"));
        lastAttrs = attrList ? attrList : "";
        const int rc = pop(readAnswers);
        if (rc == 0) *out = build(readEntry, count);
        return rc;
    }
    int SetSSL(char*, char*, char*, char*, int, int) override {
        log.push_back("SetSSL");
        return sslAnswer;
    }
    int SetProxy(char* url) override {
        log.push_back(std::string("SetProxy ") + (url ? url : ""));
        return 0;
    }

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& l : log) n += l == call || l.rfind(call + " ", 0) == 0;
        return n;
    }

private:
    static int pop(std::deque<int>& q) {
        if (q.empty()) return 0;
        const int rc = q.front();
        q.pop_front();
        return rc;
    }
    static size_t der_size(const unsigned char* d) {
        if (d[1] < 0x80) return 2 + d[1];
        size_t n = 0;
        for (int i = 0; i < (d[1] & 0x7f); ++i) n = n << 8 | d[2 + i];
        return 2 + (d[1] & 0x7f) + n;
    }
    // Keeps the arrays alive until the next call, as the client does with its own.
    ATTR* build(const Entry& e, int* count) {
        attrs_.assign(e.size() + 1, ATTR{});
        vals_.assign(e.size(), {});
        for (size_t i = 0; i < e.size(); ++i) {
            for (const Bytes& v : e[i].vals)
                vals_[i].push_back(ATTR_VAL{const_cast<unsigned char*>(v.data()), static_cast<long>(v.size())});
            vals_[i].push_back(ATTR_VAL{});
            attrs_[i].type = const_cast<char*>(e[i].type.c_str());
            attrs_[i].nvals = static_cast<int>(e[i].vals.size());
            attrs_[i].vals = vals_[i].data();
        }
        *count = static_cast<int>(e.size());
        return e.empty() ? nullptr : attrs_.data();
    }
    size_t next_ = 0;
    std::vector<ATTR> attrs_;
    std::vector<std::vector<ATTR_VAL>> vals_;
};

ScriptedClient::Entry cert_entry(const Bytes& cert) { return {{"userCertificate;binary", {cert}}}; }

// The store client with scripted clients in place of its two LDAP clients.
struct Store {
    TCRTSIMPLE s;
    ScriptedClient* cert;
    ScriptedClient* crl;
    Store() {
        s.certClient->Delete();
        s.crlClient->Delete();
        s.certClient = cert = new ScriptedClient;
        s.crlClient = crl = new ScriptedClient;
    }
    void directory_of(const std::vector<const Bytes*>& certs) {
        std::vector<Bytes> copies;
        for (const Bytes* b : certs) copies.push_back(*b);
        directory(copies);
    }
    void directory(const std::vector<Bytes>& certs, int finalAnswer = 0) {
        cert->entries.clear();
        for (const Bytes& c : certs) cert->entries.push_back(cert_entry(c));
        cert->finalAnswer = finalAnswer;
    }
    Bytes got() const { return Bytes(s.result, s.result + s.resultLen); }
};

Bytes serial_of(const Bytes& cert) { return zelto::test::cert_serial(cert); }

constexpr long kDay = 86400;
constexpr const char* kExchOid = tp::kSystemExchKeyOid;  // cached after a directory fetch
constexpr const char* kGivenOid = "1.3.6.1.4.1.6801.1.8.1";  // cached after the node store or SetCert
const char* const kIvanov = "C=KZ;O=Zelto Test;CN=ivanov";
// The subject as the certificate prints it: the cache compares DNs in the order written.
const char* const kIvanovSubject = "CN=ivanov;O=Zelto Test;C=KZ";
// "Иван" and "Петр" in UTF-8 and in the default 8-bit code page.
#define IVAN_UTF8 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"
#define IVAN_8BIT "\xC8\xE2\xE0\xED"
#define PETR_UTF8 "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80"
#define PETR_8BIT "\xCF\xE5\xF2\xF0"
const char* const kIvanUtf8 = IVAN_UTF8;

class StoreClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zelto::test::ScratchDir;
        pki_ = new tp::TestPki(dir_->path());
        ASSERT_EQ(pki_->MintCA(tp::CaSpec{}, &ca_), 0) << pki_->lastError();
        struct Spec {
            Bytes* out;
            const char* cn;
            long notBefore;
            long notAfter;
            const char* keyOid;
        } const specs[] = {
            {&cnOld_, "ivanov", -3 * kDay, 365 * kDay, tp::kSystemSignKeyOid},
            {&cnNew_, "ivanov", -3600, 365 * kDay, tp::kSystemSignKeyOid},
            {&cnOther_, "petrov", -3 * kDay, 365 * kDay, tp::kSystemSignKeyOid},
            {&oidOld_, "ivanov", -3 * kDay, 365 * kDay, kExchOid},
            {&oidNew_, "ivanov", -3600, 365 * kDay, kExchOid},
            {&oidExpired_, "ivanov", -10 * kDay, -kDay, kExchOid},
            {&given_, "ivanov", -3 * kDay, 365 * kDay, kGivenOid},
            {&server_, "server", -3 * kDay, 365 * kDay, kExchOid},
        };
        for (const Spec& sp : specs) {
            tp::UserSpec u;
            u.cn = sp.cn;
            u.container = sp.cn;
            u.notBeforeOffset = sp.notBefore;
            u.notAfterOffset = sp.notAfter;
            u.signKeyOid = sp.keyOid;
            ASSERT_EQ(pki_->MintCertificate(u, sp.out), 0) << pki_->lastError();
        }
        // Subjects in the legitimate forms a DN text does not spell the way a caller does.
        using zelto::test::cat;
        using zelto::test::text;
        using zelto::test::tlv;
        const auto attr = zelto::test::name_attr;
        const Bytes country = tlv(0x31, attr(0x06, 0x13, text("KZ")));
        const Bytes org = tlv(0x31, attr(0x0A, 0x13, text("Zelto Test")));
        const struct {
            Bytes* out;
            Bytes leaf;
        } named[] = {
            {&multiValued_, tlv(0x31, cat({attr(0x03, 0x13, text("Ivan")), attr(0x05, 0x13, text("IIN1"))}))},
            {&utf8Cn_, tlv(0x31, attr(0x03, 0x0C, text(kIvanUtf8)))},
            {&bmpCn_, tlv(0x31, attr(0x03, 0x1E, Bytes{0x04, 0x18, 0x04, 0x32, 0x04, 0x30, 0x04, 0x3D}))},
        };
        for (const auto& n : named) {
            tp::UserSpec u;
            u.container = "ivan";
            u.notBeforeOffset = -3 * kDay;
            u.subjectName = tlv(0x30, cat({country, org, n.leaf}));
            ASSERT_EQ(pki_->MintCertificate(u, n.out), 0) << pki_->lastError();
        }
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete dir_;
    }

    static zelto::test::ScratchDir* dir_;
    static tp::TestPki* pki_;
    static Bytes ca_, cnOld_, cnNew_, cnOther_, oidOld_, oidNew_, oidExpired_, given_, server_;
    // CN=Ivan+SERIALNUMBER=IIN1, a UTF8String CN "Иван" and a BMPString one, of C=KZ, O=Zelto Test.
    static Bytes multiValued_, utf8Cn_, bmpCn_;
};

zelto::test::ScratchDir* StoreClientTest::dir_ = nullptr;
tp::TestPki* StoreClientTest::pki_ = nullptr;
Bytes StoreClientTest::ca_, StoreClientTest::cnOld_, StoreClientTest::cnNew_, StoreClientTest::cnOther_,
    StoreClientTest::oidOld_, StoreClientTest::oidNew_, StoreClientTest::oidExpired_, StoreClientTest::given_,
    StoreClientTest::server_,
    StoreClientTest::multiValued_, StoreClientTest::utf8Cn_, StoreClientTest::bmpCn_;

TEST_F(StoreClientTest, SettingsReachBothClientsAndDefaultToThePort62102) {
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        EXPECT_STREQ(st.s.storeURL, "ldap://localhost:62102");
        st.s.SetStoreURL(nullptr);
        EXPECT_STREQ(st.s.storeURL, "ldap://localhost:62102");
        st.s.SetStoreURL(const_cast<char*>("ldap://127.0.0.1:1389"));
        EXPECT_STREQ(st.s.storeURL, "ldap://127.0.0.1:1389");

        st.s.SetProxy(const_cast<char*>("http://u:p@127.0.0.1:3128"));
        EXPECT_EQ(st.cert->count("SetProxy"), 1);
        EXPECT_EQ(st.crl->count("SetProxy"), 1);

        // The CRL client is set only when the certificate client took the setting.
        st.cert->sslAnswer = 291;
        EXPECT_EQ(st.s.SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0), 291);
        EXPECT_EQ(st.crl->count("SetSSL"), 0);
        st.cert->sslAnswer = 0;
        st.crl->sslAnswer = 292;
        EXPECT_EQ(st.s.SetSSL(nullptr, nullptr, nullptr, nullptr, 0, 0), 292);

        st.s.SetMyDn(const_cast<char*>(kIvanov));
        EXPECT_STREQ(st.s.myDn, kIvanov);
        st.s.SetMyDn(const_cast<char*>(""));
        EXPECT_EQ(st.s.myDn, nullptr);
    });
}

// The choice among the directory's entries, by mode.
TEST_F(StoreClientTest, ChoosesAmongTheDirectorysEntries) {
    struct Case {
        const char* what;
        int mode;
        std::vector<const Bytes*> entries;
        int rc;
        const Bytes* chosen;
    } const cases[] = {
        {"CN: the older of two", CRTS_BY_CN, {&cnNew_, &cnOld_}, 0, &cnOld_},
        {"CN: the older of two, listed first", CRTS_BY_CN, {&cnOld_, &cnNew_}, 0, &cnOld_},
        {"CN: only a new one", CRTS_BY_CN, {&cnNew_}, 0, &cnNew_},
        {"CN: a new one not listed last", CRTS_BY_CN, {&cnNew_, &cnOther_}, 0, &cnNew_},
        {"CN: another CN only", CRTS_BY_CN, {&cnOther_}, CRTS_ERR_NOT_FOUND, nullptr},
        {"OID: only an expired match", CRTS_BY_KEY_OID, {&oidExpired_}, CRTS_ERR_VALIDITY, nullptr},
        {"OID: no match", CRTS_BY_KEY_OID, {&cnOld_}, CRTS_ERR_NOT_FOUND, nullptr},
        {"OID: a new one beats an expired one", CRTS_BY_KEY_OID, {&oidNew_, &oidExpired_}, 0, &oidNew_},
        {"OID: an old one beats a new one", CRTS_BY_KEY_OID, {&oidOld_, &oidNew_}, 0, &oidOld_},
        {"serial", CRTS_BY_SERIAL, {&cnOld_, &cnNew_, &cnOther_}, 0, &cnNew_},
        {"a candidate that does not parse", CRTS_BY_CN, {&ca_, &cnOld_}, CRTS_ERR_LOAD, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            std::vector<Bytes> certs;
            for (const Bytes* b : c.entries) certs.push_back(*b);
            if (std::string(c.what) == "a candidate that does not parse") certs[0].resize(certs[0].size() / 2);
            st.directory(certs);
            Bytes key;
            if (c.mode == CRTS_BY_CN)
                key.assign(std::begin("ivanov"), std::end("ivanov") - 1);
            else if (c.mode == CRTS_BY_KEY_OID)
                key.assign(kExchOid, kExchOid + strlen(kExchOid));
            else
                key = serial_of(cnNew_);
            // A fetch by key OID is for the DN of its party (a base search); the others search
            // the whole directory.
            const char* dn = c.mode == CRTS_BY_KEY_OID ? kIvanov : nullptr;
            unsigned char* out = nullptr;
            long len = 0;
            EXPECT_EQ(st.s.getCertificate(0, dn, c.mode, key.data(), static_cast<long>(key.size()), &out, &len), c.rc);
            if (c.chosen) {
                EXPECT_EQ(Bytes(out, out + len), *c.chosen);
                EXPECT_EQ(out[len], 0) << "one spare zero byte";
            } else {
                EXPECT_EQ(st.s.result, nullptr);
            }
            EXPECT_EQ(st.cert->lastScope, dn ? 0 : 2);
            EXPECT_EQ(st.cert->lastBase, dn ? dn : "(null)");
            EXPECT_EQ(st.cert->lastAttrs, "userCertificate");
        });
    }
}

TEST_F(StoreClientTest, SearchesTheGivenDnAndFiltersOnlyWithoutOne) {
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        st.directory({cnOld_});
        Bytes sn = serial_of(cnOld_);
        EXPECT_EQ(st.s.GetCertBySerial(0, kIvanov, sn.data(), static_cast<long>(sn.size()), nullptr, nullptr), 0);
        EXPECT_EQ(st.cert->lastScope, 0);
        EXPECT_EQ(st.cert->lastBase, kIvanov);
        EXPECT_TRUE(st.cert->lastFilter.empty());

        // Without a DN: (&(userCertificate=*)(serialNumber=<the key bytes>)).
        EXPECT_EQ(st.s.GetCertBySerial(0, nullptr, sn.data(), static_cast<long>(sn.size()), nullptr, nullptr), 0);
        TFILTER f;
        fqueue* parts[2] = {f.f_Present(const_cast<char*>("userCertificate")),
                            f.f_Equal(const_cast<char*>("serialNumber"), sn.data(), static_cast<long>(sn.size()))};
        fqueue* expected = f.f_and(parts, 2);
        EXPECT_EQ(st.cert->lastFilter, Bytes(expected->der, expected->der + expected->len));
    });
}

// How the reading ends decides the answer; a search stopped after ten entries is abandoned
// and the connection closed, so the next fetch binds again and reads no stale entries.
TEST_F(StoreClientTest, ReadsAtMostTenEntriesAndAbandonsTheRest) {
    struct Case {
        const char* what;
        int entries;
        bool attrs;
        int finalAnswer;
        int rc;
        bool abandoned;
    } const cases[] = {
        {"ten entries", 10, true, 0, 0, false},
        {"eleven entries", 11, true, 0, CRTS_ERR_READ, true},
        {"no such object", 0, true, 32, CRTS_ERR_NOT_FOUND, false},
        {"nothing found", 0, true, 0, CRTS_ERR_NOT_FOUND, false},
        {"entries without attributes", 2, false, 0, CRTS_ERR_NOT_FOUND, false},
        {"an error after an entry", 1, true, 80, CRTS_ERR_READ, false},
        {"a referral", 1, true, 10, CRTS_ERR_READ, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            for (int i = 0; i < c.entries; ++i)
                st.cert->entries.push_back(c.attrs ? cert_entry(i == 0 ? cnOld_ : cnOther_) : ScriptedClient::Entry{});
            st.cert->finalAnswer = c.finalAnswer;
            unsigned char key[] = "ivanov";
            EXPECT_EQ(st.s.getCertificate(0, nullptr, CRTS_BY_CN, key, 6, nullptr, nullptr), c.rc);
            EXPECT_EQ(st.cert->count("Abandon"), c.abandoned ? 1 : 0);
            EXPECT_EQ(st.s.bound, !c.abandoned);

            st.directory({cnOld_});
            EXPECT_EQ(st.s.getCertificate(0, nullptr, CRTS_BY_CN, key, 6, nullptr, nullptr), 0);
            EXPECT_EQ(st.cert->count("Bind"), c.abandoned ? 2 : 1);
        });
    }
}

TEST_F(StoreClientTest, BindsAgainWhenTheConnectionIsLost) {
    struct Case {
        const char* what;
        std::deque<int> binds, starts;
        int rc;
        int bindCount, searchCount;
    } const cases[] = {
        {"a lost connection", {}, {241}, 0, 2, 2},
        // A time-out is not a lost connection: the directory that let it pass is not bound
        // again, and the search that was not sent finds nothing.
        {"a time-out", {}, {256}, CRTS_ERR_NOT_FOUND, 1, 1},
        {"a search not sent", {}, {231}, CRTS_ERR_NOT_FOUND, 1, 1},
        {"the second search not sent", {}, {254, 231}, CRTS_ERR_NOT_FOUND, 2, 2},
        // A search the directory did not answer is never "not found": the fetch answers 2,
        // and the node store may then be asked.
        {"the connection lost again after the new bind", {}, {241, 254}, CRTS_ERR_CONNECT, 2, 2},
        {"the new bind fails", {0, 240, 240}, {241}, CRTS_ERR_CONNECT, 3, 1},
        {"a refused first bind is tried once more", {240}, {}, 0, 2, 1},
        {"a bind refused twice", {240, 240}, {}, CRTS_ERR_CONNECT, 2, 0},
        {"a bind refused for good", {49}, {}, CRTS_ERR_CONNECT, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            st.cert->bindAnswers = c.binds;
            st.cert->startAnswers = c.starts;
            st.directory({cnOld_});
            unsigned char key[] = "ivanov";
            EXPECT_EQ(st.s.getCertificate(0, nullptr, CRTS_BY_CN, key, 6, nullptr, nullptr), c.rc);
            EXPECT_EQ(st.cert->count("Bind"), c.bindCount);
            EXPECT_EQ(st.cert->count("SearchStart"), c.searchCount);
        });
    }
}

TEST_F(StoreClientTest, TheOwnDnIsNeverLookedUp) {
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        st.directory({oidOld_});
        st.s.SetMyDn(const_cast<char*>("CN=ivanov;O=Zelto Test;C=KZ"));
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        long len = -1;
        EXPECT_EQ(st.s.GetCertByKeyOID(0, kIvanov, kExchOid, &out, &len), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(st.cert->count("Bind"), 1);
        EXPECT_EQ(st.cert->count("SearchStart"), 0);
    });
}

// Node store used when the directory cannot be bound: names, the cache under the requested
// DN for the given-certificate OID, and the modes it cannot serve.
TEST_F(StoreClientTest, FallsBackToTheNodeStore) {
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        zelto::test::MemVNodes nodes;
        const Bytes sn = serial_of(given_);
        std::string b64(4 * ((sn.size() + 2) / 3) + 1, '\0');
        long n = 0;
        Bin2Base(sn.data(), static_cast<long>(sn.size()), reinterpret_cast<unsigned char*>(&b64[0]), &n);
        b64.resize(static_cast<size_t>(n));
        const std::string bySerial = "$$Certificate$$C=KZ;O=Zelto Test;CN=ivanov$SER$" + b64;
        const std::string byOid = std::string("$$Certificate$$C=KZ;O=Zelto Test;CN=ivanov$OID$") + kExchOid;
        ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
        nodes.nodes()[bySerial].data = given_;
        nodes.nodes()[byOid].data = oidOld_;

        Store st;
        st.s.SetSFTP(&nodes);
        st.cert->bindDefault = 240;
        const char* requested = "CN=ivanov, O=Zelto Test, C=KZ";  // another dialect of the same DN
        Bytes key = sn;
        unsigned char* out = nullptr;
        long len = 0;
        EXPECT_EQ(st.s.GetCertBySerial(0, requested, key.data(), static_cast<long>(key.size()), &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), given_);
        EXPECT_EQ(st.s.GetCertByKeyOID(0, requested, kExchOid, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), oidOld_);
        // Mode 4 has no DN, so the node store cannot serve it.
        EXPECT_EQ(st.s.GetCertByCN(0, "petrov", &out, &len), CRTS_ERR_CONNECT);
        EXPECT_EQ(st.s.getCertificateSFTP(0, nullptr, CRTS_BY_SERIAL, key.data(), 4, &out, &len), CRTS_ERR_CATALOGUE);
        EXPECT_EQ(st.s.getCertificateSFTP(0, kIvanov, CRTS_BY_CN, key.data(), 4, &out, &len), CRTS_ERR_CATALOGUE);
        // A node that is missing answers the node store's code.
        Bytes other = serial_of(cnOther_);
        EXPECT_NE(st.s.getCertificateSFTP(0, kIvanov, CRTS_BY_SERIAL, other.data(), 4, &out, &len), 0);

        // Only the given-certificate OID is cached, under the DN as requested.
        KEYSLIST rec;
        ASSERT_EQ(keyslist->getNodeBySN(key.data(), static_cast<int>(key.size()), &rec), 0);
        EXPECT_STREQ(rec.dn, requested);
        EXPECT_EQ(keyslist->getNodeByOID(const_cast<char*>(requested), const_cast<char*>(kExchOid), &rec),
                  CERT_CACHE_NOT_FOUND);

        // The local directory store: the node is a file of that name in its folder.
        zelto::test::ScratchDir folder;
        std::ofstream(folder / bySerial, std::ios::binary)
            .write(reinterpret_cast<const char*>(given_.data()), static_cast<std::streamsize>(given_.size()));
        TFVNodes files;
        ASSERT_EQ(files.Connect(const_cast<char*>(folder.path().c_str())), 0);
        DelCertCache();
        Store local;
        local.s.SetSFTP(&files);
        local.cert->bindDefault = 240;
        EXPECT_EQ(local.s.GetCertBySerial(0, kIvanov, key.data(), static_cast<long>(key.size()), &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), given_);
    });
}

// With the directory out of reach, the node store's answer stands once it delivered a
// certificate: a genuine one is served, one the verifier refuses answers the verifier's code
// (a revoked one 278, with no CA loaded 285), bytes that are no certificate answer 6. The 2
// stands only when the node store delivered nothing.
TEST_F(StoreClientTest, TheNodeStoresAnswerStandsOnceItDeliveredACertificate) {
    TCertificate parsed;
    ASSERT_EQ(parsed.SetCertificate(given_.data(), static_cast<long>(given_.size())), 0);
    unsigned givenSerial = 0;
    ASSERT_EQ(parsed.GetSerialNumber(&givenSerial), 0);
    tp::CrlSpec revoking;
    revoking.entries = {{givenSerial, tp::kReasonKeyCompromise}};
    Bytes crl;
    ASSERT_EQ(pki_->MintCRL(revoking, &crl), 0) << pki_->lastError();
    const Bytes junk(300, 0x30);
    struct Case {
        const char* what;
        const Bytes* node;  // nullptr: no node
        int verify;
        bool ca, revoked;
        int rc;
    } const cases[] = {
        {"a genuine certificate", &given_, 1, true, false, 0},
        {"a revoked certificate", &given_, 1, true, true, CRTV_ERR_REVOKED},
        {"a certificate without a CA to check it against", &given_, 1, false, false, CRTV_ERR_NO_CA},
        {"bytes that are no certificate", &junk, 0, true, false, CRTS_ERR_STRUCTURE},
        {"no node", nullptr, 1, true, false, CRTS_ERR_CONNECT},
    };
    const Bytes sn = serial_of(given_);
    const std::string name = "$$Certificate$$C=KZ;O=Zelto Test;CN=ivanov$SER$" + zelto::test::ldif_base64(sn);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            if (c.ca) {
                ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            }
            if (c.revoked) {
                ASSERT_EQ(cert_vrf->SetCRL(crl.data(), crl.size(), 1), 0);
            }
            zelto::test::MemVNodes nodes;
            ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
            if (c.node) nodes.nodes()[name].data = *c.node;
            Store st;
            st.s.SetSFTP(&nodes);
            st.cert->bindDefault = 49;  // refused at once
            Bytes key = sn;
            unsigned char* out = nullptr;
            long len = 0;
            EXPECT_EQ(st.s.GetCertBySerial(c.verify, kIvanov, key.data(), static_cast<long>(key.size()), &out, &len),
                      c.rc);
            EXPECT_EQ(st.s.resultLen, c.rc == 0 ? static_cast<long>(given_.size()) : 0);
        });
    }
}

// With the directory out of reach, the local store (a folder) serves under ivanov's signature
// serial or key OID only a certificate that carries them, as the directory and the cache do:
// his exchange certificate found there is refused (5), petrov's (15), and nothing is handed
// out; his signature certificate is served.
TEST_F(StoreClientTest, TheNodeStoreServesOnlyTheCertificateAskedFor) {
    const Bytes sn = serial_of(cnOld_);
    const std::string node = std::string(VN_CERT_NODE_PREFIX) + "C=KZ;O=Zelto Test;CN=ivanov";
    const struct {
        const char* what;
        const Bytes* found;
        int rc;
    } cases[] = {
        {"his signature certificate", &cnOld_, 0},
        {"his exchange certificate", &oidOld_, CRTS_ERR_NOT_FOUND},
        {"petrov's signature certificate", &cnOther_, CRTS_ERR_DN_NOT_EQUAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            zelto::test::ScratchDir folder;
            for (const std::string& name :
                 {node + "$SER$" + zelto::test::ldif_base64(sn), node + "$OID$" + tp::kSystemSignKeyOid}) {
                std::ofstream(folder / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(c.found->data()), static_cast<std::streamsize>(c.found->size()));
            }
            TFVNodes files;
            ASSERT_EQ(files.Connect(const_cast<char*>(folder.path().c_str())), 0);
            Store st;
            st.s.SetSFTP(&files);
            st.cert->bindDefault = 49;  // refused at once
            Bytes key = sn;
            for (bool bySerial : {true, false}) {
                SCOPED_TRACE(bySerial ? "by serial" : "by key OID");
                unsigned char* out = nullptr;
                long len = 0;
                const int rc = bySerial ? st.s.GetCertBySerial(1, kIvanov, key.data(), static_cast<long>(key.size()), &out, &len)
                                        : st.s.GetCertByKeyOID(1, kIvanov, tp::kSystemSignKeyOid, &out, &len);
                EXPECT_EQ(rc, c.rc);
                EXPECT_EQ(Bytes(out, out + len), c.rc == 0 ? cnOld_ : Bytes());
                EXPECT_EQ(st.s.resultLen, c.rc == 0 ? static_cast<long>(cnOld_.size()) : 0);
            }
        });
    }
}

// A sender DN or serial from outside never makes the local store's node name a path: the
// fallback opens no file outside the store's folder (each hostile name, read as a path,
// reaches a certificate placed beside the folder or in a subfolder), while a node named as
// usual is still found.
TEST_F(StoreClientTest, TheLocalStoreFallbackStaysInItsFolder) {
    ZELTO_ISOLATED_IPC([&] {
        zelto::test::ScratchDir d;
        const std::string root = d / "store";
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((d / "outside").c_str(), 0700), 0);
        const std::string prefix = VN_CERT_NODE_PREFIX;
        auto plant = [](const std::string& path, const Bytes& cert) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(cert.data()), static_cast<std::streamsize>(cert.size()));
        };
        const Bytes sn = serial_of(given_);
        const std::string b64 = zelto::test::ldif_base64(sn);
        ASSERT_EQ(b64.find('/'), std::string::npos);

        const struct Case {
            const char* dn;
            Bytes serial;
            std::string serialText;
            const char* folder;  // made under the root so that the name, read as a path, resolves
            std::string planted;  // where that path leads, under the scratch folder
            int sftpRc;
        } cases[] = {
            {"/../../outside/x", sn, b64, "", "outside/x$SER$" + b64, VN_ERR_NAME},
            {"CN=/../../outside/y,O=Zelto Test,C=KZ", sn, b64, "C=KZ;O=Zelto Test;CN=", "outside/y$SER$" + b64,
             VN_ERR_NAME},
            {"CN=\x01\x1b/../../outside/z\n,O=Zelto Test,C=KZ", sn, b64, "C=KZ;O=Zelto Test;CN=\x01\x1b",
             "outside/z\n$SER$" + b64, VN_ERR_NAME},
            // One file name: not there.
            {"CN=..,O=Zelto Test,C=KZ", sn, b64, nullptr, "", VN_ERR_OPEN},
            // Base64 of FF FF FF FB EF BE: a serial no file of the folder can be named after.
            {kIvanov, {0xFF, 0xFF, 0xFF, 0xFB, 0xEF, 0xBE}, "////++++", "C=KZ;O=Zelto Test;CN=ivanov$SER$",
             std::string("store/") + prefix + kIvanov + "$SER$/++++", VN_ERR_OPEN},
        };
        for (const Case& k : cases) {
            if (k.folder) {
                ASSERT_EQ(mkdir((root + "/" + prefix + k.folder).c_str(), 0700), 0) << k.folder;
            }
            if (k.planted.empty()) continue;
            plant(d / k.planted, given_);
            std::string normal(k.dn);
            dn2norm(&normal[0]);
            const std::string asPath = root + "/" + prefix + normal.c_str() + "$SER$" + k.serialText;
            std::ifstream reached(asPath, std::ios::binary);
            ASSERT_EQ(Bytes(std::istreambuf_iterator<char>(reached), std::istreambuf_iterator<char>()), given_)
                << k.dn << ": the fixture must put a certificate where the name leads";
        }

        TFVNodes files;
        ASSERT_EQ(files.Connect(const_cast<char*>(root.c_str())), 0);
        Store st;
        st.s.SetSFTP(&files);
        st.cert->bindDefault = 49;  // refused at once, without the pause before a second bind
        for (const Case& k : cases) {
            SCOPED_TRACE(k.dn);
            Bytes key = k.serial;
            const long keyLen = static_cast<long>(key.size());
            unsigned char* out = nullptr;
            long len = 0;
            EXPECT_EQ(st.s.getCertificateSFTP(0, k.dn, CRTS_BY_SERIAL, key.data(), keyLen, &out, &len), k.sftpRc);
            EXPECT_EQ(st.s.resultLen, 0);
            // Through the fetch, the directory's 2 stands and nothing is handed out.
            EXPECT_EQ(st.s.GetCertBySerial(0, k.dn, key.data(), keyLen, &out, &len), CRTS_ERR_CONNECT);
            EXPECT_EQ(st.s.resultLen, 0);
            EXPECT_EQ(files.CloseNode(), VN_ERR_DESCRIPTOR);
        }

        // The honest twin: the node named as usual, in the same folder.
        plant(root + "/" + prefix + kIvanov + "$SER$" + b64, given_);
        Bytes key = sn;
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(st.s.GetCertBySerial(0, kIvanov, key.data(), static_cast<long>(key.size()), &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), given_);
    });
}

// With the directory out of reach, the folder node store never holds a fetch up: a FIFO
// nobody writes in the node's place, or a link to one outside the folder, is refused at once,
// and so is any link or anything but a regular file there; the directory's 2 stands. Each
// fetch runs in a child with a deadline, so that a fetch that blocks fails the test. The twin:
// the node as a regular file is served.
TEST_F(StoreClientTest, TheFolderNodeStoreOpensOnlyARegularFileAndNeverWaits) {
    const Bytes sn = serial_of(given_);
    const std::string node = std::string(VN_CERT_NODE_PREFIX) + kIvanov + "$SER$" + zelto::test::ldif_base64(sn);
    enum class Put { File, Fifo, LinkToFifo, LinkToFile, Folder };
    const struct {
        const char* what;
        Put put;
        int rc;
    } rows[] = {
        {"a FIFO nobody writes", Put::Fifo, CRTS_ERR_CONNECT},
        {"a link to a FIFO outside the folder", Put::LinkToFifo, CRTS_ERR_CONNECT},
        {"a link to a certificate outside the folder", Put::LinkToFile, CRTS_ERR_CONNECT},
        {"a folder", Put::Folder, CRTS_ERR_CONNECT},
        {"the certificate itself", Put::File, CRTS_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZELTO_ISOLATED_IPC([&] {
            zelto::test::ScratchDir d;
            const std::string root = d / "store", at = root + "/" + node;
            ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
            const auto write = [](const std::string& path) {
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(given_.data()), static_cast<std::streamsize>(given_.size()));
            };
            switch (row.put) {
                case Put::File: write(at); break;
                case Put::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
                case Put::LinkToFifo:
                    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
                    ASSERT_EQ(symlink((d / "fifo").c_str(), at.c_str()), 0);
                    break;
                case Put::LinkToFile:
                    write(d / "outside");
                    ASSERT_EQ(symlink((d / "outside").c_str(), at.c_str()), 0);
                    break;
                case Put::Folder: ASSERT_EQ(mkdir(at.c_str(), 0700), 0); break;
            }
            const std::string got = zelto::test::in_child(
                [&] {
                    TFVNodes files;
                    if (files.Connect(const_cast<char*>(root.c_str())) != 0) return std::string("no store");
                    Store st;
                    st.s.SetSFTP(&files);
                    st.cert->bindDefault = 49;  // the directory refuses at once
                    Bytes key = sn;
                    unsigned char* out = nullptr;
                    long len = 0;
                    const int rc = st.s.GetCertBySerial(0, kIvanov, key.data(), static_cast<long>(key.size()), &out, &len);
                    const bool served = rc == 0 && Bytes(out, out + len) == given_;
                    return std::to_string(rc) + (served ? " served" : "") + (files.CloseNode() == VN_ERR_DESCRIPTOR ? "" : " open");
                },
                20000);
            EXPECT_EQ(got, std::to_string(row.rc) + (row.rc == CRTS_OK ? " served" : ""));
        });
    }
}

TEST_F(StoreClientTest, ServesCacheHitsAndChecksTheirSubject) {
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        Store st;
        st.directory({oidOld_});
        unsigned char* out = nullptr;
        long len = 0;
        // A directory fetch of an exchange-key certificate fills the cache.
        ASSERT_EQ(st.s.GetCertByKeyOID(0, kIvanovSubject, kExchOid, &out, &len), 0);
        EXPECT_EQ(st.cert->count("SearchStart"), 1);

        st.directory({});
        ASSERT_EQ(st.s.GetCertByKeyOID(0, kIvanovSubject, kExchOid, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), oidOld_);
        EXPECT_EQ(st.cert->count("SearchStart"), 1) << "served from the cache";

        // A hit of another subject than the DN is a miss: the directory's answer stands.
        Bytes sn = serial_of(oidOld_);
        st.directory({oidOld_});
        EXPECT_EQ(st.s.GetCertBySerial(0, "C=KZ;O=Zelto Test;CN=petrov", sn.data(), static_cast<long>(sn.size()),
                                       &out, &len),
                  CRTS_ERR_DN_NOT_EQUAL);
        EXPECT_EQ(st.s.result, nullptr);
        EXPECT_EQ(st.cert->count("SearchStart"), 2);
        EXPECT_EQ(st.s.GetCertBySerial(0, nullptr, sn.data(), static_cast<long>(sn.size()), &out, &len), 0);
        EXPECT_EQ(st.cert->count("SearchStart"), 2) << "served from the cache";

        // Signature-key certificates from the directory are not cached.
        st.directory({cnOld_});
        Bytes sn2 = serial_of(cnOld_);
        ASSERT_EQ(st.s.GetCertBySerial(0, nullptr, sn2.data(), static_cast<long>(sn2.size()), &out, &len), 0);
        KEYSLIST rec;
        EXPECT_EQ(keyslist->getNodeBySN(sn2.data(), static_cast<int>(sn2.size()), &rec), CERT_CACHE_NOT_FOUND);
    });
}

// A record planted in the cache (here: a certificate of a CA other than the loaded one) is
// passed over when verification is asked; without a CA loaded nothing verifies, the
// directory's answer neither.
TEST_F(StoreClientTest, VerifiesCacheHitsWhenVerificationIsAsked) {
    tp::TestPki rogue(dir_->path());
    Bytes rogueCa, planted;
    tp::CaSpec rs;
    rs.container = "rogue-ca";
    rs.dn = "C=KZ;O=Zelto Test;CN=Zelto Test CA";
    ASSERT_EQ(rogue.MintCA(rs, &rogueCa), 0) << rogue.lastError();
    tp::UserSpec u;
    u.cn = u.container = "ivanov";
    u.notBeforeOffset = -3 * kDay;
    u.signKeyOid = kExchOid;
    ASSERT_EQ(rogue.MintCertificate(u, &planted), 0) << rogue.lastError();

    for (const bool withCa : {true, false}) {
        SCOPED_TRACE(withCa ? "CA loaded" : "no CA");
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            if (withCa) {
                ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            }
            Store st;
            // Planted by another process of the cache owner's group.
            TCRTSIMPLE parsed;
            ASSERT_EQ(parsed.load_Certificate(planted.data(), static_cast<long>(planted.size())), 0);
            ASSERT_EQ(AddCertNode(parsed.serial, static_cast<int>(parsed.serialLen), parsed.subject, parsed.keyOid,
                                  parsed.pubKey, static_cast<int>(parsed.pubKeyLen), planted.data(),
                                  static_cast<int>(planted.size()), static_cast<unsigned long>(time(nullptr))),
                      0);
            st.directory({oidOld_});
            unsigned char* out = nullptr;
            long len = 0;
            if (withCa) {
                ASSERT_EQ(st.s.GetCertByKeyOID(1, kIvanovSubject, kExchOid, &out, &len), 0);
                EXPECT_EQ(Bytes(out, out + len), oidOld_);
            } else {
                EXPECT_EQ(st.s.GetCertByKeyOID(1, kIvanovSubject, kExchOid, &out, &len), CRTV_ERR_NO_CA);
            }
            EXPECT_EQ(st.cert->count("SearchStart"), 1);
            // Without verification the planted record is served as it is.
            ASSERT_EQ(st.s.GetCertByKeyOID(0, kIvanovSubject, kExchOid, &out, &len), 0);
            EXPECT_EQ(Bytes(out, out + len), withCa ? oidOld_ : planted) << "the verified fetch cached its result";
        });
    }
}

// Any process of the cache owner's group may plant a record under any serial, DN, key OID or
// CN. A hit whose certificate does not answer the question as a directory entry must (its
// serial, its subject, its key OID, its CN) is a miss, and the directory's answer is taken.
TEST_F(StoreClientTest, APlantedRecordThatDoesNotAnswerTheQuestionIsAMiss) {
    const Bytes ivanovSn = serial_of(cnOld_);
    struct Case {
        const char* what;
        int mode;
        int verify;
        const char* dn;                 // of the lookup (key OID and serial)
        const Bytes* planted;           // the certificate in the record
        const char* recordDn;           // the record's DN
        const char* recordOid;          // the record's key OID
        const Bytes* answer;            // the directory's answer
    } const cases[] = {
        {"petrov's under ivanov's serial", CRTS_BY_SERIAL, 0, nullptr, &cnOther_, kIvanovSubject, kExchOid, &cnOld_},
        {"petrov's under ivanov's serial, verified", CRTS_BY_SERIAL, 1, nullptr, &cnOther_, kIvanovSubject, kExchOid,
         &cnOld_},
        {"petrov's under ivanov's serial, for the DN", CRTS_BY_SERIAL, 0, kIvanov, &cnOther_, kIvanovSubject, kExchOid,
         &cnOld_},
        {"petrov's under ivanov's serial, verified, for the DN", CRTS_BY_SERIAL, 1, kIvanov, &cnOther_, kIvanovSubject,
         kExchOid, &cnOld_},
        {"the server's under ivanov's serial", CRTS_BY_SERIAL, 0, nullptr, &server_, kIvanovSubject, kExchOid, &cnOld_},
        {"the server's under ivanov's serial, verified", CRTS_BY_SERIAL, 1, nullptr, &server_, kIvanovSubject, kExchOid,
         &cnOld_},
        {"the server's under ivanov's serial, for the DN", CRTS_BY_SERIAL, 0, kIvanov, &server_, kIvanovSubject,
         kExchOid, &cnOld_},
        {"the server's under ivanov's serial, verified, for the DN", CRTS_BY_SERIAL, 1, kIvanov, &server_,
         kIvanovSubject, kExchOid, &cnOld_},
        {"ivanov's signature certificate under his DN and the exchange OID", CRTS_BY_KEY_OID, 0, kIvanovSubject,
         &cnOld_, kIvanovSubject, kExchOid, &oidOld_},
        {"the server's under ivanov's DN and the exchange OID", CRTS_BY_KEY_OID, 1, kIvanovSubject, &server_,
         kIvanovSubject, kExchOid, &oidOld_},
        {"petrov's under ivanov's CN", CRTS_BY_CN, 0, nullptr, &cnOther_, kIvanovSubject, kExchOid, &cnOld_},
        {"the server's under ivanov's CN, verified", CRTS_BY_CN, 1, nullptr, &server_, kIvanovSubject, kExchOid,
         &cnOld_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            // Certificates verify only through the CA.
            ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            Bytes planted = *c.planted;
            TCRTSIMPLE parsed;
            ASSERT_EQ(parsed.load_Certificate(planted.data(), static_cast<long>(planted.size())), 0);
            Bytes recordSn = ivanovSn;
            ASSERT_EQ(AddCertNode(recordSn.data(), static_cast<int>(recordSn.size()), const_cast<char*>(c.recordDn),
                                  const_cast<char*>(c.recordOid), parsed.pubKey, static_cast<int>(parsed.pubKeyLen),
                                  planted.data(), static_cast<int>(planted.size()),
                                  static_cast<unsigned long>(time(nullptr))),
                      0);
            Store st;
            st.directory_of({c.answer});
            unsigned char* out = nullptr;
            long len = 0;
            int rc;
            if (c.mode == CRTS_BY_SERIAL) {
                Bytes sn = ivanovSn;
                rc = st.s.GetCertBySerial(c.verify, c.dn, sn.data(), static_cast<long>(sn.size()), &out, &len);
            } else if (c.mode == CRTS_BY_KEY_OID) {
                rc = st.s.GetCertByKeyOID(c.verify, c.dn, kExchOid, &out, &len);
            } else {
                rc = st.s.GetCertByCN(c.verify, "ivanov", &out, &len);
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(st.cert->count("SearchStart"), 1) << "a miss: the directory is asked";
            EXPECT_EQ(Bytes(out, out + len), *c.answer);
        });
    }
    // A record that answers the question is still served from the cache.
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        // Certificates verify only through the CA.
        ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
        TCRTSIMPLE parsed;
        Bytes cert = oidOld_;
        ASSERT_EQ(parsed.load_Certificate(cert.data(), static_cast<long>(cert.size())), 0);
        ASSERT_EQ(AddCertNode(parsed.serial, static_cast<int>(parsed.serialLen), parsed.subject, parsed.keyOid,
                              parsed.pubKey, static_cast<int>(parsed.pubKeyLen), cert.data(),
                              static_cast<int>(cert.size()), static_cast<unsigned long>(time(nullptr))),
                  0);
        Store st;
        st.directory({});
        unsigned char* out = nullptr;
        long len = 0;
        Bytes sn = serial_of(cert);
        EXPECT_EQ(st.s.GetCertBySerial(1, kIvanov, sn.data(), static_cast<long>(sn.size()), &out, &len), 0);
        EXPECT_EQ(st.s.GetCertByKeyOID(0, kIvanovSubject, kExchOid, &out, &len), 0);
        EXPECT_EQ(st.s.GetCertByCN(1, "ivanov", &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), cert);
        EXPECT_EQ(st.cert->count("SearchStart"), 0);
    });
}

TEST_F(StoreClientTest, SetCertVerifiesAndCachesByType) {
    struct Case {
        int type;
        const Bytes* cert;
        bool verified;
        bool cached;
    } const cases[] = {
        {0, &given_, false, false},
        {7000, &given_, false, true},
        {7000, &oidExpired_, false, false},  // another key OID
        {1, &given_, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            // Certificates verify only through the CA.
            ASSERT_EQ(cert_vrf->SetCA(ca_.data(), ca_.size()), 0);
            Store st;
            Bytes cert = *c.cert;
            unsigned char* out = nullptr;
            long len = 0;
            ASSERT_EQ(st.s.SetCert(c.type, cert.data(), static_cast<long>(cert.size()), &out, &len), 0);
            EXPECT_EQ(Bytes(out, out + len), cert);
            KEYSLIST rec;
            Bytes sn = serial_of(cert);
            EXPECT_EQ(keyslist->getNodeBySN(sn.data(), static_cast<int>(sn.size()), &rec),
                      c.cached ? CERT_CACHE_OK : CERT_CACHE_NOT_FOUND);
        });
    }
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        Bytes expired = oidExpired_;
        EXPECT_EQ(st.s.SetCert(1, expired.data(), static_cast<long>(expired.size()), nullptr, nullptr),
                  CRTV_ERR_CERT_VALIDITY);
        EXPECT_EQ(st.s.SetCert(7000, expired.data(), static_cast<long>(expired.size()), nullptr, nullptr), 0);
        Bytes broken(expired.begin(), expired.begin() + 40);
        EXPECT_EQ(st.s.SetCert(broken.data(), static_cast<long>(broken.size()), nullptr, nullptr), CRTS_ERR_LOAD);
        EXPECT_EQ(st.s.result, nullptr);
    });
}

}  // namespace

namespace {

TEST_F(StoreClientTest, GetCaReadsTheRootEntryOnceADay) {
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        SetCertValidTime(1);  // the CA record keeps its own day
        Store st;
        st.crl->readEntry = {{"cACertificate", {Bytes{}, ca_}}, {"CACertificate", {ca_}}};
        char url[] = "ldap://127.0.0.1:1389";
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(st.s.GetCA(url, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), ca_);
        EXPECT_EQ(st.crl->log, (std::vector<std::string>{"Bind ldap://127.0.0.1:1389", "Read ", "UnBind"}));
        EXPECT_EQ(st.crl->lastAttrs, "CACertificate,cACertificate");
        sleep(2);
        st.crl->readAnswers = {52};
        ASSERT_EQ(st.s.GetCA(url, &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), ca_);
        EXPECT_EQ(st.crl->count("Read"), 1) << "served from the cache";
        KEYSLIST rec;
        unsigned char zero = 0;
        ASSERT_EQ(keyslist->getNodeBySN(&zero, 1, &rec), 0);
        EXPECT_STREQ(rec.dn, "CA");
    });
    struct Case {
        const char* what;
        std::deque<int> binds, reads;
        ScriptedClient::Entry entry;
        int rc;
        int readCount;
    } const cases[] = {
        {"no such entry", {}, {32}, {}, CRTS_ERR_NOT_FOUND, 1},
        {"a server error", {}, {80}, {}, CRTS_ERR_READ, 1},
        {"no value", {}, {0}, {{"cACertificate", {Bytes{}}}}, CRTS_ERR_NOT_FOUND, 1},
        {"a value that does not parse", {}, {0}, {{"cACertificate", {Bytes{1, 2, 3}}}}, CRTS_ERR_LOAD, 1},
        {"a lost connection is read again", {}, {241, 0}, {{"cACertificate", {ca_}}}, 0, 2},
        {"the bind fails", {49}, {}, {}, CRTS_ERR_CONNECT, 0},
        {"the new bind fails", {0, 49}, {254}, {}, CRTS_ERR_CONNECT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            st.crl->bindAnswers = c.binds;
            st.crl->readAnswers = c.reads;
            st.crl->readEntry = c.entry;
            char url[] = "ldap://127.0.0.1:1389";
            EXPECT_EQ(st.s.GetCA(url, nullptr, nullptr), c.rc);
            EXPECT_EQ(st.crl->count("Read"), c.readCount);
            EXPECT_EQ(st.crl->log.back(), "UnBind") << "unbound on every path";
        });
    }
}

// Another process took the cache's lock without undo and exited. A fetch waits for the lock
// no longer than the store client's time-out, and never longer than the cache's own short
// wait however long that time-out is (the directory can answer), once for the lookup and
// once for the addition, and answers from the directory; the CA fetch likewise from its read.
TEST_F(StoreClientTest, AHeldCacheLockCostsAFetchOnlyItsShortWait) {
    using Clock = std::chrono::steady_clock;
    namespace cc = zelto::cert_cache;
    struct Row {
        const char* what;
        int timeOut;  // the store client's, 0 for its default
        int wait;     // seconds each cache call waits for the lock
    } const rows[] = {
        {"a time-out shorter than the cache's wait", 1, 1},
        {"the default time-out of many minutes", 0, cc::kDefaultLockWaitSeconds},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ZELTO_ISOLATED_IPC([&] {
            ASSERT_EQ(InitCertCache(), 0);
            const int semid = semget(CERT_CACHE_SEM_KEY, 0, 0);
            ASSERT_EQ(zelto::test::run_child([&] {
                          struct sembuf take = {0, 1, 0};
                          ASSERT_EQ(semop(semid, &take, 1), 0);
                      }),
                      0);
            Store st;
            if (row.timeOut) st.s.SetTimeOut(row.timeOut);
            if (!row.timeOut) {
                ASSERT_GT(st.s.certClient->GetTimeOut(), 10 * row.wait);  // the bound is not the time-out
            }
            st.directory({oidOld_});
            st.crl->readEntry = {{"cACertificate", {ca_}}};
            unsigned char* out = nullptr;
            long len = 0;
            Clock::time_point start = Clock::now();
            ASSERT_EQ(st.s.GetCertByKeyOID(0, kIvanovSubject, kExchOid, &out, &len), 0);
            Clock::duration took = Clock::now() - start;
            EXPECT_EQ(Bytes(out, out + len), oidOld_);
            EXPECT_EQ(st.cert->count("SearchStart"), 1);
            EXPECT_GE(took, std::chrono::seconds(2 * row.wait));
            EXPECT_LT(took, std::chrono::seconds(2 * row.wait + 20));

            char url[] = "ldap://127.0.0.1:1389";
            start = Clock::now();
            ASSERT_EQ(st.s.GetCA(url, &out, &len), 0);
            took = Clock::now() - start;
            EXPECT_EQ(Bytes(out, out + len), ca_);
            EXPECT_EQ(st.crl->count("Read"), 1);
            EXPECT_GE(took, std::chrono::seconds(row.wait));
            EXPECT_LT(took, std::chrono::seconds(row.wait + 20));

            // Nothing went into the cache while the lock was held.
            ASSERT_EQ(semctl(semid, 0, SETVAL, 0), 0);
            KEYSLIST rec;
            EXPECT_EQ(keyslist->getNodeByOID(const_cast<char*>(kIvanovSubject), const_cast<char*>(kExchOid), &rec),
                      CERT_CACHE_NOT_FOUND);
        });
    }
}

TEST_F(StoreClientTest, GetCrlTakesTheValueMarkedWithTheSystemsAlgorithm) {
    const Bytes crlA{0x30, 0x01, 0x0a}, crlB{0x30, 0x01, 0x0b};
    const Bytes oid1 = Bytes{'1', '.', '2', '.', '3', '9', '8', '.', '3', '.', '1', '0', '.', '1', '.', '1', '.',
                             '2', '.', '3', '.', '1'};
    const Bytes oid2(CRTS_CRL_KEY_OID, CRTS_CRL_KEY_OID + strlen(CRTS_CRL_KEY_OID));
    Bytes oid2Longer = oid2;
    oid2Longer.push_back('0');
    struct Case {
        const char* what;
        ScriptedClient::Entry entry;
        int rc;
        const Bytes* crl;
    } const cases[] = {
        {"keyOID after the CRL", {{"CRL", {crlA, crlB}}, {"keyOID", {oid1, oid2}}}, 0, &crlB},
        {"keyOID before the CRL", {{"keyOID", {oid1, oid2}}, {"CRL", {crlA, crlB}}}, 0, &crlB},
        {"no keyOID", {{"certificateRevocationList", {Bytes{}, crlA}}}, 0, &crlA},
        {"no marked value", {{"CRL", {crlA, crlB}}, {"keyOID", {oid1}}}, CRTS_ERR_CRL_NOT_FOUND, nullptr},
        {"a marked value with a longer text", {{"CRL", {crlA}}, {"keyOID", {oid2Longer}}},
         CRTS_ERR_CRL_NOT_FOUND, nullptr},
        {"no attribute", {}, CRTS_ERR_CRL_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            st.crl->readEntry = c.entry;
            char url[] = "ldap://127.0.0.1:1389/t=store1,cn=CA,o=Zelto Test,c=KZ";
            unsigned char* out = nullptr;
            long len = 0;
            EXPECT_EQ(st.s.GetCRL(url, &out, &len), c.rc);
            if (c.crl) {
                EXPECT_EQ(Bytes(out, out + len), *c.crl);
            }
            EXPECT_EQ(st.crl->lastAttrs, "CRL,certificateRevocationList,keyOID");
            EXPECT_EQ(st.crl->log, (std::vector<std::string>{std::string("Bind ") + url,
                                                              "Read cn=CA,o=Zelto Test,c=KZ", "UnBind"}));
        });
    }
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        EXPECT_EQ(st.s.GetCRL(nullptr, nullptr, nullptr), CRTS_ERR_CATALOGUE);
        EXPECT_EQ(st.s.GetCRL(const_cast<char*>(""), nullptr, nullptr), CRTS_ERR_CATALOGUE);
        EXPECT_EQ(st.s.GetCRL(const_cast<char*>("no url"), nullptr, nullptr), CRTS_ERR_CATALOGUE);
        st.crl->readAnswers = {32};
        EXPECT_EQ(st.s.GetCRL(const_cast<char*>("ldap://127.0.0.1:1389"), nullptr, nullptr), CRTS_ERR_CRL_NOT_FOUND);
        EXPECT_EQ(st.crl->log[1], "Read (null)") << "no DN, no base";
    });
}

TEST_F(StoreClientTest, DnWithoutItsStorePart) {
    struct Case {
        const char* dn;
        const char* expected;  // NULL: no DN
    } const cases[] = {
        {"t=store1,cn=CA,o=Zelto Test,c=KZ", "cn=CA,o=Zelto Test,c=KZ"},
        {"CN=CA;O=Zelto Test;C=KZ", "cn=CA,o=Zelto Test,c=KZ"},
        {"c=KZ;o=Org;t=x", "o=Org,c=KZ"},
        {"=broken", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn ? c.dn : "NULL");
        char* out = TCRTSIMPLE::dn_dup_clear_store(const_cast<char*>(c.dn), nullptr);
        if (c.expected) {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        free(out);
    }
}

TEST_F(StoreClientTest, LoadCertificateFillsTheFieldsOrRefuses) {
    ZELTO_ISOLATED_IPC([&] {
        TCRTSIMPLE s;
        Bytes cert = oidExpired_;
        ASSERT_EQ(s.load_Certificate(cert.data(), static_cast<long>(cert.size())), 0);
        EXPECT_EQ(s.version, 2);
        EXPECT_STREQ(s.subject, kIvanovSubject);
        EXPECT_STREQ(s.issuer, "CN=Zelto Test CA;O=Zelto Test;C=KZ");
        EXPECT_STREQ(s.keyOid, kExchOid);
        EXPECT_STREQ(s.signAlgorithm, tp::kSystemSignAlgorithm);
        EXPECT_EQ(serial_of(cert), Bytes(s.serial, s.serial + s.serialLen));
        EXPECT_LT(s.notAfter, s.notBefore + 10 * kDay);
        EXPECT_GT(s.notAfter, s.notBefore + 8 * kDay);
        for (size_t cut : {size_t{0}, size_t{1}, cert.size() / 2, cert.size() - 1}) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(s.load_Certificate(cert.data(), static_cast<long>(cut)), CRTS_ERR_STRUCTURE);
            EXPECT_EQ(s.subject, nullptr);
            EXPECT_EQ(s.serial, nullptr);
        }
    });
}

TEST_F(StoreClientTest, EqualitySearchCountsTheLastEntrysAttributesAndUnbinds) {
    ZELTO_ISOLATED_IPC([&] {
        Store st;
        st.cert->entries = {{{"cn", {Bytes{'a'}}}}, {{"cn", {Bytes{'b'}}}, {"mail", {Bytes{'c'}}}}};
        int count = -1;
        EXPECT_EQ(st.s.getDataFromLdap("cn,mail", "cn", "ivanov", nullptr, &count), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(st.cert->lastScope, 2);
        TFILTER f;
        unsigned char v[] = "ivanov";
        fqueue* expected = f.f_Equal(const_cast<char*>("cn"), v, 6);
        EXPECT_EQ(st.cert->lastFilter, Bytes(expected->der, expected->der + expected->len));
        EXPECT_EQ(st.cert->log.back(), "UnBind");
        EXPECT_FALSE(st.s.bound);
        st.cert->bindDefault = 49;
        EXPECT_EQ(st.s.getDataFromLdap("cn", "cn", "ivanov", nullptr, &count), 49) << "the client's own code";
    });
}

// A fetch for a DN takes only a certificate issued to that DN: an entry (or a node) holding
// another subject's certificate answers 15, as the cache does.
TEST_F(StoreClientTest, AFetchForADnTakesOnlyThatSubjectsCertificate) {
    const Bytes petrovSn = serial_of(cnOther_);
    const Bytes sign(tp::kSystemSignKeyOid, tp::kSystemSignKeyOid + strlen(tp::kSystemSignKeyOid));
    struct Case {
        const char* what;
        int mode;
        std::vector<const Bytes*> entries;
        const Bytes* key;
        int rc;
        const Bytes* chosen;
    } const cases[] = {
        {"key OID: petrov's certificate only", CRTS_BY_KEY_OID, {&cnOther_}, &sign, CRTS_ERR_DN_NOT_EQUAL, nullptr},
        {"key OID: petrov's passed over for ivanov's", CRTS_BY_KEY_OID, {&cnOther_, &cnOld_}, &sign, 0, &cnOld_},
        {"serial: petrov's certificate", CRTS_BY_SERIAL, {&cnOther_}, &petrovSn, CRTS_ERR_DN_NOT_EQUAL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            st.directory_of(c.entries);
            unsigned char* out = nullptr;
            long len = 0;
            Bytes key = *c.key;
            EXPECT_EQ(st.s.getCertificate(0, kIvanov, c.mode, key.data(), static_cast<long>(key.size()), &out, &len),
                      c.rc);
            if (c.chosen)
                EXPECT_EQ(Bytes(out, out + len), *c.chosen);
            else
                EXPECT_EQ(st.s.result, nullptr);
        });
    }
    // The node store of ivanov's DN holding petrov's certificate: refused with the same code
    // when the directory cannot be reached.
    ZELTO_ISOLATED_IPC([&] {
        zelto::test::MemVNodes nodes;
        ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
        nodes.nodes()[std::string("$$Certificate$$C=KZ;O=Zelto Test;CN=ivanov$OID$") + tp::kSystemSignKeyOid].data =
            cnOther_;
        Store st;
        st.s.SetSFTP(&nodes);
        st.cert->bindDefault = 240;
        unsigned char* out = nullptr;
        long len = 0;
        Bytes key = sign;
        EXPECT_EQ(st.s.getCertificateSFTP(0, kIvanov, CRTS_BY_KEY_OID, key.data(), static_cast<long>(key.size()),
                                         &out, &len),
                  CRTS_ERR_DN_NOT_EQUAL);
        EXPECT_EQ(st.s.result, nullptr);
        EXPECT_EQ(st.s.GetCertByKeyOID(0, kIvanov, tp::kSystemSignKeyOid, &out, &len), CRTS_ERR_DN_NOT_EQUAL);
        EXPECT_EQ(st.s.result, nullptr);
    });
}

// The DN of a fetch names the subject whichever way it is written: ',' or ';' between the
// parts, blanks after them, country or common name first. Only another name answers 15.
TEST_F(StoreClientTest, ADnNamesItsSubjectWhicheverWayItIsWritten) {
    const Bytes sign(tp::kSystemSignKeyOid, tp::kSystemSignKeyOid + strlen(tp::kSystemSignKeyOid));
    struct Case {
        const char* dn;
        int rc;
    } const cases[] = {
        {"C=KZ,O=Zelto Test,CN=ivanov", 0},
        {"C=KZ, O=Zelto Test, CN=ivanov", 0},
        {"CN=ivanov,O=Zelto Test,C=KZ", 0},
        {"CN=ivanov; O=Zelto Test; C=KZ", 0},
        {"C=KZ;O=Zelto Test;CN=ivanov", 0},
        {"C=KZ,O=Zelto Test,CN=petrov", CRTS_ERR_DN_NOT_EQUAL},
        {"C=KZ;O=Other;CN=ivanov", CRTS_ERR_DN_NOT_EQUAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        ZELTO_ISOLATED_IPC([&] {
            Store st;
            st.directory_of({&cnOld_});
            unsigned char* out = nullptr;
            long len = 0;
            Bytes key = sign;
            EXPECT_EQ(st.s.getCertificate(0, c.dn, CRTS_BY_KEY_OID, key.data(), static_cast<long>(key.size()), &out,
                                          &len),
                      c.rc);
            if (c.rc == 0) {
                EXPECT_EQ(st.got(), cnOld_);
            }
        });
    }
}

// A subject in a legitimate form other than the caller's spelling is the right party's: a
// multi-valued part (whose leading attribute the LDAP vocabulary lacks), a UTF8String CN asked
// for in 8-bit text, a BMPString CN asked for in UTF-8. The directory, the node store and the
// cache take it; another CN, O or C answers 15 on every path.
TEST_F(StoreClientTest, ASubjectIsComparedByMeaningOnEveryPath) {
    {
        TCRTSIMPLE parsed;
        ASSERT_EQ(parsed.load_Certificate(multiValued_.data(), static_cast<long>(multiValued_.size())), 0);
        ASSERT_STREQ(parsed.subject, "SERIALNUMBER=IIN1+CN=Ivan;O=Zelto Test;C=KZ");
        ASSERT_EQ(parsed.load_Certificate(utf8Cn_.data(), static_cast<long>(utf8Cn_.size())), 0);
        ASSERT_STREQ(parsed.subject, "CN=" IVAN_UTF8 ";O=Zelto Test;C=KZ");
        ASSERT_EQ(parsed.load_Certificate(bmpCn_.data(), static_cast<long>(bmpCn_.size())), 0);
        ASSERT_STREQ(parsed.subject, "CN=" IVAN_8BIT ";O=Zelto Test;C=KZ");
    }
    const char* const sign = tp::kSystemSignKeyOid;
    struct Case {
        const Bytes* cert;
        const char* dn;
        int rc;
    } const cases[] = {
        {&multiValued_, "C=KZ;O=Zelto Test;CN=Ivan", 0},
        {&multiValued_, "CN=Ivan,O=Zelto Test,C=KZ", 0},
        {&multiValued_, "CN=Ivan+SERIALNUMBER=IIN1,O=Zelto Test,C=KZ", 0},
        {&multiValued_, "SERIALNUMBER=IIN1+CN=Ivan;O=Zelto Test;C=KZ", 0},
        {&multiValued_, "C=KZ;O=Zelto Test;CN=Petr", CRTS_ERR_DN_NOT_EQUAL},
        {&multiValued_, "C=KZ;O=Other;CN=Ivan", CRTS_ERR_DN_NOT_EQUAL},
        {&multiValued_, "C=RU;O=Zelto Test;CN=Ivan", CRTS_ERR_DN_NOT_EQUAL},
        {&utf8Cn_, "C=KZ;O=Zelto Test;CN=" IVAN_8BIT, 0},
        {&utf8Cn_, "C=KZ;O=Zelto Test;CN=" IVAN_UTF8, 0},
        {&utf8Cn_, "C=KZ;O=Zelto Test;CN=" PETR_8BIT, CRTS_ERR_DN_NOT_EQUAL},
        {&utf8Cn_, "C=KZ;O=Other;CN=" IVAN_8BIT, CRTS_ERR_DN_NOT_EQUAL},
        {&bmpCn_, "C=KZ;O=Zelto Test;CN=" IVAN_UTF8, 0},
        {&bmpCn_, "C=KZ;O=Zelto Test;CN=" IVAN_8BIT, 0},
        {&bmpCn_, "C=KZ;O=Zelto Test;CN=" PETR_UTF8, CRTS_ERR_DN_NOT_EQUAL},
        {&bmpCn_, "C=RU;O=Zelto Test;CN=" IVAN_UTF8, CRTS_ERR_DN_NOT_EQUAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        ZELTO_ISOLATED_IPC([&] {
            // The directory's entry under the DN.
            {
                Store st;
                st.directory_of({c.cert});
                EXPECT_EQ(st.s.GetCertByKeyOID(0, c.dn, sign, nullptr, nullptr), c.rc) << "directory";
                if (c.rc == 0) {
                    EXPECT_EQ(st.got(), *c.cert);
                }
            }
            // The node store's node of the DN, with the directory refusing the bind.
            {
                std::string norm(c.dn);
                dn2norm(&norm[0]);
                zelto::test::MemVNodes nodes;
                ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
                nodes.nodes()["$$Certificate$$" + std::string(norm.c_str()) + "$OID$" + sign].data = *c.cert;
                Store st;
                st.s.SetSFTP(&nodes);
                st.cert->bindDefault = 49;
                EXPECT_EQ(st.s.GetCertByKeyOID(0, c.dn, sign, nullptr, nullptr), c.rc) << "node store";
                if (c.rc == 0) {
                    EXPECT_EQ(st.got(), *c.cert);
                }
            }
            // A cache record of the certificate's serial; the directory holds the same one.
            {
                ASSERT_EQ(InitCertCache(), 0);
                TCRTSIMPLE parsed;
                Bytes cert = *c.cert;
                ASSERT_EQ(parsed.load_Certificate(cert.data(), static_cast<long>(cert.size())), 0);
                ASSERT_EQ(AddCertNode(parsed.serial, static_cast<int>(parsed.serialLen), parsed.subject,
                                      parsed.keyOid, parsed.pubKey, static_cast<int>(parsed.pubKeyLen), cert.data(),
                                      static_cast<int>(cert.size()), static_cast<unsigned long>(parsed.notBefore)),
                          0);
                Store st;
                st.directory_of({c.cert});
                Bytes sn = serial_of(cert);
                EXPECT_EQ(st.s.GetCertBySerial(0, c.dn, sn.data(), static_cast<long>(sn.size()), nullptr, nullptr),
                          c.rc)
                    << "cache";
                if (c.rc == 0) {
                    EXPECT_EQ(st.got(), *c.cert);
                    EXPECT_EQ(st.cert->count("SearchStart"), 0) << "served from the cache";
                }
            }
        });
    }
}

// A node store that announces a certificate node larger than any certificate: refused
// before anything is allocated or read for it.
TEST_F(StoreClientTest, ANodeStoreSizeBeyondACertificateIsRefused) {
    class Announcing : public zelto::test::MemVNodes {
    public:
        unsigned long announced = 0;  // 0: the node's own size
        int reads = 0;
        int OpenNode(char* name, unsigned long* size, int flags) override {
            const int rc = MemVNodes::OpenNode(name, size, flags);
            if (rc == 0 && announced) *size = announced;
            return rc;
        }
        int ReadBlock(unsigned char* buf, unsigned long len) override {
            ++reads;
            return MemVNodes::ReadBlock(buf, len);
        }
    };
    struct Case {
        unsigned long announced;
        size_t stored;
        int rc;
        int reads;
    } const cases[] = {
        {ULONG_MAX, 0, CRTS_ERR_LOAD, 0},
        {0, 64 * 1024 + 1, CRTS_ERR_LOAD, 0},
        {0, 64 * 1024, CRTS_ERR_STRUCTURE, 1},  // read, and then found not to be a certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced ? "ULONG_MAX" : std::to_string(c.stored));
        ZELTO_ISOLATED_IPC([&] {
            Announcing nodes;
            nodes.announced = c.announced;
            ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
            Bytes data = c.stored ? Bytes(c.stored, 0x30) : given_;
            nodes.nodes()[std::string("$$Certificate$$C=KZ;O=Zelto Test;CN=ivanov$OID$") + kExchOid].data = data;
            Store st;
            st.s.SetSFTP(&nodes);
            unsigned char* out = nullptr;
            long len = 0;
            unsigned char* key = reinterpret_cast<unsigned char*>(const_cast<char*>(kExchOid));
            EXPECT_EQ(st.s.getCertificateSFTP(0, kIvanov, CRTS_BY_KEY_OID, key, static_cast<long>(strlen(kExchOid)),
                                             &out, &len),
                      c.rc);
            EXPECT_EQ(nodes.reads, c.reads);
            EXPECT_EQ(st.s.result, nullptr);
            // The node was closed: the store opens the next one.
            unsigned long size = 0;
            EXPECT_EQ(nodes.OpenNode(const_cast<char*>(nodes.nodes().begin()->first.c_str()), &size, 0), 0);
        });
    }
}

// A connection stopped by SetSockStatus is over for the store client too: the next fetch
// binds again instead of searching on the stopped socket.
TEST_F(StoreClientTest, AStoppedConnectionIsBoundAgain) {
    using namespace zelto::test;
    const auto entry_and_done = [this](const LdapRequest& r) {
        const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("userCertificate;binary")), tlv(0x31, tlv(0x04, cnOld_))})));
        return cat({ldap_message(r.msgId, tlv(0x64, cat({tlv(0x04, text("cn=ivanov")), attrs}))),
                    ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
    LdapResponder dir({reply_bind(0), entry_and_done, reply_bind(0), entry_and_done});
    const std::string url = "ldap://127.0.0.1:" + std::to_string(dir.port());
    ZELTO_ISOLATED_IPC([&] {
        TCRTSIMPLE s;
        s.SetStoreURL(const_cast<char*>(url.c_str()));
        s.SetTimeOut(5);
        unsigned char* out = nullptr;
        long len = 0;
        ASSERT_EQ(s.GetCertByCN(0, "ivanov", &out, &len), 0);
        s.certClient->SetSockStatus();
        EXPECT_FALSE(s.certClient->isConnect());
        ASSERT_EQ(s.GetCertByCN(0, "ivanov", &out, &len), 0);
        EXPECT_EQ(Bytes(out, out + len), cnOld_);
    });
    int binds = 0;
    for (const LdapRequest& r : dir.requests()) binds += r.op == 0x60;
    EXPECT_EQ(binds, 2);
}

}  // namespace
