// The LDAP client against a directory that misbehaves: answers dripped or stalled, endless
// or repeated pages, malformed paging controls and messages built to cost memory. Every call
// ends within its time-out plus a margin; a bound that is hit is a code and, where said, the
// end of the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "support/pki/der_build.h"
#include "support/env/ipc_isolation.h"
#include "net/ldap/ldap_call.h"
#include "support/peers/ldap_responder.h"
#include "support/peers/paced_relay.h"
#include "tldapclient.h"

namespace {

using namespace zelto::test;
using Clock = std::chrono::steady_clock;

constexpr int kTimeOut = 1;                                       // seconds, the client's
// Over the time-out: room for a busy machine's late wake-ups, and still far below what a
// call without its bound would take (the drips and stalls here last ten seconds and more).
constexpr auto kMargin = std::chrono::milliseconds(4000);
const std::string kPagedOid = "1.2.840.113556.1.4.319";

std::string url(const LdapResponder& r) { return "ldap://127.0.0.1:" + std::to_string(r.port()); }

Bytes paged(long id, const Bytes& controlValue) {
    const Bytes control = tlv(0x30, cat({tlv(0x04, text(kPagedOid)), tlv(0x04, controlValue)}));
    return ldap_message(id, ldap_result(0x65, 0), tlv(0xA0, control));
}
Bytes page_done(long id, const std::string& cookie) {
    return paged(id, tlv(0x30, cat({tlv(0x02, {0x00}), tlv(0x04, text(cookie))})));
}
Bytes entry(long id) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, text("a")))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=a")), attrs})));
}

struct Client {
    TLDAPCLIENT c;
    explicit Client(const LdapResponder& peer, int timeOut = kTimeOut) {
        c.SetTimeOut(timeOut);
        EXPECT_EQ(c.NoBind(const_cast<char*>(url(peer).c_str())), 0);
    }
    int read() {
        ATTR* attrs = nullptr;
        int count = 0;
        return c.Read(const_cast<char*>("cn=a"), "cn", false, nullptr, &attrs, &count);
    }
    // A paged search read until it answers something other than an entry.
    int pages(int autoNext, int* finished) {
        void* h = nullptr;
        if (const int rc = c.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 1,
                                              autoNext))
            return rc;
        ATTR* attrs = nullptr;
        int count = 0, rc;
        while ((rc = c.SearchPagesNext(h, &attrs, &count, finished, nullptr)) == LDAPC_IN_PROGRESS ||
               (rc == 0 && *finished == 0)) {
        }
        EXPECT_EQ(c.SearchPagesStop(h), 0);  // the search is over whatever ended it
        return rc;
    }
};

// Calls that wait on the directory: each ends within the time-out however the answer is
// spread out in time.
TEST(LdapHostileDirectory, EveryCallEndsWithinItsTimeOut) {
    std::vector<LdapReply> freshCookies;
    for (int i = 0; i < 2000; ++i)
        freshCookies.push_back([](const LdapRequest& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return page_done(r.msgId, "cookie-" + std::to_string(r.msgId));
        });
    struct Case {
        const char* what;
        std::vector<LdapReply> script;
        int dripMs;
        bool bind;  // the call is a bind, else a Read (or the paged search below)
        bool paging;
    } cases[] = {
        {"a bind answer dripped a byte at a time", {reply_bind(0, std::string(30, 'd'))}, 150, true, false},
        {"a search answer dripped a byte at a time",
         {[](const LdapRequest& r) { return cat({entry(r.msgId), ldap_message(r.msgId, ldap_result(0x65, 0))}); }},
         100, false, false},
        {"a search answered by one byte and then nothing",
         {[](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 0)); }}, 60000, false, false},
        {"empty pages without end, each with a fresh cookie", freshCookies, 0, false, true},
    };
    for (Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        LdapResponder peer(std::move(cs.script));
        if (cs.dripMs) peer.drip(cs.dripMs);
        Client client(peer);
        const auto start = Clock::now();
        int finished = -1;
        const std::string u = "ldap://a:b@127.0.0.1:" + std::to_string(peer.port());
        const int rc = cs.bind ? client.c.Bind(const_cast<char*>(u.c_str()))
                               : cs.paging ? client.pages(1, &finished) : client.read();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(kTimeOut) + kMargin);
        EXPECT_EQ(rc, LDAPC_ERR_SOCK_TIMEOUT);
        EXPECT_FALSE(client.c.isConnect());
    }
}

// BindMulti gives each URL a bind of its own with its own time-out: a first directory that
// stalls costs one time-out and the next one is still tried.
TEST(LdapHostileDirectory, BindMultiGoesOnPastADirectoryThatNeverAnswers) {
    LdapResponder stalled({reply_bind(0)});
    stalled.drip(60000);  // the first byte of the answer, then nothing
    LdapResponder good({reply_bind(0)});
    std::string first = "ldap://a:b@127.0.0.1:" + std::to_string(stalled.port());
    std::string second = "ldap://a:b@127.0.0.1:" + std::to_string(good.port());
    char* list[] = {first.data(), second.data(), nullptr};
    TLDAPCLIENT c;
    c.SetTimeOut(kTimeOut);
    const auto start = Clock::now();
    EXPECT_EQ(c.BindMulti(list, nullptr), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 * kTimeOut) + kMargin);
    EXPECT_EQ(good.requests().size(), 1u);
    EXPECT_TRUE(c.isConnect());
}

// A page that brings nothing and hands back the cookie it was asked with is refused (212)
// instead of being asked for again: the search and the connection end there.
TEST(LdapHostileDirectory, APageRepeatingItsCookieWithoutEntriesIsRefused) {
    for (int autoNext : {0, 1}) {
        SCOPED_TRACE(autoNext ? "automatic" : "on request");
        std::vector<LdapReply> script{[](const LdapRequest& r) { return cat({entry(r.msgId), page_done(r.msgId, "c1")}); }};
        for (int i = 0; i < 50; ++i) script.push_back([](const LdapRequest& r) { return page_done(r.msgId, "c1"); });
        LdapResponder peer(std::move(script));
        Client client(peer);
        int finished = -1;
        EXPECT_EQ(client.pages(autoNext, &finished), LDAPC_ERR_RESPONSE_FORMAT);
        EXPECT_FALSE(client.c.isConnect());
        int searches = 0;
        for (const LdapRequest& r : peer.requests()) searches += r.op == 0x63;
        EXPECT_EQ(searches, 2);
    }
}

// Automatic paging asks for each next page as one exchange with its own time-out: a directory
// that thinks 3 s over every request (a time-out of 5 s, slack a busy machine does not use
// up) and answers two pages that bring nothing before the page with the entry is served, as
// is the same directory without think time. A run of such pages without end, 4.75 s apart
// so that each comes within its time-out, ends within three time-outs of pages asked for
// (and the last one's wait) with 256, and the connection goes with it.
TEST(LdapHostileDirectory, PagesThatBringNothingHaveTheirOwnTimeOutAndABoundedRun) {
    constexpr int kPagesTimeOut = 5;
    const auto after = [](int ms, LdapReply reply) {
        return [ms, reply](const LdapRequest& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return reply(r);
        };
    };
    const auto empty = [](const LdapRequest& r) { return page_done(r.msgId, "cookie-" + std::to_string(r.msgId)); };
    const LdapReply last = [](const LdapRequest& r) { return cat({entry(r.msgId), page_done(r.msgId, "")}); };
    struct Row {
        const char* what;
        int thinkMs;
        int emptyPages;  // before the page with the entry; -1 without end
    } const rows[] = {
        {"two empty pages, each request answered after 3 s", 3000, 2},
        {"two empty pages answered at once", 0, 2},
        {"empty pages 4.75 s apart without end", 4750, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<LdapReply> script;
        for (int i = 0; i < (row.emptyPages < 0 ? 20 : row.emptyPages); ++i) script.push_back(after(row.thinkMs, empty));
        if (row.emptyPages >= 0) script.push_back(after(row.thinkMs, last));
        LdapResponder peer(std::move(script));
        Client client(peer, kPagesTimeOut);
        void* h = nullptr;
        ASSERT_EQ(client.c.SearchPagesStart(&h, const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0, 2, 1), 0);
        ATTR* attrs = nullptr;
        int count = 0, finished = -1;
        const auto start = Clock::now();
        const int rc = client.c.SearchPagesNext(h, &attrs, &count, &finished, nullptr);
        if (row.emptyPages >= 0) {
            EXPECT_EQ(rc, LDAPC_IN_PROGRESS);
            EXPECT_EQ(count, 1);
            if (rc == LDAPC_IN_PROGRESS && count == 1) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len), "a");
            }
            EXPECT_EQ(client.c.SearchPagesNext(h, &attrs, &count, &finished, nullptr), 0);
            EXPECT_EQ(finished, 1);
            EXPECT_TRUE(client.c.isConnect());
        } else {
            EXPECT_EQ(rc, LDAPC_ERR_SOCK_TIMEOUT);
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(4 * kPagesTimeOut) + kMargin);
            EXPECT_FALSE(client.c.isConnect());
        }
        EXPECT_EQ(client.c.SearchPagesStop(h), 0);
    }
}

// An entry of the search under id with a value of n bytes.
Bytes entry_of(long id, size_t n) {
    const Bytes attrs = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x31, tlv(0x04, Bytes(n, 'v')))})));
    return ldap_message(id, tlv(0x64, cat({tlv(0x04, text("cn=b")), attrs})));
}

// A search abandoned after its first entry, then a Read, while the directory still sends the
// rest of the search (450 KB at 50 kB/s, twelve times the floor, taking 1.5 time-outs)
// before it answers the Read: the rest answers nothing, but it comes at a good rate, so the
// Read's answer is served, as it is without a rest. A rest without end at that rate ends the
// call within its allowance of three time-outs and one more time-out; a rest dripped below
// the floor gets no allowance and ends it within about a time-out. The time-outs (3 s for the
// failing calls, 6 s for the served ones) leave room for a busy machine's stalls.
TEST(LdapHostileDirectory, TheRestOfAnAbandonedSearchDoesNotCostTheNextAnswerItsTime) {
    constexpr int kShort = 3, kLong = 6;
    constexpr long kRate = 50000;
    constexpr size_t kRest = 450000;
    constexpr size_t kEntryValue = 1000;
    const LdapReply readAnswer = [](const LdapRequest& r) {
        return cat({entry(r.msgId), ldap_message(r.msgId, ldap_result(0x65, 0))});
    };
    const LdapReply restEntry = [](const LdapRequest& r) { return entry_of(r.msgId, kEntryValue); };
    enum class Rest { None, Whole, Endless, Dripped };
    struct Row {
        const char* what;
        Rest rest;
        int timeOut;
        int want;
        std::chrono::milliseconds within;  // for the calls that fail
    } const rows[] = {
        {"450 KB at 50 kB/s before the answer", Rest::Whole, kLong, 0, {}},
        {"no rest before the answer", Rest::None, kLong, 0, {}},
        {"a rest without end at 50 kB/s", Rest::Endless, kShort, LDAPC_ERR_SOCK_TIMEOUT,
         std::chrono::seconds((zelto::ldap::kStaleTimeOuts + 1) * kShort) + kMargin},
        {"a rest dripped a byte every 100 ms", Rest::Dripped, kShort, LDAPC_ERR_SOCK_TIMEOUT,
         std::chrono::seconds(2 * kShort) + kMargin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const LdapReply search = [&row](const LdapRequest& r) {
            Bytes all = entry(r.msgId);
            const auto add = [&all](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
            if (row.rest == Rest::Whole || row.rest == Rest::Dripped)
                for (size_t sent = 0; sent < kRest; sent += kEntryValue) add(entry_of(r.msgId, kEntryValue));
            if (row.rest != Rest::Endless) add(ldap_message(r.msgId, ldap_result(0x65, 0)));
            return all;
        };
        // The endless rest follows the search's reply, so the Read is never answered.
        LdapResponder dir(row.rest == Rest::Endless ? std::vector<LdapReply>{search}
                                                    : std::vector<LdapReply>{search, readAnswer});
        if (row.rest == Rest::Endless) dir.endless(restEntry, static_cast<int>(kEntryValue * 1000 / kRate));
        PacedRelay relay(dir.port(), 60000);
        if (row.rest == Rest::Whole) relay.rate(kRate);
        // The dripped rest: the first entry goes on whole, the rest byte by byte below.
        if (row.rest == Rest::Dripped) relay.pass_then_hold(static_cast<long>(entry(2).size()));
        TLDAPCLIENT c;
        c.SetTimeOut(row.timeOut);
        ASSERT_EQ(c.NoBind(const_cast<char*>(("ldap://127.0.0.1:" + std::to_string(relay.port())).c_str())), 0);
        ASSERT_EQ(c.SearchStart(const_cast<char*>("o=X"), 2, 0, "cn", false, nullptr, 0, 0), 0);
        ATTR* attrs = nullptr;
        int count = 0;
        ASSERT_EQ(c.SearchNext(&attrs, &count), LDAPC_IN_PROGRESS);
        if (row.rest == Rest::Dripped) relay.drip(100);
        ASSERT_EQ(c.Abandon(), 0);
        const auto start = Clock::now();
        const int rc = c.Read(const_cast<char*>("cn=a"), "cn", false, nullptr, &attrs, &count);
        EXPECT_EQ(rc, row.want);
        if (row.want == 0) {
            ASSERT_EQ(count, 1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(attrs[0].vals[0].val), attrs[0].vals[0].len), "a");
            EXPECT_TRUE(c.isConnect());
        } else {
            EXPECT_LT(Clock::now() - start, row.within);
            EXPECT_FALSE(c.isConnect());
        }
    }
}

// A paging control value with an indefinite length inside is malformed, not an empty cookie
// that would end the search as complete.
TEST(LdapHostileDirectory, APagingControlOfIndefiniteLengthIsMalformed) {
    const Bytes indefinite = {0x30, 0x80, 0x02, 0x01, 0x00, 0x04, 0x80, 0x04, 0x01, 0x78, 0x00, 0x00, 0x00, 0x00};
    LdapResponder peer({[&](const LdapRequest& r) { return paged(r.msgId, indefinite); }});
    Client client(peer);
    int finished = -1;
    EXPECT_EQ(client.pages(0, &finished), LDAPC_ERR_RESPONSE_FORMAT);
    EXPECT_EQ(finished, -1);
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A message of 15 MiB made of 2.6 million empty elements, under the 16 MiB frame limit: it is
// refused (212) before its tree is built, so the memory it costs stays near its own size.
TEST(LdapHostileDirectory, AMessageOfMillionsOfElementsIsRefusedBeforeItsTreeIsBuilt) {
    constexpr size_t kContent = 0xF00000;
    Bytes message = {0x30, 0x84, 0x00, 0xF0, 0x00, 0x00};
    message.resize(message.size() + kContent, 0x04);
    LdapResponder peer({reply_bytes(std::move(message))});
    const int rc = run_child([&] {
        // A time-out of its own: moving 15 MiB through a sanitizer build on a loaded machine
        // takes far longer than the short one of the stalling cases (half a minute seen), so
        // the bound is generous; a tree of the elements shows in the memory below.
        Client client(peer, 600);
        const long before = peak_rss_kib();
        const auto start = Clock::now();
        EXPECT_EQ(client.read(), LDAPC_ERR_RESPONSE_FORMAT);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(300));
        EXPECT_FALSE(client.c.isConnect());
        ASSERT_GT(before, 0);
        // The message itself and its reading; a tree of its elements would be many times more.
        EXPECT_LT(peak_rss_kib() - before, static_cast<long>(6 * kContent / 1024));
    });
    EXPECT_EQ(rc, 0);
}

// The subschema entry of a directory whose schema holds n object classes, and its
// attribute list (the saved schema).
struct LargeSchema {
    Bytes attributes;
    Bytes entry;
    explicit LargeSchema(int n) {
        Bytes values;
        values.reserve(static_cast<size_t>(n) * 48);
        for (int i = 0; i < n; ++i) {
            const Bytes v = tlv(0x04, text("( 1.3.6.1.4.1.9." + std::to_string(i) + " NAME 'c" + std::to_string(i) +
                                           "' SUP top )"));
            values.insert(values.end(), v.begin(), v.end());
        }
        attributes = tlv(0x30, tlv(0x30, cat({tlv(0x04, text("objectClasses")), tlv(0x31, values)})));
        entry = tlv(0x64, cat({tlv(0x04, text("cn=Subschema")), attributes}));
    }
};

// A schema of 300,000 object classes (about 14 MB, under the frame cap) is loaded within a
// small multiple of its size and saved back whole; its parse refuses more descriptions than
// any real schema holds (221) before it makes a record.
TEST(LdapHostileDirectory, ASchemaNearTheFrameCapCostsASmallMultipleOfItsSize) {
    const LargeSchema schema(300000);
    ASSERT_LT(schema.entry.size(), static_cast<size_t>(LDAPC_MAX_RESPONSE) - 16);
    const Bytes rootDse = tlv(
        0x64, cat({tlv(0x04, {}), tlv(0x30, tlv(0x30, cat({tlv(0x04, text("subschemaSubentry")),
                                                          tlv(0x31, tlv(0x04, text("cn=Subschema")))})))}));
    const auto answer = [](const Bytes& entryOp) {
        return [entryOp](const LdapRequest& r) {
            return cat({ldap_message(r.msgId, entryOp), ldap_message(r.msgId, ldap_result(0x65, 0))});
        };
    };
    LdapResponder peer({answer(rootDse), answer(schema.entry)});
    const int rc = run_child([&] {
        // A time-out no busy machine reaches: the test is of memory, and the sanitizer's
        // build takes its time over 14 MB.
        Client client(peer, 600);
        const long before = peak_rss_kib();
        ASSERT_EQ(client.c.LoadSchema(), 0);
        long size = 0;
        ASSERT_EQ(client.c.SaveSchema(nullptr, &size), 0);
        ASSERT_EQ(size, static_cast<long>(schema.attributes.size()));
        Bytes saved(static_cast<size_t>(size));
        ASSERT_EQ(client.c.SaveSchema(saved.data(), &size), 0);
        EXPECT_EQ(saved, schema.attributes);
        saved = Bytes();
        SCHEMA_STRUCT* parsed = nullptr;
        EXPECT_EQ(client.c.ParseSchema(&parsed, nullptr, nullptr), LDAPC_ERR_SCHEMA_FORMAT);
        EXPECT_EQ(parsed, nullptr);
        ASSERT_GT(before, 0);
#if !defined(__SANITIZE_ADDRESS__)
        // The frame and one tree of the values at the most: about 2.9 times the answer. The
        // sanitizer's redzones around each node make its figures meaningless.
        EXPECT_LT((peak_rss_kib() - before) * 1024, static_cast<long>(4 * schema.attributes.size()));
#endif
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
