// Passwords are wiped before their memory is freed: in URL records and in the LDAP client's
// bind requests. The address sanitizer's free hook looks into every block the test thread
// frees while a secret is watched; other builds skip the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "support/env/freed_copies.h"
#include "support/peers/ldap_responder.h"
#include "tldapclient.h"
#include "url_desc.h"

namespace {

using namespace zelto::test;

// Long enough to live on the heap in every copy (strings, tree nodes, encodings).
const std::string kPassword = "Wipe-check-password-" + std::string(60, 'q') + "-end";

TEST(LdapSecrets, PasswordsAreWipedBeforeTheirMemoryIsFreed) {
#ifndef ZELTO_FREE_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's free hook";
#else
    LdapResponder peer({reply_bind(0)});
    const std::string ldapUrl = "ldap://ivan:" + kPassword + "@127.0.0.1:" + std::to_string(peer.port()) + "/cn=X";
    const std::string proxyUrl = "http://ivan:" + kPassword + "@127.0.0.1:3128/?loop=1";
    struct Case {
        const char* what;
        const std::string* url;
        bool bind;
    } const cases[] = {
        {"an LDAP URL parsed and freed", &ldapUrl, false},
        {"a generic URL parsed and freed", &proxyUrl, false},
        {"a simple bind", &ldapUrl, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLDAPCLIENT client;
        FreedCopies watch(kPassword);
        ASSERT_TRUE(watch.ok());
        if (c.bind) {
            ASSERT_EQ(client.Bind(const_cast<char*>(c.url->c_str())), 0);
        } else {
            url_desc* d = nullptr;
            ASSERT_EQ(url_parse(c.url->c_str(), &d), URL_SUCCESS);
            ASSERT_STREQ(d->password, kPassword.c_str());
            free_urldesc(d);
        }
        EXPECT_EQ(watch.found(), 0);
    }
    // The bind did carry the password.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Bytes& sent = requests[0].der;
    EXPECT_NE(std::search(sent.begin(), sent.end(), kPassword.begin(), kPassword.end()), sent.end());
#endif
}

}  // namespace
