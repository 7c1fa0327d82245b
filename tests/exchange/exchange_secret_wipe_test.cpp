// A handle's texts that may carry a password (the proxy URL, a store URL) are wiped before the
// handle's memory is freed. Needs the address sanitizer's free hook; other builds skip.
#include <gtest/gtest.h>

#include <string>

#include "exchange/api/vc_handle.h"
#include "support/env/freed_copies.h"

namespace {

const std::string kPassword = "Handle-password-" + std::string(40, 'h') + "-end";

TEST(ExchangeSecrets, HandleTextsAreWipedBeforeTheHandleIsFreed) {
#ifndef ZELTO_FREE_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's free hook";
#else
    struct Case {
        const char* what;
        char (PIPE_STRUCT::*field)[VC_PATH_SIZE];
        std::string text;
    };
    const Case cases[] = {
        {"proxy URL", &PIPE_STRUCT::proxyUrl, "http://ivan:" + kPassword + "@127.0.0.1:3128"},
        {"store URL", &PIPE_STRUCT::storeHost, "ldap://cn=reader:" + kPassword + "@127.0.0.1:389/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PIPE_STRUCT* p = zelto::exchange::new_handle(1);
        ASSERT_NE(p, nullptr);
        char* field = p->*c.field;
        zelto::exchange::copy_text(field, c.text.c_str(), VC_PATH_SIZE);
        ASSERT_EQ(field, c.text);
        zelto::test::FreedCopies watch(kPassword);
        ASSERT_TRUE(watch.ok());
        zelto::exchange::free_handle(p);
        EXPECT_EQ(watch.found(), 0);
    }
#endif
}

}  // namespace
