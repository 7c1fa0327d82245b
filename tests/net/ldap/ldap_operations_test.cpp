// The LDAP client's entry operations and schema slots against a private slapd on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ldap_filter.h"
#include "ldap_schema_lists.h"
#include "support/peers/slapd_peer.h"
#include "tldapclient.h"

namespace {

using zelto::test::SlapdPeer;

const char kPeople[] = "ou=people,o=Zelto,c=KZ";
const char kIvanDn[] = "cn=Ivan,ou=people,o=Zelto,c=KZ";

char* c(const char* s) { return const_cast<char*>(s); }
unsigned char* uc(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }

std::string value(const ATTR* attrs, int count, const char* type) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(attrs[i].type, type) == 0 && attrs[i].nvals > 0)
            return std::string(reinterpret_cast<char*>(attrs[i].vals[0].val), attrs[i].vals[0].len);
    return "<none>";
}

// Output of an ldapsearch run against the peer (anonymous, LDIF without comments).
std::string ldapsearch(int port, const std::string& args) {
    const std::string cmd = "ldapsearch -x -LLL -o ldif-wrap=no -H ldap://127.0.0.1:" + std::to_string(port) + " " + args;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}
int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (size_t at = 0; (at = text.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    return n + (text.rfind(prefix, 0) == 0 ? 1 : 0);
}

class LdapOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { slapd_ = new SlapdPeer; }
    static void TearDownTestSuite() {
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(slapd_->ok());
        client_.SetTimeOut(20);
    }
    void TearDown() override { client_.UnBind(); }
    std::string url(const std::string& userinfo = "", const std::string& dn = "") const {
        return "ldap://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" +
               std::to_string(slapd_->ldapPort()) + (dn.empty() ? "" : "/" + dn);
    }
    int anonymous() { return client_.NoBind(c(url().c_str())); }
    int admin() { return client_.Bind(c(url("admin:Secret-0", "cn=admin,o=Zelto,c=KZ").c_str())); }

    static SlapdPeer* slapd_;
    TLDAPCLIENT client_;
};
SlapdPeer* LdapOperations::slapd_ = nullptr;

TEST_F(LdapOperations, ReadOneEntryAndMissOne) {
    ASSERT_EQ(anonymous(), 0);
    ATTR* attrs = nullptr;
    int count = 0;
    ASSERT_EQ(client_.Read(c(kIvanDn), "cn, sn", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(value(attrs, count, "cn"), "Ivan");
    EXPECT_EQ(value(attrs, count, "sn"), "Ivanov");
    EXPECT_EQ(client_.Read(c("cn=Nobody,ou=people,o=Zelto,c=KZ"), nullptr, false, nullptr, &attrs, &count), 32);
    // A filter that the entry does not match: no entry either.
    TFILTER f;
    fqueue* other = f.f_Equal(c("sn"), uc("Petrov"), 6);
    EXPECT_EQ(client_.Read(c(kIvanDn), nullptr, false, other->der, &attrs, &count), 32);
}

TEST_F(LdapOperations, SearchWithAFilterEntryByEntry) {
    ASSERT_EQ(anonymous(), 0);
    TFILTER f;
    fqueue* both[] = {f.f_Present(c("objectClass")), f.f_SubStrInit(c("uid"), uc("al"), 2)};
    fqueue* filter = f.f_and(both, 2);
    ASSERT_EQ(client_.SearchStart(c(kPeople), 2, 0, "uid", false, filter->der, 0, 0), 0);
    std::vector<std::string> uids;
    ATTR* attrs = nullptr;
    int count = 0;
    int rc;
    std::string dn;
    while ((rc = client_.SearchNext(&attrs, &count)) == -1) {
        uids.push_back(value(attrs, count, "uid"));
        dn = client_.GetLastDN();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dn, "uid=alice,ou=people,o=Zelto,c=KZ");
    EXPECT_EQ(uids, std::vector<std::string>{"alice"});
    // slapd shows the filter it received in its own text form.
    EXPECT_GE(slapd_->waitLog("filter=\"(&(objectClass=*)(uid=al*))\"", 1), 1);
}

TEST_F(LdapOperations, ASearchStoppedEarlyLeavesTheNextCallCorrect) {
    ASSERT_EQ(anonymous(), 0);
    ASSERT_EQ(client_.SearchStart(c(kPeople), 2, 0, "cn", false, nullptr, 0, 0), 0);
    ATTR* attrs = nullptr;
    int count = 0;
    ASSERT_EQ(client_.SearchNext(&attrs, &count), -1);
    // The rest of that search is still on its way; the read gets its own answer.
    ASSERT_EQ(client_.Read(c(kIvanDn), "sn", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(value(attrs, count, "sn"), "Ivanov");
    ASSERT_EQ(client_.Read(c(kIvanDn), "uid", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(value(attrs, count, "uid"), "ivan");
}

// The fixture's referral object, read without ManageDsaIT: a base read is answered with a
// referral (10) and a subtree search over it with a search reference (210), each carrying
// the object's URI; the client reads on normally afterwards.
TEST_F(LdapOperations, ReferralObjectGivesReferralAndReference) {
    const char kLinks[] = "ou=links,o=Zelto,c=KZ";
    const std::string kRef = "ldap://127.0.0.2/o=Partner,c=KZ";
    ASSERT_EQ(anonymous(), 0);
    ATTR* attrs = nullptr;
    int count = -1;
    EXPECT_EQ(client_.Read(c("ou=partner,ou=links,o=Zelto,c=KZ"), nullptr, false, nullptr, &attrs, &count), 10);
    ASSERT_EQ(client_.GetReferralCount(), 1);
    ASSERT_NE(client_.GetReferralURL(0), nullptr);
    EXPECT_EQ(std::string(client_.GetReferralURL(0)).rfind(kRef, 0), 0u) << client_.GetReferralURL(0);
    EXPECT_EQ(client_.GetReferralURL(1), nullptr);
    EXPECT_EQ(client_.GetReferralURL(-1), nullptr);

    ASSERT_EQ(client_.SearchStart(c(kLinks), 2, 0, "ou", false, nullptr, 0, 0), 0);
    std::vector<std::string> dns, uris;
    int rc;
    while ((rc = client_.SearchNext(&attrs, &count)) == -1 || rc == 210) {
        if (rc == -1) {
            dns.push_back(client_.GetLastDN());
            continue;
        }
        EXPECT_EQ(attrs, nullptr);
        EXPECT_EQ(count, 0);
        for (int i = 0; i < client_.GetReferralCount(); ++i) uris.push_back(client_.GetReferralURL(i));
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dns, std::vector<std::string>{kLinks});
    ASSERT_EQ(uris.size(), 1u);
    EXPECT_EQ(uris[0].rfind(kRef, 0), 0u) << uris[0];
    // A reference is data of its response only: the next result has none.
    ASSERT_EQ(client_.Read(c(kIvanDn), "sn", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(value(attrs, count, "sn"), "Ivanov");
    EXPECT_EQ(client_.GetReferralCount(), 0);
}

TEST_F(LdapOperations, AddCompareModifyDeleteWithACyrillicName) {
    ASSERT_EQ(admin(), 0);
    // "Пётр" in Windows-1251; the directory keeps it in UTF-8.
    const std::string cn1251 = "\xCF\xB8\xF2\xF0";
    const std::string cnUtf8 = "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80";
    const std::string dn = "cn=" + cn1251 + "," + kPeople;
    ATTR_VAL oc[] = {{uc("inetOrgPerson"), 13}, {}};
    ATTR_VAL cn[] = {{uc(cn1251.c_str()), 4}, {}};
    ATTR_VAL sn[] = {{uc("Petrov"), 6}, {}};
    ATTR record[] = {{c("objectClass"), 1, oc, 0}, {c("cn"), 1, cn, 0}, {c("sn"), 1, sn, 0}};
    client_.Del(c(dn.c_str())); // left over from an earlier run of the same peer
    ASSERT_EQ(client_.Add(c(dn.c_str()), record, 3), 0);

    const std::string utf8Dn = "cn=" + cnUtf8 + "," + kPeople;
    const std::string ldif = ldapsearch(slapd_->ldapPort(), "-b '" + utf8Dn + "' -s base cn");
    EXPECT_NE(ldif.find("cn:: 0J/RkdGC0YA="), std::string::npos) << ldif; // base64 of the UTF-8 name

    ATTR* attrs = nullptr;
    int count = 0;
    ASSERT_EQ(client_.Read(c(dn.c_str()), "cn", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(value(attrs, count, "cn"), cn1251);

    EXPECT_EQ(client_.Compare(c(dn.c_str()), c("sn"), uc("Petrov"), 6), 6);
    EXPECT_EQ(client_.Compare(c(dn.c_str()), c("sn"), uc("Sidorov"), 7), 5);

    ATTR_VAL newSn[] = {{uc("Sidorov"), 7}, {}};
    ATTR_VAL mail[] = {{uc("p@x.kz"), 6}, {}};
    ATTR change[] = {{c("sn"), 1, newSn, 2}, {c("mail"), 1, mail, 0}};
    ASSERT_EQ(client_.Modify(c(dn.c_str()), change, 2), 0);
    ASSERT_EQ(client_.Read(c(dn.c_str()), "sn mail", false, nullptr, &attrs, &count), 0);
    EXPECT_EQ(value(attrs, count, "sn"), "Sidorov");
    EXPECT_EQ(value(attrs, count, "mail"), "p@x.kz");

    // A refused record sends nothing and gives its id back.
    ATTR bad[] = {{c(""), 1, sn, 0}};
    const uint32_t before = client_.msgId;
    EXPECT_EQ(client_.Add(c(dn.c_str()), bad, 1), LDAPC_ERR_ATTR_NAME_EMPTY);
    EXPECT_EQ(client_.msgId, before);

    EXPECT_EQ(client_.Add(c(dn.c_str()), record, 3), 68); // entry already exists
    ASSERT_EQ(client_.Del(c(dn.c_str())), 0);
    EXPECT_EQ(client_.Read(c(dn.c_str()), nullptr, false, nullptr, &attrs, &count), 32);
    EXPECT_EQ(client_.Del(c(dn.c_str())), 32);
}

TEST_F(LdapOperations, SchemaLoadSaveReloadAndParse) {
    ASSERT_EQ(anonymous(), 0);
    ASSERT_EQ(client_.LoadSchema(), 0);
    long size = 0;
    ASSERT_EQ(client_.SaveSchema(nullptr, &size), 0);
    ASSERT_GT(size, 1000);
    std::vector<unsigned char> saved(static_cast<size_t>(size));
    ASSERT_EQ(client_.SaveSchema(saved.data(), &size), 0);

    TLDAPCLIENT offline;
    ASSERT_EQ(offline.LoadSchema(saved.data(), size), 0);
    long again = 0;
    ASSERT_EQ(offline.SaveSchema(nullptr, &again), 0);
    std::vector<unsigned char> resaved(static_cast<size_t>(again));
    ASSERT_EQ(offline.SaveSchema(resaved.data(), &again), 0);
    EXPECT_EQ(resaved, saved);

    SCHEMA_STRUCT* s = nullptr;
    int code = -1;
    char* pos = nullptr;
    ASSERT_EQ(offline.ParseSchema(&s, &code, &pos), 0);
    const std::string ldif = ldapsearch(slapd_->ldapPort(), "-b cn=Subschema -s base '(objectClass=*)' " "objectClasses attributeTypes ldapSyntaxes matchingRules matchingRuleUse");
    EXPECT_EQ(s->objectClasses.count, count_lines(ldif, "objectClasses:"));
    EXPECT_EQ(s->attributeTypes.count, count_lines(ldif, "attributeTypes:"));
    EXPECT_EQ(s->syntaxes.count, count_lines(ldif, "ldapSyntaxes:"));
    EXPECT_EQ(s->matchingRules.count, count_lines(ldif, "matchingRules:"));
    EXPECT_EQ(s->matchingRuleUses.count, count_lines(ldif, "matchingRuleUse:"));
    EXPECT_GT(s->objectClasses.count, 10);
}

TEST_F(LdapOperations, SchemaTimeAsTextAndAsUtcTime) {
    ASSERT_EQ(anonymous(), 0);
    char text[LDAP_SCHEMA_TIME_SIZE] = "";
    ASSERT_EQ(client_.GetSchemaTime(text), 0);
    const std::string ldif = ldapsearch(slapd_->ldapPort(), "-b cn=Subschema -s base '(objectClass=*)' modifyTimestamp");
    EXPECT_NE(ldif.find(std::string("modifyTimestamp: ") + text), std::string::npos) << ldif;
    ASSERT_EQ(std::strlen(text), 15u);
    long when = 0;
    ASSERT_EQ(client_.GetSchemaTime(&when), 0);
    std::tm t{};
    ASSERT_NE(strptime(text, "%Y%m%d%H%M%SZ", &t), nullptr);
    EXPECT_EQ(when, static_cast<long>(timegm(&t)));
}

}  // namespace

namespace {

TEST_F(LdapOperations, WhoAmIThroughExtension) {
    ASSERT_EQ(client_.Bind(c(url("ivan:Secret-1", kIvanDn).c_str())), 0);
    char name[LDAP_EXT_NAME_SIZE];
    unsigned char* value = nullptr;
    long len = -1;
    ASSERT_EQ(client_.Extension(c("1.3.6.1.4.1.4203.1.11.3"), nullptr, 0, name, &value, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), len), std::string("dn:") + kIvanDn);
    EXPECT_STREQ(name, "");
}

}  // namespace
