// Resolver helpers: the mapping of resolver answers to result codes, suffix searches and the
// host name of a DN, through a fake resolver so that no query leaves the machine.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dn_norm.h"
#include "foundation/dn/dn_resolver.h"

namespace {

using zelto::dn::Resolver;
using zelto::dn::ResolverScope;

// Answers by host name: 0 with the address 10.0.0.<n>, or a getaddrinfo error code.
struct FakeAnswer {
    // rc is what the fake lookup returns for the name; sys_errno goes into errno only when rc is
    // not 0, so EAI_SYSTEM cases can carry a system error.
    int rc;
    int sys_errno;
};
// Keyed by the exact node string the fake is asked for; a name absent from the map answers
// EAI_NONAME.
std::map<std::string, FakeAnswer> g_answers;
// Every node asked for, in order, so a test can check which suffixes a search tried.
std::vector<std::string> g_asked;
int g_live = 0;  // result lists not yet released

// One allocation holds the addrinfo and the sockaddr_in it points to; ai is the first member, so
// the addrinfo pointer handed out is also the FakeList pointer that fake_release deletes.
struct FakeList {
    addrinfo ai;
    sockaddr_in sin;
};

// Stands in for getaddrinfo: it checks the hints it is given (service 62200, IPv4 stream sockets,
// canonical name with a numeric service), records the node and answers from g_answers.
int fake_lookup(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    g_asked.emplace_back(node);
    EXPECT_STREQ(service, "62200");
    EXPECT_EQ(hints->ai_family, AF_INET);
    EXPECT_EQ(hints->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(hints->ai_flags, AI_CANONNAME | AI_NUMERICSERV);
    auto it = g_answers.find(node);
    const FakeAnswer a = it == g_answers.end() ? FakeAnswer{EAI_NONAME, 0} : it->second;
    if (a.rc != 0) {
        errno = a.sys_errno;
        return a.rc;
    }
    // Value-initialised, so ai_next is null and the list holds one entry.
    auto* list = new FakeList();
    list->sin.sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.7", &list->sin.sin_addr);
    list->ai.ai_family = AF_INET;
    list->ai.ai_addr = reinterpret_cast<sockaddr*>(&list->sin);
    list->ai.ai_addrlen = sizeof list->sin;
    *res = &list->ai;
    // Each successful answer must be matched by one fake_release call, since TearDown expects the
    // count back at 0.
    ++g_live;
    return 0;
}

void fake_release(addrinfo* res) {
    --g_live;
    delete reinterpret_cast<FakeList*>(res);
}

const Resolver kFake = {&fake_lookup, &fake_release, nullptr};

class DnResolver : public ::testing::Test {
protected:
    // The globals outlive each test, so they are reset before it.
    void SetUp() override {
        g_answers.clear();
        g_asked.clear();
        g_live = 0;
    }
    void TearDown() override { EXPECT_EQ(g_live, 0); }
    ResolverScope scope_{&kFake};
};

TEST_F(DnResolver, MapsResolverAnswersToCodes) {
    struct Case {
        int rc;
        int sys_errno;
        int expect;
    } cases[] = {
        {EAI_ADDRFAMILY, 0, DN_ERR_HOST_UNKNOWN}, {EAI_FAIL, 0, DN_ERR_HOST_UNKNOWN},
        {EAI_FAMILY, 0, DN_ERR_HOST_UNKNOWN},     {EAI_NONAME, 0, DN_ERR_HOST_UNKNOWN},
        {EAI_SERVICE, 0, DN_ERR_HOST_UNKNOWN},    {EAI_NODATA, 0, DN_ERR_HOST_UNKNOWN},
        {EAI_BADFLAGS, 0, DN_ERR_HOST_ARGS},      {EAI_SOCKTYPE, 0, DN_ERR_HOST_ARGS},
        {EAI_AGAIN, 0, DN_ERR_HOST_AGAIN},        {EAI_MEMORY, 0, DN_ERR_HOST_AGAIN},
        {EAI_SYSTEM, EMFILE, EMFILE},
        // A system error that left errno at 0 must not read as success.
        {EAI_SYSTEM, 0, DN_ERR_HOST_UNKNOWN},
    };
    // Each case rewrites the answer for one name and passes no address buffer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rc);
        g_answers["h.example"] = {c.rc, c.sys_errno};
        EXPECT_EQ(check_host_exists("h.example", nullptr, 0), c.expect);
    }
    g_answers["ok.example"] = {0, 0};
    char addr[16];
    EXPECT_EQ(check_host_exists("ok.example", addr, sizeof addr), DN_OK);
    EXPECT_STREQ(addr, "10.0.0.7");
    char tiny[4];
    EXPECT_EQ(check_host_exists("ok.example", tiny, sizeof tiny), DN_ERR_TOO_LONG);
}

// For "a.b.org.kz" the search asks "b.org.kz" first, never the whole name, then "org.kz", which
// resolves.
TEST_F(DnResolver, LongestResolvableSuffix) {
    const char* host = "a.b.org.kz";
    const char* p = host;
    char addr[16];
    g_answers["org.kz"] = {0, 0};
    EXPECT_EQ(get_net_address(host, &p, addr, sizeof addr), DN_OK);
    EXPECT_EQ(p, host + 3);  // the '.' in front of "org.kz"
    EXPECT_EQ(g_asked, (std::vector<std::string>{"b.org.kz", "org.kz"}));

    g_answers.clear();
    g_answers["x.kz"] = {EAI_AGAIN, 0};
    // A temporary failure stops the search with its own code and leaves p null.
    EXPECT_EQ(get_net_address("w.x.kz", &p, addr, sizeof addr), DN_ERR_HOST_AGAIN);
    EXPECT_EQ(p, nullptr);

    g_asked.clear();
    const char* single = "org.kz";
    // A name with one dot asks the resolver nothing; p lands at single+4, the start of "kz".
    EXPECT_EQ(get_net_address(single, &p, addr, sizeof addr), DN_OK);
    EXPECT_EQ(p, single + 4);
    EXPECT_TRUE(g_asked.empty());
    EXPECT_EQ(get_net_address("kzz", &p, addr, sizeof addr), DN_ERR_HOST_NO_DOT);
    EXPECT_EQ(get_net_address("kz", &p, addr, sizeof addr), DN_ERR_ARG);

    const char* h2 = "a.b.org.kz";
    g_answers.clear();
    g_answers["org.kz"] = {0, 0};
    g_answers["b.org.kz"] = {0, 0};
    // With "b.org.kz" resolving, h2+2 is its start; the whole name resolving gives h2, and none
    // resolving gives h2+8, the start of "kz".
    EXPECT_EQ(get_net_address2(h2), h2 + 2);
    g_answers["a.b.org.kz"] = {0, 0};
    EXPECT_EQ(get_net_address2(h2), h2);
    g_answers.clear();
    EXPECT_EQ(get_net_address2(h2), h2 + 8);
    EXPECT_EQ(get_net_address2("ab"), nullptr);
}

TEST_F(DnResolver, HostNameOfDn) {
    char out[64];
    g_answers["org.kz"] = {0, 0};
    // A CN whose suffix resolves is copied as written; "ivan.other.kz" has no resolving suffix and
    // comes back with a leading dot.
    EXPECT_EQ(get_dns_from_dn("C=KZ;O=Org;CN=ivan.org.kz", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, "ivan.org.kz");
    EXPECT_EQ(get_dns_from_dn("C=KZ;O=Org;CN=ivan.other.kz", out, sizeof out), DN_OK);
    EXPECT_STREQ(out, ".ivan.other.kz");
    EXPECT_EQ(get_dns_from_dn("C=KZ;O=Org;CN=Ivan", out, sizeof out), DN_ERR_NO_DOMAIN);
    EXPECT_EQ(get_dns_from_dn("C=KZ;O=Org", out, sizeof out), DN_ERR_NOT_FOUND);
    // With a comma after the semicolons, no CN is found.
    EXPECT_EQ(get_dns_from_dn("C=KZ;O=Org,CN=a.b", out, sizeof out), DN_ERR_NOT_FOUND);
    EXPECT_EQ(get_dns_from_dn("C=", out, sizeof out), DN_ERR_NOT_FOUND);
    EXPECT_EQ(get_dns_from_dn(nullptr, out, sizeof out), DN_ERR_ARG);
}

// A plain test without the fixture, so the system resolver answers.
TEST(DnResolverSystem, LocalhostResolves) {
    char addr[16];
    ASSERT_EQ(check_host_exists("localhost", addr, sizeof addr), DN_OK);
    EXPECT_STREQ(addr, "127.0.0.1");
}

}  // namespace
