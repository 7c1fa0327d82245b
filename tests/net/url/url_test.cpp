#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz/corpus_replay.h"
#include "support/properties/url_fuzz_properties.h"
#include "textutil.h"
#include "url_desc.h"

namespace {

struct Desc {
    url_desc* d = nullptr;
    ~Desc() { free_urldesc(d); }
};

std::string str(const char* s) { return s ? s : "<null>"; }

std::vector<std::string> list(char** l, int n = -1) {
    std::vector<std::string> out;
    for (int i = 0; l && (n < 0 ? l[i] != nullptr : i < n); ++i) out.push_back(str(l[i]));
    return out;
}

std::string create(const url_desc* d) {
    std::string out(url_create_size(d), 'x');
    return url_create(d, &out[0]);
}

TEST(UrlParse, LdapComponents) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* dn;
        std::vector<std::string> attrs;
        int scope;
        const char* filter;
        int secure;
    } cases[] = {
        {"ldap://host:389/o=Org,c=KZ?cn,mail?sub?(cn=Ivan)",
         "host",
         389,
         "o=Org,c=KZ",
         {"cn", "mail"},
         2,
         "(cn=Ivan)",
         0},
        {"ldap://host", "host", 0, nullptr, {}, 0, nullptr, 0},
        {"ldaps://[::1]:636", "::1", 636, nullptr, {}, 0, nullptr, 1},
        {"LDAPS://[fe80::1%25eth0]/", "fe80::1%eth0", 0, "", {}, 0, nullptr, 1},
        {"ldap://host:389??cn=abc,o=company", "host", 389, "cn=abc,o=company", {}, 0, nullptr, 0},
        {"<URL:ldap://h/o=A%2CB??one>", "h", 0, "o=A,B", {}, 1, nullptr, 0},
        {"ldap://h/?%61ttr,b?"
         "?(x=%3F)",
         "h",
         0,
         "",
         {"attr", "b"},
         0,
         "(x=?)",
         0},
        {"ldapi://%2Fvar%2Frun%2Fslapd.sock/", "/var/run/slapd.sock", 0, "", {}, 0, nullptr, 0},
        {"ldap://h%zz:1/dn%zz?a,%zz", "", 1, "", {"a"}, 0, nullptr, 0},
        {"ldap://h:99999/", "h", 99999, "", {}, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Desc r;
        ASSERT_EQ(url_parse(c.url, &r.d), URL_SUCCESS);
        EXPECT_EQ(str(r.d->host), str(c.host));
        EXPECT_EQ(r.d->port, c.port);
        EXPECT_EQ(str(r.d->dn), str(c.dn));
        EXPECT_EQ(list(r.d->attrs), c.attrs);
        EXPECT_EQ(r.d->scope, c.scope);
        EXPECT_EQ(str(r.d->filter), str(c.filter));
        EXPECT_EQ(r.d->secure, c.secure);
    }
}

TEST(UrlParse, ScopeAbsentStaysMinusOneOnlyInExt) {
    Desc a, b;
    ASSERT_EQ(url_parse_ext("ldap://host/dc=x", &a.d), URL_SUCCESS);
    EXPECT_EQ(a.d->scope, -1);
    ASSERT_EQ(url_parse("ldap://host/dc=x", &b.d), URL_SUCCESS);
    EXPECT_EQ(b.d->scope, 0);
    EXPECT_EQ(str2scope("SubTree"), 2);
    EXPECT_EQ(str2scope("ONETREE"), 1);
    EXPECT_EQ(str2scope("Base"), 0);
    EXPECT_EQ(str2scope("subordinate"), -1);
}

TEST(UrlParse, ErrorCodes) {
    struct Case {
        const char* url;
        int rc;
    } cases[] = {
        {"ldap://host/??foo", URL_ERR_BADSCOPE},
        {"ldap://host:", URL_ERR_BADURL},
        {"ldap://host:%zz", URL_ERR_BADURL},
        {"ldap://[::1", URL_ERR_BADURL},
        {"host/dc=x", URL_ERR_BADSCHEME},
        {"://host", URL_ERR_BADSCHEME},
        {"<ldap://host", URL_ERR_BADENCLOSURE},
        {"ldap://h/dn???%zz", URL_ERR_BADFILTER},
        {"ldap://h/dn??"
         "?(a)?e1?e2",
         URL_ERR_BADURL},
        {"ldap://h/dn????,,", URL_ERR_BADEXTS},
        {"ldap://h/dn?,,", URL_ERR_BADATTRS},
        {nullptr, URL_ERR_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str(c.url));
        url_desc* d = reinterpret_cast<url_desc*>(1);
        EXPECT_EQ(url_parse(c.url, &d), c.rc);
        EXPECT_EQ(d, nullptr);
    }
    EXPECT_EQ(url_parse("ldap://h", nullptr), URL_ERR_PARAM);
    std::string scheme(128, 'a');
    url_desc* d = nullptr;
    EXPECT_EQ(url_parse((scheme + "://h").c_str(), &d), URL_ERR_BADSCHEME);
    scheme.pop_back();
    ASSERT_EQ(url_parse((scheme + "://h").c_str(), &d), URL_SUCCESS);
    free_urldesc(d);
}

TEST(UrlParse, UserinfoFields) {
    Desc four, one, empty;
    ASSERT_EQ(url_parse("ldap://ivan:p%40ss:DIGEST-MD5:REALM:ignored@host:389/", &four.d), URL_SUCCESS);
    EXPECT_EQ(str(four.d->user), "ivan");
    EXPECT_EQ(str(four.d->password), "p@ss");
    EXPECT_EQ(str(four.d->mech), "DIGEST-MD5");
    EXPECT_EQ(str(four.d->realm), "REALM");
    EXPECT_EQ(str(four.d->host), "host");

    ASSERT_EQ(url_parse("ldap://ivan@host", &one.d), URL_SUCCESS);
    EXPECT_EQ(str(one.d->user), "ivan");
    EXPECT_EQ(one.d->password, nullptr);
    EXPECT_EQ(one.d->mech, nullptr);

    ASSERT_EQ(url_parse("ldap://::mech@host", &empty.d), URL_SUCCESS);
    EXPECT_EQ(empty.d->user, nullptr);
    EXPECT_EQ(empty.d->password, nullptr);
    EXPECT_EQ(str(empty.d->mech), "mech");
}

TEST(UrlParse, GenericQuery) {
    Desc r;
    ASSERT_EQ(url_parse("http://h:8080/p?a=1&b=&=2&c&d=%41%26", &r.d), URL_SUCCESS);
    EXPECT_EQ(str(r.d->dn), "p");
    EXPECT_EQ(r.d->scope, 5);
    EXPECT_EQ(list(r.d->attrs, 5), (std::vector<std::string>{"a", "b", "noname", "c", "d"}));
    EXPECT_EQ(list(r.d->extensions, 5), (std::vector<std::string>{"1", "<null>", "2", "<null>", "A&"}));
    EXPECT_EQ(str(url_get_value(r.d->attrs, "b")), "<null>");  // names alone hold no "="

    Desc none, bare;
    ASSERT_EQ(url_parse("socks5://h:1080", &none.d), URL_SUCCESS);
    EXPECT_EQ(none.d->dn, nullptr);
    EXPECT_EQ(none.d->scope, 0);
    ASSERT_EQ(url_parse("http://h/a%2Fb?", &bare.d), URL_SUCCESS);
    EXPECT_EQ(str(bare.d->dn), "a/b");
    EXPECT_EQ(bare.d->scope, 0);
    EXPECT_EQ(bare.d->attrs, nullptr);
}

// A generic URL without a query has no pair count yet: url_parse_ext keeps it absent (-1),
// so pairs cannot be added; url_parse makes it 0. A "?" alone is a query of no pairs.
TEST(UrlParse, GenericUrlWithoutAQueryKeepsNoCount) {
    for (const char* u : {"socks5://h:1080", "http://h/p"}) {
        SCOPED_TRACE(u);
        Desc ext, plain;
        ASSERT_EQ(url_parse_ext(u, &ext.d), URL_SUCCESS);
        EXPECT_EQ(ext.d->scope, -1);
        EXPECT_EQ(url_add_atr_val(ext.d, "a", "1"), 2);
        ASSERT_EQ(url_parse(u, &plain.d), URL_SUCCESS);
        EXPECT_EQ(plain.d->scope, 0);
        ASSERT_EQ(url_add_atr_val(plain.d, "a", "1"), 0);
        EXPECT_EQ(plain.d->scope, 1);
    }
    Desc empty;
    ASSERT_EQ(url_parse_ext("http://h/p?", &empty.d), URL_SUCCESS);
    EXPECT_EQ(empty.d->scope, 0);
}

TEST(UrlParse, ExtensionsCountCritical) {
    Desc r;
    ASSERT_EQ(url_parse("ldap://h/dn???"
                        "?!bindname=cn%3Dx,e2,!x",
                        &r.d),
              URL_SUCCESS);
    EXPECT_EQ(list(r.d->extensions), (std::vector<std::string>{"!bindname=cn=x", "e2", "!x"}));
    EXPECT_EQ(r.d->crit_exts, 2);
}

TEST(UrlParse, ProxyUrlCredentialsComeBackUnchanged) {
    const char* users[] = {"user", "do@main\\us:er", "a/b%c?d", "пользователь"};
    const char* passwords[] = {"p:a@s/s%", "?#&=", " sp ace"};
    for (const char* u : users)
        for (const char* p : passwords) {
            char url[PROXY_URL_SIZE];
            proxy2url(PROXY_TYPE_SOCKS5, "127.0.0.1", 1080, u, p, nullptr, url);
            SCOPED_TRACE(url);
            Desc r;
            ASSERT_EQ(url_parse(url, &r.d), URL_SUCCESS);
            EXPECT_EQ(str(r.d->user), u);
            EXPECT_EQ(str(r.d->password), p);
            EXPECT_EQ(str(r.d->host), "127.0.0.1");
            EXPECT_EQ(r.d->port, 1080);
        }
}

TEST(UrlCreate, PrintsTheParsedRecord) {
    const char* same[] = {
        "ldap://host:389/o=Org,c=KZ?cn,mail?sub?(cn=Ivan)",
        "ldap://host",
        "ldaps://[::1]:636",
        "ldap://h/dn?a?one",
        "ldap://h/dn??base?(x)?!e1,e2",
        "http://h/p?a=1&b=2",
    };
    for (const char* url : same) {
        SCOPED_TRACE(url);
        Desc r;
        ASSERT_EQ(url_parse(url, &r.d), URL_SUCCESS);
        EXPECT_EQ(create(r.d), url);
    }
    // Scope 0 is the default and is left out; the "??" form prints as a path.
    Desc base, dnform;
    ASSERT_EQ(url_parse("ldap://h/dn??base", &base.d), URL_SUCCESS);
    EXPECT_EQ(create(base.d), "ldap://h/dn");
    ASSERT_EQ(url_parse("ldap://h:389??cn=abc", &dnform.d), URL_SUCCESS);
    EXPECT_EQ(create(dnform.d), "ldap://h:389/cn=abc");
}

TEST(UrlCreate, EscapedPartsParseBackIntoTheSameRecord) {
    // Credentials with "@", ":", "/" and "%" and every part with characters that are
    // separators elsewhere.
    const char* users[] = {"ivan", "a@b:c/d", "%41", nullptr};
    const char* passwords[] = {"p@ss:w/rd%", "x", nullptr};
    const char* mechs[] = {nullptr, "GSS:API", "@/"};
    const char* hosts[] = {"host", "::1", "a@b/c?d#e[f]"};
    const char* dns[] = {nullptr, "", "cn=a?b,o=x/y%", "o=Org"};
    for (const char* user : users)
        for (const char* pass : passwords)
            for (const char* mech : mechs)
                for (const char* host : hosts)
                    for (const char* dn : dns) {
                        url_desc d{};
                        d.scheme = const_cast<char*>("ldap");
                        d.user = const_cast<char*>(user);
                        d.password = const_cast<char*>(pass);
                        d.mech = const_cast<char*>(mech);
                        d.realm = const_cast<char*>(mech ? "R:E@A/L" : nullptr);
                        d.host = const_cast<char*>(host);
                        d.port = 389;
                        d.dn = const_cast<char*>(dn);
                        const std::string text = create(&d);
                        SCOPED_TRACE(text);
                        Desc r;
                        ASSERT_EQ(url_parse(text.c_str(), &r.d), URL_SUCCESS);
                        EXPECT_EQ(str(r.d->user), str(user));
                        EXPECT_EQ(str(r.d->password), str(pass));
                        EXPECT_EQ(str(r.d->mech), str(mech));
                        EXPECT_EQ(str(r.d->realm), str(d.realm));
                        EXPECT_EQ(str(r.d->host), host);
                        EXPECT_EQ(r.d->port, 389);
                        EXPECT_EQ(str(r.d->dn), str(dn));
                    }
}

TEST(UrlCreate, LdapAndQueryFieldsParseBack) {
    char* attrs[] = {const_cast<char*>("c,n"), const_cast<char*>("m?ail"), nullptr};
    char* exts[] = {const_cast<char*>("!e=1,2"), const_cast<char*>("x"), nullptr};
    url_desc d{};
    d.scheme = const_cast<char*>("ldaps");
    d.host = const_cast<char*>("h");
    d.dn = const_cast<char*>("o=Org");
    d.attrs = attrs;
    d.scope = 1;
    d.filter = const_cast<char*>("(&(cn=a?b)(o=%))");
    d.extensions = exts;
    Desc r;
    ASSERT_EQ(url_parse(create(&d).c_str(), &r.d), URL_SUCCESS);
    EXPECT_EQ(list(r.d->attrs), (std::vector<std::string>{"c,n", "m?ail"}));
    EXPECT_EQ(r.d->scope, 1);
    EXPECT_EQ(str(r.d->filter), "(&(cn=a?b)(o=%))");
    EXPECT_EQ(list(r.d->extensions), (std::vector<std::string>{"!e=1,2", "x"}));
    EXPECT_EQ(r.d->crit_exts, 1);

    Desc q;
    ASSERT_EQ(url_parse("http://h/p", &q.d), URL_SUCCESS);
    EXPECT_EQ(url_add_atr_val(q.d, "a", "x&y=z"), 0);
    EXPECT_EQ(url_add_atr_val(q.d, "b", "%"), 0);
    Desc back;
    ASSERT_EQ(url_parse(create(q.d).c_str(), &back.d), URL_SUCCESS);
    EXPECT_EQ(back.d->scope, 2);
    EXPECT_EQ(list(back.d->extensions, 2), (std::vector<std::string>{"x&y=z", "%"}));
}

TEST(UrlCreate, SizeAndNullScheme) {
    Desc r;
    ASSERT_EQ(url_parse("ldap://u:p@h:1/o=x?cn", &r.d), URL_SUCCESS);
    const size_t need = url_create_size(r.d);
    EXPECT_EQ(need, std::strlen("ldap://u:p@h:1/o=x?cn") + 1);
    std::vector<char> buf(need + 4, 'x');
    EXPECT_EQ(url_create_n(r.d, buf.data(), need - 1), nullptr);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[need - 1], 'x');  // nothing written past the given size
    EXPECT_STREQ(url_create_n(r.d, buf.data(), need), "ldap://u:p@h:1/o=x?cn");
    url_desc empty{};
    char out[4] = "abc";
    EXPECT_STREQ(url_create(&empty, out), "");
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(url_create_size(&empty), 1u);
}

TEST(UrlText, EscapeFlags) {
    struct Case {
        const char* in;
        int flags;
        const char* out;
    } cases[] = {
        {"az09~:;_!$&'()*+-.", 0, "az09~:;_!$&'()*+-."},
        {"=@/,?", 0, "=@/,%3F"},
        {"=@/,", URL_ESC_COMMA, "=@/%2C"},
        {"=@/,", URL_ESC_SLASH, "=@%2F,"},
        {"=@/,", URL_ESC_AT, "=%40/,"},
        {"=@/,", URL_ESC_EQUAL, "%3D@/,"},
        {" \"#%<>[\\]^`{|}\x7f", 0, "%20%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F"},
        {"\x01\x80\xff", 0, "%01%80%FF"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_STREQ(url_hex_escape_ex(c.in, out, c.flags), c.out) << c.in;
    }
    char out[8];
    EXPECT_STREQ(url_hex_escape("a b", out), "a%20b");
}

TEST(UrlText, Unescape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a%41%7a%7A", "aAzz"}, {"%zz", ""}, {"ok%4", ""}, {"ok%", ""}, {"%25%32", "%2"}, {"", ""}};
    for (const auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(url_hex_unescape(buf), c.out) << c.in;
    }
    EXPECT_EQ(url_int_unhex('f'), 15);
    EXPECT_EQ(url_int_unhex('G'), -1);
    EXPECT_TRUE(url_int_is_hexpair("aF"));
    EXPECT_FALSE(url_int_is_hexpair("a"));
    EXPECT_FALSE(url_int_is_hexpair("g0"));
}

TEST(UrlText, PasswordMasking) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:secret@proxy:3128", "http://user:*@proxy:3128"},
        {"ldap://u:secret:MECH:REALM@h/", "ldap://u:*:MECH:REALM@h/"},
        {"ldap://u:@h", "ldap://u:*@h"},
        {"ldap://user@h:389", "ldap://user@h:389"},
        {"ldap://h/cn=a@b", "ldap://h/cn=a@b"},
        {"no url: at@all", "no url: at@all"},
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_STREQ(url_hpass(c.in, out), c.out) << c.in;
    }
}

TEST(UrlText, PrefixAndTokens) {
    int enclosed = 0;
    char* scheme = nullptr;
    const char* url = "<url:LDAPS://h>";
    EXPECT_STREQ(skip_url_prefix(url, &enclosed, &scheme), "h>");
    EXPECT_EQ(enclosed, 1);
    EXPECT_STREQ(scheme, "ldaps");
    free(scheme);
    EXPECT_EQ(skip_url_prefix("ldap:/h", &enclosed, &scheme), nullptr);
    EXPECT_EQ(scheme, nullptr);

    char** l = url_str2charray(",,cn, mail,,x", ", ");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list(l), (std::vector<std::string>{"cn", "mail", "x"}));
    url_charray_free(l);
    EXPECT_EQ(url_str2charray(nullptr, ","), nullptr);

    char text[] = "a,,b";
    char* save = nullptr;
    EXPECT_STREQ(url_strtok(text, ",", &save), "a");
    EXPECT_STREQ(url_strtok(nullptr, ",", &save), "b");
    EXPECT_EQ(url_strtok(nullptr, ",", &save), nullptr);
}

TEST(UrlText, GetValueMatchesWholeNames) {
    char* entries[] = {const_cast<char*>("username=wrong"), const_cast<char*>(" \tUser = \tright"),
                       const_cast<char*>("user=later"), nullptr};
    EXPECT_STREQ(url_get_value(entries, "user"), "right");
    EXPECT_EQ(url_get_value(entries, "pass"), nullptr);
    EXPECT_EQ(url_get_value(nullptr, "user"), nullptr);
}

TEST(UrlText, AddPairCodes) {
    EXPECT_EQ(url_add_atr_val(nullptr, "a", "b"), 1);
    url_desc d{};
    EXPECT_EQ(url_add_atr_val(&d, nullptr, "b"), 1);
    d.scope = 2;
    EXPECT_EQ(url_add_atr_val(&d, "a", "b"), 2);
    d.scope = 0;
    ASSERT_EQ(url_add_atr_val(&d, "a", "1"), 0);
    ASSERT_EQ(url_add_atr_val(&d, "b", "2"), 0);
    EXPECT_EQ(d.scope, 2);
    EXPECT_EQ(list(d.attrs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list(d.extensions), (std::vector<std::string>{"1", "2"}));
    url_charray_free(d.attrs);
    url_charray_free(d.extensions);
}

TEST(UrlParse, CorpusPrintsBackIntoTheSameRecord) {
    zelto::test::replay_corpus("url_parse", zelto::test::url_parse_properties);
}

}  // namespace
