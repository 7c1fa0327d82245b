// Texts of the proxy negotiation: header line ends with folding, the exclude list and the
// telnet command template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/peers/fake_resolver.h"
#include "tsock.h"

namespace {

TEST(ProxyText, LineEnd) {
    struct Case {
        std::string data;
        int end;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", -1},      // whether the next line folds is not known yet
        {"ab\r\nX more", 4},
        {"\r\na", 2},                     // the empty line
        {"\n", 1},
        {"a\nb", 2},
        {"Key: v\r\n folded\r\nNext", 17},  // a line starting with a blank continues the header
        {"Key: v\r\n\tfolded\r\n", -1},
        {"no end", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tsock_get_line_end(c.data.data(), static_cast<int>(c.data.size())), c.end) << c.data;
}

TEST(ProxyText, Base64Atom) {
    char out[5] = {};
    const unsigned char in[] = {'a', 'b', 'c'};
    tsock_base64_encode_atom(in, 1, out);
    EXPECT_STREQ(out, "YQ==");
    tsock_base64_encode_atom(in, 2, out);
    EXPECT_STREQ(out, "YWI=");
    tsock_base64_encode_atom(in, 3, out);
    EXPECT_STREQ(out, "YWJj");
}

TEST(ProxyText, ExcludeList) {
    zelto::test::FakeResolver dns;
    dns.add("intranet", {"10.1.9.9"});
    dns.add("files.example", {"192.0.2.7"});
    struct Case {
        const char* exclude;
        int loop;
        const char* host;
        bool direct;
    };
    const Case cases[] = {
        {"", 0, "localhost", true},
        {"", 0, "127.0.0.1", true},
        {"", 1, "localhost", false},
        {"", 0, "LOCALHOST", false},  // the loopback names are compared exactly
        {"*.corp.test; 10.1.*,intra", 0, "a.corp.test", true},
        {"*.corp.test; 10.1.*,intra", 0, "10.1.2.3", true},
        {"*.corp.test; 10.1.*,intra", 0, "intranet", true},
        {"*.corp.test; 10.1.*,intra", 0, "corp.test", false},
        {"*.corp.test; 10.1.*,intra", 0, "A.CORP.TEST", true},
        {"10.0.0.1", 0, "10.0.0.15", true},  // an entry is a prefix
        {"10.0.0.1", 0, "10.0.0.1", true},
        {"10.0.0.1", 0, "10.0.0.2", false},
        {"*", 0, "anything", true},
        {"*.example", 0, "example", false},
        {"192.0.2.*", 0, "files.example", true},  // the resolved address counts too
        {"bad_entry,good", 0, "good.host", true},   // a broken entry is skipped
        {"bad_entry", 0, "bad", true},             // its valid head is an entry
        {"intra", 1, "localhost", false},
    };
    for (const Case& c : cases) {
        TSOCK s;
        ASSERT_EQ(s.SetProxy(TSOCK_PROXY_HTTP, "proxy.test", 3128, "", "", c.exclude, 0, c.loop, ""), 0);
        EXPECT_EQ(s.is_exclude(c.host), c.direct) << c.exclude << " / " << c.host;
    }
}

TEST(ProxyText, TelnetTemplate) {
    struct Case {
        std::string tmpl;
        std::string out;
    };
    const Case cases[] = {
        {"connect %host %port\\n", "connect 10.0.0.1 389\n"},
        {"\\x41", "A"},
        {"\\x4 ", "\\x4 "},
        {"end %", "end %"},
        {"end \\", "end \\"},
        {"%%host", "%host"},
        {"%HOST:%Port", "10.0.0.1:389"},
        {"\\\\ \\% \\r\\t \\q", "\\ % \r\t \\q"},
        {"%user/%pass", "bob/pw"},
        {"%other", "%other"},
        {"\\X7a\\x7A", "zz"},
    };
    for (const Case& c : cases) {
        TSOCK s;
        ASSERT_EQ(s.SetProxy(TSOCK_PROXY_TELNET, "proxy.test", 23, "bob", "pw", "", 0, 0, c.tmpl.c_str()), 0);
        char* out = s.format_telnet_command("10.0.0.1", 389);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.out) << c.tmpl;
        std::free(out);
    }
}

}  // namespace
