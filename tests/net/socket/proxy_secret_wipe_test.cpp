// The proxy password leaves no copy in freed memory: not from the HTTP Basic credentials,
// the SOCKS5 password message or a telnet command that carries it, nor from the socket's
// proxy record when the socket goes. Watched through the address sanitizer's free hook;
// other builds skip the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/env/freed_copies.h"
#include "support/peers/loopback_peer.h"
#include "textutil.h"
#include "tsock.h"

namespace {

using namespace zelto::test;

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// Long enough to live on the heap in every copy; within the 127 characters of the field.
const std::string kUser = "ivan";
const std::string kPassword = "Proxy-wipe-check-" + std::string(60, 'p') + "-end";

// The Base64 form of user:password that the HTTP proxy gets: a copy of the password too.
std::string basic_credentials() {
    const std::string cred = kUser + ":" + kPassword;
    std::vector<unsigned char> out((cred.size() + 2) / 3 * 4 + 1);
    Bin2Base(reinterpret_cast<const unsigned char*>(cred.data()), static_cast<long>(cred.size()), out.data(), nullptr);
    return reinterpret_cast<char*>(out.data());
}

TEST(ProxySecrets, PasswordsAreWipedBeforeTheirMemoryIsFreed) {
#ifndef ZELTO_FREE_HOOKS
    GTEST_SKIP() << "needs the address sanitizer's free hook";
#else
    const std::string request = bytes({5, 1, 0, 3, 9}) + "dest.test" + bytes({1, 133});
    const std::string socks5Ok = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
    struct Case {
        const char* what;
        int type;
        std::vector<PeerStep> script;
        const char* telnet;
        std::string sentSecret;  // what the proxy must have got
    };
    const std::vector<Case> cases = {
        {"HTTP Basic credentials", TSOCK_PROXY_HTTP, {send("HTTP/1.1 200 OK\r\n\r\n")}, "", basic_credentials()},
        {"SOCKS5 password message",
         TSOCK_PROXY_SOCKS5,
         {expect(4), send(bytes({5, 2})), expect(3 + kUser.size() + kPassword.size()), send(bytes({1, 0})),
          expect(request.size()), send(socks5Ok)},
         "",
         kPassword},
        {"telnet command with the password",
         TSOCK_PROXY_TELNET,
         {send("Connected\r\n")},
         "open %host %port\\nlogin %user %pass\\n",
         kPassword},
    };
    const std::vector<std::string> secrets = {kPassword, basic_credentials()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer proxy(c.script);
        {
            FreedCopies watch(secrets);
            ASSERT_TRUE(watch.ok());
            {
                TSOCK s;
                s.SetTOut(2);
                ASSERT_EQ(s.SetProxy(c.type, "127.0.0.1", proxy.port(), kUser.c_str(), kPassword.c_str(), "", 1, 0,
                                     c.telnet),
                          0);
                EXPECT_EQ(s.Connect("dest.test", 389, 2), 0) << (s.proxyError ? s.proxyError : "");
            }  // the record goes with the socket
            EXPECT_EQ(watch.found(), 0);
        }
        const std::string sent = proxy.received();
        EXPECT_NE(sent.find(c.sentSecret), std::string::npos) << "the proxy got the credentials";
    }
#endif
}

}  // namespace
