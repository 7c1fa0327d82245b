#include "textutil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string b64(const std::vector<unsigned char>& in) {
    std::vector<unsigned char> out(in.size() / 3 * 4 + 8, 'x');
    long len = -1;
    Bin2Base(in.data(), static_cast<long>(in.size()), out.data(), &len);
    EXPECT_EQ(static_cast<size_t>(len), (in.size() + 2) / 3 * 4);
    EXPECT_EQ(out[len], '\0');
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len));
}

struct Decoded {
    int rc;
    std::string bytes;
};

Decoded unb64(const std::string& text) {
    std::vector<unsigned char> out(text.size() * 3 / 4 + 1, 0xEE);
    long len = -1;
    const int rc = Base2Bin(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()),
                            out.data(), &len);
    if (rc != 0) return {rc, ""};
    EXPECT_EQ(out[len], '\0');
    return {0, std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len))};
}

// Base64 of random buffers of every length class agrees with OpenSSL's encoder (the one
// behind "openssl base64 -A") and decodes back.
TEST(Base64, AgreesWithOpenSslOnRandomBuffers) {
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) {
        std::vector<unsigned char> buf(rng() % 300);
        for (auto& b : buf) b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> ref(buf.size() / 3 * 4 + 8);
        const int refLen = EVP_EncodeBlock(ref.data(), buf.data(), static_cast<int>(buf.size()));
        const std::string mine = b64(buf);
        ASSERT_EQ(mine, std::string(reinterpret_cast<char*>(ref.data()), static_cast<size_t>(refLen)));
        const Decoded back = unb64(mine);
        ASSERT_EQ(back.rc, 0);
        ASSERT_EQ(back.bytes, std::string(buf.begin(), buf.end()));
    }
}

TEST(Base64, OpenSslCommandLine) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
    char path[] = "/tmp/zelto-b64-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buf(1000);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 7 + 3);
    ASSERT_EQ(write(fd, buf.data(), buf.size()), static_cast<ssize_t>(buf.size()));
    close(fd);
    const std::string cmd = std::string("openssl base64 -A -in ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    pclose(p);
    unlink(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(b64(buf), out);
}

TEST(Base64, DecodingRules) {
    const struct {
        const char* text;
        int rc;
        const char* bytes;
    } cases[] = {
        {"", 0, ""},
        {"TWFu", 0, "Man"},
        {"TW\r\nF u\t", 0, "Man"},       // white space inside a group is skipped
        {"TWFuTWE", 0, "ManMa"},          // unpadded final group of 3 characters: 2 bytes
        {"TWFuTQ", 0, "ManM"},            // unpadded final group of 2: 1 byte
        {"TWFuTQ==", 0, "ManM"},
        {"TWFuTWE=", 0, "ManMa"},
        {"TWE=garbage!!", 0, "Ma"},       // a group ending in "=" ends the input
        {"TWFuT", 0, "Man"},              // a single trailing character gives no byte
        {"=WFu", 2, ""},                  // "=" inside a full group is a bad character
        {"TWFu=QAA", 2, ""},
        {"TW!u", 2, ""},
        {"TWFu=Q==", 3, ""},              // "=" first in the last group
        {"TWFuT===", 3, ""},              // "=" second
        {"TWFuT=", 3, ""},
        {"TWFuT!", 4, ""},                // bad character in the last group
        {"TWFuTW!=", 4, ""},
        {"TWFuTW=", 0, "ManM"},           // padding cut short at the end of the input
    };
    for (const auto& c : cases) {
        const Decoded d = unb64(c.text);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(d.bytes, c.bytes) << c.text;
        }
    }
    unsigned char out[8];
    long len = 0;
    EXPECT_EQ(Base2Bin(nullptr, 4, out, &len), 1);
    EXPECT_EQ(Base2Bin(reinterpret_cast<const unsigned char*>("TWFu"), 4, nullptr, &len), 1);
    EXPECT_EQ(Base2Bin(reinterpret_cast<const unsigned char*>("TWFu"), 4, out, nullptr), 1);
}

TEST(Base64, SingleGroups) {
    unsigned char out[5] = {};
    enBase64(reinterpret_cast<const unsigned char*>("M"), 1, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "TQ==");
    enBase64(reinterpret_cast<const unsigned char*>("Ma"), 2, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "TWE=");
    unsigned char bytes[3] = {};
    EXPECT_EQ(deBase64(reinterpret_cast<const unsigned char*>("TWE"), 3, bytes), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "Ma");
    EXPECT_EQ(deBase64(reinterpret_cast<const unsigned char*>("T*E"), 3, bytes), 1);
}

TEST(Hex, BothCases) {
    const unsigned char in[] = {0x00, 0xAB, 0x7F, 0xFF};
    char out[9];
    EXPECT_STREQ(bin2hex(in, 4, out, true), "00ab7fff");
    EXPECT_STREQ(bin2hex(in, 4, out, false), "00AB7FFF");
    EXPECT_STREQ(bin2hex(in, 0, out, true), "");
}

TEST(SystemText, OsAndLocalTime) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    char buf[1024];
    const std::string full = std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " + u.machine;
    EXPECT_EQ(getOS(buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), full);
    char small[8];
    getOS(small, sizeof small);
    EXPECT_EQ(std::string(small), full.substr(0, 7));

    char lt[32];
    getLT(lt);
    EXPECT_TRUE(std::regex_match(lt, std::regex("[0-3][0-9]/[01][0-9]/[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << lt;
}

std::string url(int type, const char* host, int port, const char* user, const char* pass, const char* exclude) {
    char out[PROXY_URL_SIZE];
    std::memset(out, 'x', sizeof out);
    proxy2url(type, const_cast<char*>(host), port, const_cast<char*>(user), const_cast<char*>(pass),
              const_cast<char*>(exclude), out);
    EXPECT_LT(std::strlen(out), sizeof out);
    return out;
}

TEST(ProxyUrl, Forms) {
    EXPECT_EQ(url(1, "proxy", 8080, "", "", ""), "http://proxy:8080");
    EXPECT_EQ(url(2, "p", 1080, nullptr, nullptr, nullptr), "socks4://p:1080");
    EXPECT_EQ(url(3, "host", 0, "bob", "", ""), "socks5://bob@host:3128");
    EXPECT_EQ(url(4, "host", 23, "bob", "pw", "a.b,c.d"), "telnet://bob:pw@host:23/?exclude=a.b,c.d");
    EXPECT_EQ(url(5, "host", 1, "", "", ""), "");
    EXPECT_EQ(url(0, "host", 1, "", "", ""), "");
    EXPECT_EQ(url(1, "", 1, "", "", ""), "");
    EXPECT_EQ(url(1, nullptr, 1, "", "", ""), "");
}

// Credentials cannot move the host part: every character that is not unreserved is
// percent-encoded.
TEST(ProxyUrl, CredentialsAreEncoded) {
    EXPECT_EQ(url(1, "proxy", 3128, "dom\\user", "p@ss:w/rd?#%", ""),
              "http://dom%5Cuser:p%40ss%3Aw%2Frd%3F%23%25@proxy:3128");
    EXPECT_EQ(url(3, "h", 1, "a-b.c_d~e", "\xC0 ", ""), "socks5://a-b.c_d~e:%C0%20@h:1");
}

TEST(ProxyUrl, BoundedOutput) {
    const std::string exclude117(117, 'e');
    const std::string r = url(1, "h", 1, "", "", exclude117.c_str());
    EXPECT_EQ(r, "http://h:1/?exclude=" + exclude117);
    EXPECT_EQ(url(1, "h", 1, "", "", std::string(118, 'e').c_str()), "");
    // A password that grows past the buffer when encoded leaves the URL empty, never cut.
    const std::string pass(90, '@');
    EXPECT_EQ(url(1, "h", 1, "u", pass.c_str(), ""), "");
    const std::string longHost(300, 'h');
    EXPECT_EQ(url(1, longHost.c_str(), 1, "", "", ""), "");
    const std::string fits(259 - std::strlen("http://:1"), 'h');
    EXPECT_EQ(url(1, fits.c_str(), 1, "", "", ""), "http://" + fits + ":1");
}

TEST(TmpName, FormAndUniqueAcrossThreads) {
    char name[64];
    gettmpfilename(name);
    EXPECT_TRUE(std::regex_match(name, std::regex("~[0-9]+-[0-9]{1,3}-" + std::to_string(getpid()) + "-[0-9]+\\.tmp")))
        << name;

    constexpr int kThreads = 8, kPer = 1000;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            char b[64];
            for (int i = 0; i < kPer; ++i) got[t].push_back(gettmpfilename(b));
        });
    for (auto& t : ts) t.join();
    std::set<std::string> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPer));
}

TEST(TmpName, OpenCreatesExclusively) {
    char dir[] = "/tmp/zelto-tmpf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char path[256];
    const int fd = opentmpfile(dir, path, sizeof path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::string(path).rfind(std::string(dir) + "/~", 0), 0u);
    close(fd);
    unlink(path);

    rmdir(dir);

    char tiny[4];
    EXPECT_EQ(opentmpfile("/tmp", tiny, sizeof tiny), -1);
}

TEST(Tokens, StrtokRuns) {
    char text[] = ",,;alpha;;,beta,;";
    char* save = nullptr;
    EXPECT_STREQ(my_strtok(text, ",;", &save), "alpha");
    EXPECT_STREQ(my_strtok(nullptr, ",;", &save), "beta");
    EXPECT_EQ(my_strtok(nullptr, ",;", &save), nullptr);
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(my_strtok(nullptr, ",;", &save), nullptr);
    char one[] = "solo";
    EXPECT_STREQ(my_strtok(one, " ", &save), "solo");
    EXPECT_EQ(my_strtok(nullptr, " ", &save), nullptr);
    EXPECT_EQ(my_strtok(one, " ", nullptr), nullptr);
}

TEST(Tokens, Trim) {
    char a[] = " \t two  words \r\n";
    EXPECT_STREQ(trim(a), "two  words");
    char b[] = "   ";
    char* r = trim(b);
    EXPECT_EQ(r, b + 3);
    EXPECT_STREQ(r, "");
    char c[] = "x";
    EXPECT_STREQ(trim(c), "x");
}

}  // namespace
