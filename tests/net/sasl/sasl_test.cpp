// SASL binding and sessions: the library file's location, the binding codes, the callbacks,
// and client/server sessions of the real Cyrus library talking to each other in-process.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "net/sasl/sasl_env.h"
#include "support/peers/loopback.h"
#include "support/env/scratch_dir.h"
#include "tsasl.h"

namespace {

using zelto::test::LoopbackPair;
using zelto::test::SaslLibDir;
using zelto::test::ScratchDir;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(SaslLibPath, FolderFixedFolderOrBareName) {
    ScratchDir dir;
    std::ofstream(dir / "lib-sasl-x.so.1.0") << "x";
    ScratchDir empty;
    ASSERT_FALSE(exists("/Halvek/lib/lib-sasl-x.so.1.0"));
    struct Case {
        std::string dir;
        std::string want;
    } cases[] = {
        {dir.path() + "/", dir.path() + "/lib-sasl-x.so.1.0"},
        {dir.path(), dir.path() + "/lib-sasl-x.so.1.0"},
        {empty.path(), "lib-sasl-x.so.1.0"},
        {"", "lib-sasl-x.so.1.0"},
    };
    for (auto& c : cases) {
        char out[SASL_LIB_PATH_MAX];
        EXPECT_EQ(c.want, getSaslLib(const_cast<char*>(c.dir.c_str()), out)) << c.dir;
    }
    char out[SASL_LIB_PATH_MAX];
    EXPECT_STREQ("lib-sasl-x.so.1.0", getSaslLib(nullptr, out));
    // A folder whose name leaves no room for the file name is not cut to fit.
    std::string longDir(SASL_LIB_PATH_MAX, 'd');
    EXPECT_STREQ("lib-sasl-x.so.1.0", getSaslLib(longDir.data(), out));
}

// Binding happens once per process, so each check runs in a fresh process of its own.
class SaslBinding : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int bindingSequence() {
    char partial[SASL_LIB_PATH_MAX];
    getSaslLib(const_cast<char*>(ZELTO_PARTIAL_SASL_DIR), partial);
    if (LoadSASL(partial) != 17 || InstSASL) return 1;
    if (LoadSASL(const_cast<char*>("/nonexistent/lib-sasl-x.so.1.0")) != 1 || InstSASL) return 2;
    if (LoadSASL(const_cast<char*>(ZELTO_SASL2_LIBRARY)) != 0 || !InstSASL) return 3;
    // The first success counts: another path later binds nothing new.
    void* bound = InstSASL;
    if (LoadSASL(partial) != 0 || InstSASL != bound) return 4;
    return 0;
}

TEST_F(SaslBinding, MissingFunctionThenRetryThenFirstSuccessCounts) {
    EXPECT_EXIT(std::exit(bindingSequence()), ::testing::ExitedWithCode(0), "");
}

// A mechanism plugin planted in the current folder is never loaded, and the real mechanisms
// still are. The folder is made here, in the child: the child ends by exit, which would leave
// a folder of the test body behind.
int plantedPluginRun() {
    ScratchDir cwd;
    {
        std::ifstream src(ZELTO_PLANTED_PLUGIN, std::ios::binary);
        std::ofstream(cwd / "libplanted.so", std::ios::binary) << src.rdbuf();
    }
    const std::string folder = cwd.path();
    if (chdir(folder.c_str()) != 0) return 10;
    SaslLibDir lib;
    LoopbackPair pair;
    if (!lib.ok() || !pair.ok()) return 11;
    TSASL c;
    if (c.CInit(lib.c_path(), const_cast<char*>("PLAIN"), const_cast<char*>("ldap"), nullptr, 0, pair.client(),
                const_cast<char*>("u"), const_cast<char*>("p")) != 0)
        return 12;
    unsigned char* out = nullptr;
    long len = 0;
    if (c.CStart(&out, &len) != 0) return 13;
    return exists(folder + "/planted-plugin-loaded") ? 14 : 0;
}

TEST_F(SaslBinding, PluginPlantedInCurrentFolderIsNotLoaded) {
    EXPECT_EXIT(std::exit(plantedPluginRun()), ::testing::ExitedWithCode(0), "");
}

TEST(SaslCallbacks, AnswersFromTheSession) {
    TSASL s;
    s.user = strdup("ivan");
    s.authName = strdup("ivan-auth");
    const char* text = nullptr;
    unsigned len = 0;
    EXPECT_EQ(0, simple(&s, 0x4001, &text, &len));
    EXPECT_STREQ("ivan", text);
    EXPECT_EQ(4u, len);
    EXPECT_EQ(0, simple(&s, 0x4002, &text, &len));
    EXPECT_STREQ("ivan-auth", text);
    EXPECT_EQ(0, simple(nullptr, 0x4001, &text, &len));
    EXPECT_STREQ("", text);
    EXPECT_EQ(-7, simple(&s, 0x4004, &text, &len));
    EXPECT_EQ(-7, simple(&s, 0x4001, nullptr, &len));

    const char* path = nullptr;
    EXPECT_EQ(0, getpath(&s, &path));
    ASSERT_NE(nullptr, path);
    EXPECT_STRNE(".", path);
    EXPECT_EQ('/', path[0]);

    // Options: "ntlm_v2" only for NTLM version 2, "ntlm_server" from SetAuthSrv.
    struct Opt {
        int ntlm;
        const char* option;
        const char* want;
    } opts[] = {{2, "ntlm_v2", "y"},        {1, "ntlm_v2", nullptr},  {2, "reauth_timeout", "1"},
                {2, "ntlm_server", "srv1"}, {2, "mech_list", nullptr}, {2, nullptr, nullptr}};
    s.SetAuthSrv(const_cast<char*>("srv1"));
    for (auto& o : opts) {
        s.SetNtlmVer(o.ntlm);
        const char* result = "unset";
        len = 99;
        EXPECT_EQ(0, get_opt(&s, "plug", o.option, &result, &len));
        if (o.want) {
            EXPECT_STREQ(o.want, result);
            EXPECT_EQ(std::strlen(o.want), len);
        } else {
            EXPECT_EQ(nullptr, result) << (o.option ? o.option : "NULL");
            EXPECT_EQ(0u, len);
        }
    }
    s.SetAuthSrv(nullptr);
    EXPECT_EQ(nullptr, s.authServer);
}

// The check function sees the user as the library qualifies it with the realm.
int checkAlice(void*, char* user, char* pass) {
    return std::strcmp(user, "alice@zelto_users@localhost") == 0 && std::strcmp(pass, "Secret-1") == 0;
}

int lookupAlice(void*, char* user, char* out) {
    if (std::strcmp(user, "alice") != 0) return 1;
    std::strcpy(out, "Secret-1");
    return 0;
}

TEST(SaslCallbacks, ServerPasswordCallbacks) {
    TSASL s;
    int fakeConn = 0;
    auto* conn = reinterpret_cast<sasl_conn*>(&fakeConn);  // never dereferenced by these
    EXPECT_EQ(-1, check_pass(conn, &s, "alice", "Secret-1", 8, nullptr));  // no check function
    s.SetCheckPassFunc(nullptr, checkAlice);
    const char* alice = "alice@zelto_users@localhost";
    EXPECT_EQ(0, check_pass(conn, &s, alice, "Secret-1xyz", 8, nullptr));  // only passLen counts
    EXPECT_EQ(-13, check_pass(conn, &s, alice, "wrong", 5, nullptr));

    sasl_secret* secret = nullptr;
    EXPECT_EQ(-7, sgetsecret(conn, &s, 0x4001, &secret));
    EXPECT_EQ(-7, sgetsecret(conn, nullptr, 0x4004, &secret));
    EXPECT_EQ(-7, sgetsecret(nullptr, &s, 0x4004, &secret));

    s.password = strdup("pw");
    EXPECT_EQ(-7, getsecret(nullptr, &s, 0x4004, &secret));
    EXPECT_EQ(-7, getsecret(conn, &s, 0x4002, &secret));
    ASSERT_EQ(0, getsecret(conn, &s, 0x4004, &secret));
    const auto* rec = reinterpret_cast<const unsigned char*>(secret);
    unsigned long recLen = 0;
    std::memcpy(&recLen, rec, sizeof recLen);
    EXPECT_EQ(2u, recLen);
    EXPECT_EQ(0, std::memcmp(rec + sizeof recLen, "pw", 3));

    // canon_user hands the name back unchanged, cut to the room there is.
    char out[8];
    unsigned outLen = 0;
    EXPECT_EQ(0, canon_user(conn, &s, "someone-long", 7, 2, nullptr, out, sizeof out, &outLen));
    EXPECT_EQ(7u, outLen);
    EXPECT_EQ(0, std::memcmp(out, "someone", 7));
    EXPECT_EQ(0, canon_user(conn, &s, "someone-long", 12, 2, nullptr, out, sizeof out, &outLen));
    EXPECT_EQ(8u, outLen);
}

// A session test with the SASL library folder and a connected loopback pair.
class SaslSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok());
        ASSERT_TRUE(pair.ok());
    }
    SaslLibDir lib;
    LoopbackPair pair;
};

TEST_F(SaslSession, StepsBeforeInitAndUnreadableAddresses) {
    TSASL s;
    unsigned char* out = nullptr;
    long len = 0;
    EXPECT_EQ(-12, s.CStart(&out, &len));
    EXPECT_EQ(-12, s.CNext(nullptr, 0, &out, &len));
    EXPECT_EQ(-12, s.SStart(const_cast<char*>("PLAIN"), nullptr, 0, &out, &len));
    EXPECT_EQ(-12, s.SNext(nullptr, 0, &out, &len));

    const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(-7, s.CInit(lib.c_path(), const_cast<char*>("PLAIN"), const_cast<char*>("ldap"), nullptr, 0, unconnected,
                          const_cast<char*>("u"), const_cast<char*>("p")));
    EXPECT_EQ(0, s.clientReady);
    EXPECT_EQ(-7, s.SInit(lib.c_path(), nullptr, const_cast<char*>("ldap"), nullptr, nullptr, 0, 0, -1));
    close(unconnected);
}

// One exchange between an in-process client and server session; returns the server's
// final result, with the client's last result in clientRc.
struct Exchange {
    int server = 99;
    int client = 99;
    int rounds = 0;
};

Exchange runExchange(TSASL& c, TSASL& s) {
    Exchange ex;
    unsigned char *cout = nullptr, *sout = nullptr;
    long clen = 0, slen = 0;
    ex.client = c.CStart(&cout, &clen);
    if (ex.client != 0 && ex.client != 1) return ex;
    ex.server = s.SStart(c.wireMech, clen ? cout : nullptr, clen, &sout, &slen);
    while (ex.server == 1 && ex.rounds++ < 10) {
        ex.client = c.CNext(sout, slen, &cout, &clen);
        if (ex.client != 0 && ex.client != 1) return ex;
        ex.server = s.SNext(cout, clen, &sout, &slen);
    }
    // Success with final data from the server: the client checks it (mutual authentication).
    if (ex.server == 0 && ex.client == 1) ex.client = c.CNext(sout, slen, &cout, &clen);
    return ex;
}

struct MechCase {
    const char* mech;
    int base64;
};

// Test names and failure messages show the mechanism, not the record's bytes.
void PrintTo(const MechCase& m, std::ostream* os) { *os << m.mech << (m.base64 ? " in Base64" : ""); }

class SaslPair : public ::testing::TestWithParam<MechCase> {};

TEST_P(SaslPair, ClientAndServerAuthenticate) {
    const MechCase mc = GetParam();
    SaslLibDir lib;
    ASSERT_TRUE(lib.ok());
    for (const char* pass : {"Secret-1", "wrong"}) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok());
        TSASL c, s;
        s.SetCheckPassFunc(nullptr, checkAlice);
        s.SetGetPassFunc(nullptr, lookupAlice);
        ASSERT_EQ(0, s.SInit(lib.c_path(), const_cast<char*>("zelto"), const_cast<char*>("ldap"),
                             const_cast<char*>("localhost"), nullptr, 0, mc.base64, pair.server()));
        ASSERT_EQ(0, c.CInit(lib.c_path(), const_cast<char*>(mc.mech), const_cast<char*>("ldap"),
                             const_cast<char*>("localhost"), mc.base64, pair.client(), const_cast<char*>("alice"),
                             const_cast<char*>(pass)));
        EXPECT_STREQ(mc.mech, c.libMech);
        EXPECT_STREQ(mc.mech, c.wireMech);
        Exchange ex = runExchange(c, s);
        if (std::strcmp(pass, "Secret-1") == 0) {
            EXPECT_EQ(0, ex.server) << mc.mech;
            EXPECT_EQ(0, ex.client) << mc.mech;
        } else {
            EXPECT_LT(ex.server, 0) << mc.mech << " accepted a wrong password";
        }
        c.clear();
        EXPECT_EQ(nullptr, c.password);
        EXPECT_EQ(nullptr, c.conn);
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SaslPair,
                         ::testing::Values(MechCase{"PLAIN", 0}, MechCase{"LOGIN", 0}, MechCase{"CRAM-MD5", 0},
                                           MechCase{"DIGEST-MD5", 0}, MechCase{"SCRAM-SHA-256", 0},
                                           MechCase{"PLAIN", 1}, MechCase{"DIGEST-MD5", 1},
                                           MechCase{"SCRAM-SHA-256", 1}),
                         [](const ::testing::TestParamInfo<MechCase>& p) {
                             std::string n = std::string(p.param.mech) + (p.param.base64 ? "_b64" : "");
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

std::string b64(const unsigned char* p, long n) {
    std::string out(static_cast<size_t>(4 * ((n + 2) / 3)) + 1, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
    out.resize(static_cast<size_t>(m));
    return out;
}

TEST_F(SaslSession, ServerSecretThroughTheLookupFunction) {
    TSASL s;
    ASSERT_EQ(0, s.SInit(lib.c_path(), const_cast<char*>("zelto"), const_cast<char*>("ldap"), nullptr, nullptr, 0, 0,
                         pair.server()));
    sasl_secret* secret = nullptr;
    EXPECT_EQ(-1, sgetsecret(s.conn, &s, 0x4004, &secret));  // no lookup function
    // The connection has no authenticated user yet: the lookup is asked for "".
    s.SetGetPassFunc(nullptr, [](void*, char* user, char* out) {
        std::strcpy(out, user[0] ? "named" : "anonymous-secret");
        return 0;
    });
    ASSERT_EQ(0, sgetsecret(s.conn, &s, 0x4004, &secret));
    unsigned long recLen = 0;
    std::memcpy(&recLen, secret, sizeof recLen);
    EXPECT_EQ(16u, recLen);
    s.SetGetPassFunc(nullptr, [](void*, char*, char*) { return 1; });
    EXPECT_EQ(-1, sgetsecret(s.conn, &s, 0x4004, &secret));
}

TEST_F(SaslSession, Base64ModeHandsOutTheTextOfTheStepData) {
    // PLAIN of user "a" and password "bcd": a NUL a NUL b c d, 7 bytes.
    TSASL raw, coded;
    for (auto* s : {&raw, &coded})
        ASSERT_EQ(0, s->CInit(lib.c_path(), const_cast<char*>("PLAIN"), const_cast<char*>("ldap"), nullptr,
                              s == &coded, pair.client(), const_cast<char*>("a"), const_cast<char*>("bcd")));
    unsigned char *r = nullptr, *t = nullptr;
    long rl = 0, tl = 0;
    ASSERT_EQ(0, raw.CStart(&r, &rl));
    ASSERT_EQ(0, coded.CStart(&t, &tl));
    ASSERT_EQ(7, rl);
    EXPECT_EQ(0, std::memcmp(r, "a\0a\0bcd", 7));
    EXPECT_EQ(12, tl);
    EXPECT_EQ(b64(r, rl), std::string(reinterpret_cast<char*>(t), static_cast<size_t>(tl)));
    EXPECT_EQ(coded.work, t);
    EXPECT_EQ(0, t[tl]);
    // The peer address serves as the server name when none is given, never a local lookup.
    EXPECT_STREQ("127.0.0.1", raw.serverFqdn);
    EXPECT_EQ(0, std::strncmp(raw.localIpPort, "127.0.0.1;", 10));
    EXPECT_EQ(0, std::strncmp(raw.remoteIpPort, "127.0.0.1;", 10));
}

TEST_F(SaslSession, NtlmTravelsAsGssSpnego) {
    TSASL c, s;
    ASSERT_EQ(0, c.CInit(lib.c_path(), const_cast<char*>("NTLM"), const_cast<char*>("ldap"), nullptr, 0,
                         pair.client(), const_cast<char*>("u"), const_cast<char*>("p")));
    EXPECT_STREQ("GSS-SPNEGO", c.wireMech);
    EXPECT_STREQ("NTLM", c.libMech);
    ASSERT_EQ(0, s.SInit(lib.c_path(), const_cast<char*>("zelto"), const_cast<char*>("ldap"), nullptr, nullptr, 0, 0,
                         pair.server()));
    unsigned char* out = nullptr;
    long len = 0;
    // The library knows no "GSS-SPNEGO" mechanism of its own (-4): the server session starts NTLM.
    EXPECT_EQ(-4, s.SStart(const_cast<char*>("NO-SUCH-MECH"), nullptr, 0, &out, &len));
    TSASL s2;
    ASSERT_EQ(0, s2.SInit(lib.c_path(), const_cast<char*>("zelto"), const_cast<char*>("ldap"), nullptr, nullptr, 0, 0,
                          pair.server()));
    const int rc = s2.SStart(const_cast<char*>("GSS-SPNEGO"), nullptr, 0, &out, &len);
    EXPECT_NE(-4, rc);
    EXPECT_GE(rc, 0);
}

}  // namespace
