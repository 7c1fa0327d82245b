// Passwords are wiped before their memory is freed: in URL records, their printing and
// unescaping, the LDAP client's bind requests and the store client's URL. The address
// sanitizer's free hook looks into every block the test thread frees while a secret is
// watched; other builds skip the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/runtime/secure_wipe.h"
#include "support/env/freed_copies.h"
#include "support/peers/ldap_responder.h"
#include "tcrtsimple.h"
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
    const std::string afterZero = "ldap://ivan:%00" + kPassword + "@127.0.0.1:389/cn=X";
    const auto parse = [](const std::string& url) {
        url_desc* d = nullptr;
        EXPECT_EQ(url_parse(url.c_str(), &d), URL_SUCCESS);
        return d;
    };
    const auto parsed_and_freed = [&](const std::string& url) {
        url_desc* d = parse(url);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->password, kPassword.c_str());
        free_urldesc(d);
    };
    struct Case {
        const char* what;
        std::function<void()> run;
    } const cases[] = {
        {"an LDAP URL parsed and freed", [&] { parsed_and_freed(ldapUrl); }},
        {"a generic URL parsed and freed", [&] { parsed_and_freed(proxyUrl); }},
        {"a simple bind",
         [&] {
             TLDAPCLIENT client;
             ASSERT_EQ(client.Bind(const_cast<char*>(ldapUrl.c_str())), 0);
         }},
        {"a URL printed back",
         [&] {
             url_desc* d = parse(ldapUrl);
             ASSERT_NE(d, nullptr);
             char out[512];
             ASSERT_LT(url_create_size(d), sizeof out);
             EXPECT_NE(std::strstr(url_create(d, out), kPassword.c_str()), nullptr);
             EXPECT_NE(url_create_n(d, out, sizeof out), nullptr);
             free_urldesc(d);
         }},
        {"a password unescaped in place",
         [&] {
             char text[256];
             std::snprintf(text, sizeof text, "%%41%s", kPassword.c_str());
             ASSERT_EQ(url_hex_unescape(text), text);
             EXPECT_EQ(text[0], 'A');
             EXPECT_STREQ(text + 1, kPassword.c_str());
         }},
        {"a password after a decoded 0 octet",
         [&] {
             url_desc* d = parse(afterZero);
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->password, nullptr);  // the field decodes to nothing
             free_urldesc(d);
         }},
        {"the store URL of a store client, replaced and destroyed",
         [&] {
             TCRTSIMPLE store;
             std::string url = ldapUrl;
             store.SetStoreURL(&url[0]);
             store.SetStoreURL(&url[0]);
             zelto::secure_wipe(&url[0], url.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreedCopies watch(kPassword);
        ASSERT_TRUE(watch.ok());
        c.run();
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
