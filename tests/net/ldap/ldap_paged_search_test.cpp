// The LDAP client's paged search against a private slapd with a bulk of entries, and against
// a scripted peer for page ends slapd does not produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "ldap_filter.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/slapd_peer.h"
#include "tldapclient.h"

namespace {

using zelto::test::SlapdPeer;

const char kBulk[] = "ou=bulk,o=Zelto,c=KZ";
constexpr int kEntries = 25;

char* c(const char* s) { return const_cast<char*>(s); }
unsigned char* uc(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }
std::string bulk_dn(int i) { return "cn=u" + std::to_string(i) + "," + kBulk; }

// One person of the bulk, named cn.
int add_person(TLDAPCLIENT& admin, const std::string& cn) {
    ATTR_VAL oc[] = {{uc("person"), 6}, {}};
    ATTR_VAL cnv[] = {{uc(cn.c_str()), static_cast<long>(cn.size())}, {}};
    ATTR_VAL sn[] = {{uc("Bulk"), 4}, {}};
    ATTR person[] = {{c("objectClass"), 1, oc, 0}, {c("cn"), 1, cnv, 0}, {c("sn"), 1, sn, 0}};
    return admin.Add(c(("cn=" + cn + "," + kBulk).c_str()), person, 3);
}

class LdapPagedSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        slapd_ = new SlapdPeer;
        if (!slapd_->ok()) return;
        // The bulk: one folder of kEntries people, written by the root DN.
        TLDAPCLIENT admin;
        const std::string url = "ldap://admin:Secret-0@127.0.0.1:" + std::to_string(slapd_->ldapPort()) +
                                "/cn=admin,o=Zelto,c=KZ";
        ASSERT_EQ(admin.Bind(c(url.c_str())), 0);
        ATTR_VAL ou[] = {{uc("organizationalUnit"), 18}, {}};
        ATTR_VAL name[] = {{uc("bulk"), 4}, {}};
        ATTR folder[] = {{c("objectClass"), 1, ou, 0}, {c("ou"), 1, name, 0}};
        ASSERT_EQ(admin.Add(c(kBulk), folder, 2), 0);
        for (int i = 0; i < kEntries; ++i) ASSERT_EQ(add_person(admin, "u" + std::to_string(i)), 0);
        admin.UnBind();
    }
    static void TearDownTestSuite() {
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(slapd_->ok());
        client_.SetTimeOut(20);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(slapd_->ldapPort());
        ASSERT_EQ(client_.NoBind(c(url.c_str())), 0);
    }
    void TearDown() override { client_.UnBind(); }

    // The people of the bulk, one level below it.
    int start(void** h, int pageSize, int autoNext) {
        TFILTER f;
        fqueue* people = f.f_Equal(c("objectClass"), uc("person"), 6);
        return client_.SearchPagesStart(h, c(kBulk), 1, 0, "cn", false, people->der, 0, 0, pageSize, autoNext);
    }
    // Reads to the end: the names found and the page ends seen (finished 0).
    int read_all(void* h, std::set<std::string>& names, int& pageEnds) {
        ATTR* attrs = nullptr;
        int count = 0, finished = -1;
        for (;;) {
            const int rc = client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr);
            if (rc == -1) {
                EXPECT_TRUE(count == 1 && names.insert(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val),
                                                                   attrs[0].vals[0].len))
                                              .second);
                continue;
            }
            if (rc != 0 || finished == 1) return rc;
            ++pageEnds;
        }
    }

    static SlapdPeer* slapd_;
    TLDAPCLIENT client_;
};
SlapdPeer* LdapPagedSearch::slapd_ = nullptr;

TEST_F(LdapPagedSearch, PagesOnRequestAndAutomatically) {
    struct Row {
        int pageSize, autoNext, pageEnds;
    } rows[] = {{10, 0, 2}, {10, 1, 0}, {7, 1, 0}, {5, 1, 0}, {100, 0, 0}, {kEntries, 0, 0}, {kEntries, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pageSize) + (r.autoNext ? " automatic" : " on request"));
        void* h = nullptr;
        ASSERT_EQ(start(&h, r.pageSize, r.autoNext), 0);
        std::set<std::string> names;
        int pageEnds = 0;
        EXPECT_EQ(read_all(h, names, pageEnds), 0);
        EXPECT_EQ(names.size(), static_cast<size_t>(kEntries));
        // Without automatic paging every page but the last ends with finished 0.
        EXPECT_EQ(pageEnds, r.pageEnds);
        int finished = 0;
        EXPECT_EQ(client_.SearchPagesNext(h, nullptr, nullptr, &finished, nullptr), LDAPC_ERR_SEARCH_FINISHED);
        EXPECT_EQ(client_.SearchPagesStop(h), 0); // frees the finished handle, sends nothing
    }
    EXPECT_EQ(client_.SearchPagesNext(nullptr, nullptr, nullptr, nullptr, nullptr), LDAPC_ERR_SEARCH_HANDLE);
    EXPECT_EQ(client_.SearchPagesStop(nullptr), LDAPC_ERR_SEARCH_HANDLE);
}

TEST_F(LdapPagedSearch, StopsInEveryStateLeaveTheClientUsable) {
    ATTR* attrs = nullptr;
    int count = 0, finished = -1;
    auto read_works = [&] {
        ATTR* a = nullptr;
        int n = 0;
        EXPECT_EQ(client_.Read(c(bulk_dn(3).c_str()), "sn", false, nullptr, &a, &n), 0);
        EXPECT_EQ(n, 1);
    };
    // After an entry: nothing happens, the handle stays; at the page end: stopped.
    void* h = nullptr;
    ASSERT_EQ(start(&h, 10, 0), 0);
    ASSERT_EQ(client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
    EXPECT_EQ(client_.SearchPagesStop(h), -1);
    int rc;
    while ((rc = client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr)) == -1) {
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(finished, 0);
    EXPECT_EQ(client_.SearchPagesStop(h), 0);
    read_works();

    // Right after the start, with the first page under way: abandoned.
    ASSERT_EQ(start(&h, 10, 1), 0);
    EXPECT_EQ(client_.SearchPagesStop(h), 0);
    read_works();

    // With automatic paging, in the middle of the second page: the search goes on.
    ASSERT_EQ(start(&h, 10, 1), 0);
    for (int i = 0; i < 13; ++i) ASSERT_EQ(client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
    EXPECT_EQ(client_.SearchPagesStop(h), -1);
    std::set<std::string> rest;
    int pageEnds = 0;
    EXPECT_EQ(read_all(h, rest, pageEnds), 0);
    EXPECT_EQ(rest.size(), static_cast<size_t>(kEntries - 13));
    EXPECT_EQ(client_.SearchPagesStop(h), 0);
    read_works();
}

// Entries deleted while a paged search is between pages are simply not delivered: the
// search goes on with the cookie, nothing is delivered twice, and when every entry still due
// is gone the next page is an empty last page.
TEST_F(LdapPagedSearch, EntriesDeletedBetweenPages) {
    TLDAPCLIENT admin;
    const std::string adminUrl = "ldap://admin:Secret-0@127.0.0.1:" + std::to_string(slapd_->ldapPort()) +
                                 "/cn=admin,o=Zelto,c=KZ";
    ASSERT_EQ(admin.Bind(c(adminUrl.c_str())), 0);
    struct Row {
        int autoNext, deleteUnread; // entries still due deleted after the first page
    } rows[] = {{0, 3}, {1, 3}, {0, kEntries - 5}, {1, kEntries - 5}};
    std::set<std::string> gone;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.autoNext ? "automatic" : "on request") + ", deleting " +
                     std::to_string(r.deleteUnread));
        // Put back what an earlier row deleted.
        for (const std::string& cn : gone) {
            ASSERT_EQ(add_person(admin, cn), 0);
        }
        gone.clear();

        void* h = nullptr;
        ASSERT_EQ(start(&h, 5, r.autoNext), 0);
        ATTR* attrs = nullptr;
        int count = 0, finished = -1;
        std::set<std::string> first;
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
            first.insert(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len));
        }
        if (!r.autoNext) {
            ASSERT_EQ(client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr), 0);
            ASSERT_EQ(finished, 0);
        }
        // One entry already delivered and deleteUnread entries still due.
        gone.insert(*first.begin());
        for (int i = 0; i < kEntries && static_cast<int>(gone.size()) < r.deleteUnread + 1; ++i)
            if (!first.count("u" + std::to_string(i))) gone.insert("u" + std::to_string(i));
        for (const std::string& cn : gone) ASSERT_EQ(admin.Del(c(("cn=" + cn + "," + kBulk).c_str())), 0);

        std::set<std::string> rest;
        int pageEnds = 0;
        EXPECT_EQ(read_all(h, rest, pageEnds), 0);
        EXPECT_EQ(rest.size(), static_cast<size_t>(kEntries - 5 - r.deleteUnread));
        for (const std::string& cn : rest) {
            EXPECT_FALSE(first.count(cn)) << cn << " delivered twice";
            EXPECT_FALSE(gone.count(cn)) << cn << " delivered after its deletion";
        }
        EXPECT_EQ(client_.SearchPagesStop(h), 0);
    }
    for (const std::string& cn : gone) {
        ASSERT_EQ(add_person(admin, cn), 0);
    }
    admin.UnBind();
}

TEST_F(LdapPagedSearch, OnRequestPagingTakesNewAttributesForTheNextPage) {
    void* h = nullptr;
    ASSERT_EQ(start(&h, 20, 0), 0);
    ATTR* attrs = nullptr;
    int count = 0, finished = -1;
    int rc;
    while ((rc = client_.SearchPagesNext(h, &attrs, &count, &finished, nullptr)) == -1) EXPECT_STREQ(attrs[0].type, "cn");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(finished, 0);
    int second = 0;
    while ((rc = client_.SearchPagesNext(h, &attrs, &count, &finished, "sn")) == -1) {
        ++second;
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(attrs[0].type, "sn");
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(second, kEntries - 20);
    EXPECT_EQ(client_.SearchPagesStop(h), 0);
}

}  // namespace

namespace {

using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::LdapReply;
using zelto::test::LdapRequest;
using zelto::test::ldap_message;
using zelto::test::ldap_result;
using zelto::test::text;
using zelto::test::tlv;

// A page's done message carrying the paged-results control with the cookie.
Bytes page_done(long id, const std::string& cookie) {
    const Bytes value = tlv(0x30, cat({tlv(0x02, {0x00}), tlv(0x04, text(cookie))}));
    const Bytes control = tlv(0x30, cat({tlv(0x04, text("1.2.840.113556.1.4.319")), tlv(0x04, value)}));
    return ldap_message(id, ldap_result(0x65, 0), tlv(0xA0, control));
}
Bytes one_entry(long id, const std::string& cn) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, text(cn)))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=" + cn)), attrs})));
}

// A re-issued page that answers with its done message first (and a new cookie) is one more
// page end: automatic paging asks for the next page instead of waiting for entries.
TEST(LdapPagedSearchScripted, APageThatStartsWithItsDoneMessage) {
    zelto::test::LdapResponder peer({
        [](const LdapRequest& r) { return cat({one_entry(r.msgId, "a"), page_done(r.msgId, "c1")}); },
        [](const LdapRequest& r) { return page_done(r.msgId, "c2"); },
        [](const LdapRequest& r) { return cat({one_entry(r.msgId, "b"), page_done(r.msgId, "")}); },
    });
    TLDAPCLIENT client;
    client.SetTimeOut(5);
    const std::string url = "ldap://127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(client.NoBind(const_cast<char*>(url.c_str())), 0);
    void* h = nullptr;
    ASSERT_EQ(client.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 1, 1), 0);
    ATTR* attrs = nullptr;
    int count = 0, finished = -1;
    ASSERT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
    ASSERT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len), "b");
    EXPECT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(client.SearchPagesStop(h), 0);
    // Three search requests went out, the second and third with the cookies in turn.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const LdapRequest& r : requests) EXPECT_EQ(r.op, 0x63);
    const auto has = [](const Bytes& der, const std::string& s) {
        return std::search(der.begin(), der.end(), s.begin(), s.end()) != der.end();
    };
    EXPECT_TRUE(has(requests[1].der, "c1"));
    EXPECT_TRUE(has(requests[2].der, "c2"));
    client.UnBind();
}

}  // namespace

namespace {

using namespace zelto::test;

// A page that ends in an error after an entry ends the search: SearchPagesStop frees the
// handle at once and sends nothing, where the entry read before would otherwise hold the
// handle in "entries still being read" for good.
TEST(LdapPagedSearchScripted, AnErrorAfterAnEntryLetsTheHandleGo) {
    struct Case {
        const char* name;
        int doneCode; // the first page's done message after its entry; -1: the connection ends
        int want;     // what SearchPagesNext gives for it
    } cases[] = {
        {"size limit", 4, 4},
        {"done without the paged control", 0, LDAPC_ERR_CONTROL_NOT_FOUND},
        {"connection closed", -1, -1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const LdapReply page = [&cs](const LdapRequest& r) {
            return cat({one_entry(r.msgId, "a"), cs.doneCode < 0 ? Bytes{} : ldap_message(r.msgId, ldap_result(0x65, cs.doneCode))});
        };
        LdapResponder peer({}, true);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(peer.port());
        for (int autoNext : {0, 1}) {
            SCOPED_TRACE(autoNext ? "automatic" : "on request");
            peer.reset({page});
            TLDAPCLIENT client;
            client.SetTimeOut(5);
            ASSERT_EQ(client.NoBind(const_cast<char*>(url.c_str())), 0);
            void* h = nullptr;
            ASSERT_EQ(client.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 5,
                                              autoNext),
                      0);
            ATTR* attrs = nullptr;
            int count = 0, finished = -1;
            ASSERT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
            const int rc = client.SearchPagesNext(h, &attrs, &count, &finished, nullptr);
            if (cs.want < 0)
                EXPECT_TRUE(rc >= 239 && rc <= 259) << rc; // a socket failure
            else
                EXPECT_EQ(rc, cs.want);
            EXPECT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), LDAPC_ERR_SEARCH_FINISHED);
            EXPECT_EQ(client.SearchPagesStop(h), 0);
            client.UnBind();
            // Only the search went out: no stop request, no abandon.
            for (const LdapRequest& r : peer.requests()) EXPECT_NE(r.op, 0x50);
            int searches = 0;
            for (const LdapRequest& r : peer.requests()) searches += r.op == 0x63;
            EXPECT_EQ(searches, 1);
        }
    }
}

}  // namespace

namespace {

using namespace zelto::test;

// A client whose next paging control is queued and then reported as failed, as when memory
// runs out half way through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FailingControl : public TLDAPCLIENT {
public:
    bool failNext = false;
    int AddControlReqv(char* oid, bool critical, unsigned char* value, long len) override {
        const int rc = TLDAPCLIENT::AddControlReqv(oid, critical, value, len);
        if (!failNext) return rc;
        failNext = false;
        return LDAPC_ERR_MEMORY;
    }
};
#pragma GCC diagnostic pop

// A page request that fails takes its critical paging control with it: the next request
// (here a bind) goes out without it.
TEST(LdapPagedSearchScripted, AFailedPageRequestLeavesNoControlForTheNextRequest) {
    const std::string pagedOid = "1.2.840.113556.1.4.319";
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "the first page" : "a next page");
        std::vector<LdapReply> script;
        if (!atStart)
            script.push_back([](const LdapRequest& r) { return cat({one_entry(r.msgId, "a"), page_done(r.msgId, "c1")}); });
        script.push_back(reply_bind(0));
        script.push_back([](const LdapRequest& r) { return page_done(r.msgId, ""); });  // the stop
        LdapResponder peer(std::move(script));
        FailingControl client;
        client.SetTimeOut(5);
        const std::string url = "ldap://127.0.0.1:" + std::to_string(peer.port());
        ASSERT_EQ(client.NoBind(const_cast<char*>(url.c_str())), 0);
        void* h = nullptr;
        client.failNext = atStart;
        const int started = client.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 1, 0);
        if (atStart) {
            EXPECT_EQ(started, LDAPC_ERR_MEMORY);
        } else {
            ASSERT_EQ(started, 0);
            ATTR* attrs = nullptr;
            int count = 0, finished = -1;
            ASSERT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), -1);
            ASSERT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), 0);
            ASSERT_EQ(finished, 0);
            client.failNext = true;
            EXPECT_EQ(client.SearchPagesNext(h, &attrs, &count, &finished, nullptr), LDAPC_ERR_MEMORY);
        }
        ASSERT_EQ(client.Bind(const_cast<char*>(url.c_str())), 0);
        const auto requests = peer.requests();
        ASSERT_FALSE(requests.empty());
        const Bytes& bind = requests.back().der;
        EXPECT_EQ(requests.back().op, 0x60);
        EXPECT_EQ(std::search(bind.begin(), bind.end(), pagedOid.begin(), pagedOid.end()), bind.end());
        if (h) {
            EXPECT_EQ(client.SearchPagesStop(h), 0);
        }
        client.UnBind();
    }
}

}  // namespace
