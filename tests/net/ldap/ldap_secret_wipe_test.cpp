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
#include "support/peers/ldap_responder.h"
#include "tcrtsimple.h"
#include "tldapclient.h"
#include "url_desc.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_FREE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_FREE_HOOKS 1
#endif
#endif

#ifdef ZELTO_FREE_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

#ifdef ZELTO_FREE_HOOKS

// The secret watched on this thread, and how many freed blocks still held it.
thread_local const std::string* tl_secret = nullptr;
thread_local int tl_found = 0;

void on_malloc(const volatile void*, size_t) {}

void on_free(const volatile void* p) {
    const std::string* secret = tl_secret;
    if (!p || !secret) return;
    const size_t n = __sanitizer_get_allocated_size(p);
    const auto* bytes = static_cast<const volatile unsigned char*>(p);
    for (size_t i = 0; i + secret->size() <= n; ++i) {
        size_t k = 0;
        while (k < secret->size() && bytes[i + k] == static_cast<unsigned char>((*secret)[k])) ++k;
        if (k == secret->size()) {
            ++tl_found;
            return;
        }
    }
}

// Counts the blocks freed on this thread, from construction to found(), that hold secret.
class FreedCopies {
public:
    explicit FreedCopies(const std::string& secret) {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        ok_ = installed;
        tl_found = 0;
        tl_secret = &secret;
    }
    ~FreedCopies() { tl_secret = nullptr; }
    bool ok() const { return ok_; }
    int found() {
        tl_secret = nullptr;
        return tl_found;
    }

private:
    bool ok_ = false;
};

#endif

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
