// TFILTER encodings, compared with fixed vectors and with the filter that libldap puts into
// a search request for the same filter text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ldap_filter.h"
#include "support/pki/hex.h"
#include "support/env/libldap_capture.h"
#include "tasn1.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zelto::test::from_hex;
using zelto::test::to_hex;

// Every refused build returns a null node, which becomes empty bytes here, so the ASSERT_FALSE in
// the encoding test catches a refused build.
Bytes bytes_of(const fqueue* node) {
    if (!node) return {};
    return Bytes(node->der, node->der + node->len);
}

// Both helpers only cast literals to the non-const pointer types that TFILTER's builders take.
unsigned char* uc(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }
char* c(const char* s) { return const_cast<char*>(s); }

// The Filter that libldap's search sends for a filter text, in DER.
Bytes libldap_filter(const std::string& text) {
    // libldap encodes a search with this filter text. der_at then walks to index 1 (the
    // SearchRequest inside the message) and then index 6 (its filter) to pull out the filter's
    // DER.
    zelto::test::LibldapSearch search;
    search.filter = text;
    // LDAPMessage { messageID, SearchRequest { base, scope, deref, size, time, typesOnly, filter, ... } }
    return zelto::test::der_at(zelto::test::libldap_search_message(search), {1, 6});
}

using Build = std::function<fqueue*(TFILTER&)>;

// Each case is one filter built through TFILTER next to its text form. The build gets the TFILTER
// object itself, because f_and, f_or and f_not refuse nodes made by another object.
struct Case {
    const char* name;
    Build build;
    std::string text; // the same filter in the text syntax of RFC 4515
};

// 200 is more than 127, so the name's length needs the long BER form rather than a single octet.
const std::string kLongName(200, 'a');

std::vector<Case> cases() {
    return {
        {"present", [](TFILTER& f) { return f.f_Present(c("objectClass")); }, "(objectClass=*)"},
        {"present long name", [](TFILTER& f) { return f.f_Present(c(kLongName.c_str())); },
         "(" + kLongName + "=*)"},
        {"equal", [](TFILTER& f) { return f.f_Equal(c("cn"), uc("abc"), 3); }, "(cn=abc)"},
        {"greater or equal", [](TFILTER& f) { return f.f_GreatOrEqual(c("serialNumber"), uc("10"), 2); },
         "(serialNumber>=10)"},
        {"less or equal", [](TFILTER& f) { return f.f_LessOrEqual(c("serialNumber"), uc("99"), 2); },
         "(serialNumber<=99)"},
        {"substring initial", [](TFILTER& f) { return f.f_SubStrInit(c("cn"), uc("abcd"), 4); }, "(cn=abcd*)"},
        {"substring any", [](TFILTER& f) { return f.f_SubStrAny(c("cn"), uc("abcd"), 4); }, "(cn=*abcd*)"},
        {"substring final", [](TFILTER& f) { return f.f_SubStrFin(c("cn"), uc("abcd"), 4); }, "(cn=*abcd)"},
        // Value bytes go out unchanged: UTF-8 Cyrillic and a zero byte.
        {"equal with binary value",
         [](TFILTER& f) { return f.f_Equal(c("cn"), uc("\xd0\x98\x00\x01"), 4); }, "(cn=\\d0\\98\\00\\01)"},
        {"and",
         [](TFILTER& f) {
             fqueue* n[] = {f.f_Present(c("userCertificate")), f.f_Equal(c("serialNumber"), uc("0A1B"), 4)};
             return f.f_and(n, 2);
         },
         "(&(userCertificate=*)(serialNumber=0A1B))"},
        {"or of three",
         [](TFILTER& f) {
             fqueue* n[] = {f.f_Equal(c("cn"), uc("a"), 1), f.f_SubStrFin(c("mail"), uc("@x.kz"), 5),
                            f.f_Present(c("sn"))};
             return f.f_or(n, 3);
         },
         "(|(cn=a)(mail=*@x.kz)(sn=*))"},
        {"not of and",
         [](TFILTER& f) {
             fqueue* n[] = {f.f_Present(c("cn")), f.f_LessOrEqual(c("uid"), uc("5"), 1)};
             return f.f_not(f.f_and(n, 2));
         },
         "(!(&(cn=*)(uid<=5)))"},
    };
}

// A fresh TFILTER per case keeps one case's nodes out of the next, and SCOPED_TRACE names the case
// that fails.
TEST(LdapFilter, EncodingsMatchLibldapSearchRequests) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        TFILTER f;
        const Bytes ours = bytes_of(k.build(f));
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(to_hex(ours), to_hex(libldap_filter(k.text))) << k.text;
    }
}

TEST(LdapFilter, FixedVectors) {
    TFILTER f;
    // 0x87 is the context tag of a present filter and 0x0b = 11 is the length of the
    // eleven-character name; the name's bytes follow.
    EXPECT_EQ(to_hex(bytes_of(f.f_Present(c("objectClass")))), "870b" + to_hex(from_hex("6f626a656374436c617373")));
    // 0xa4 with length 12 holds the attribute as an OCTET STRING (04 02 "cn") and a 6-byte
    // sequence, whose initial part is tagged 0x80 with 4 value bytes.
    EXPECT_EQ(to_hex(bytes_of(f.f_SubStrInit(c("cn"), uc("abcd"), 4))), "a40c0402636e30068004" "61626364");
    // A name of 200 bytes takes the long form of the length.
    const Bytes longName = bytes_of(f.f_Present(c(kLongName.c_str())));
    // The size is 1 tag octet, 2 length octets (0x81, then 0xc8 = 200) and the 200 name bytes,
    // which makes 203.
    ASSERT_EQ(longName.size(), 203u);
    EXPECT_EQ(to_hex(Bytes(longName.begin(), longName.begin() + 4)), "8781c861");
    fqueue* n[] = {f.f_Present(c("cn")), f.f_Equal(c("sn"), uc("x"), 1)};
    // The and node 0xa0 wraps both finished encodings: 4 bytes of the present node plus 9 of the
    // equality node (0xa3, length 7) give length 0x0d = 13.
    EXPECT_EQ(to_hex(bytes_of(f.f_and(n, 2))), "a00d" "8702636e" "a3070402736e040178");
}

TEST(LdapFilter, NodesKeepOrderAndAZeroByteAfterTheDer) {
    TFILTER f;
    fqueue* a = f.f_Present(c("cn"));
    fqueue* b = f.f_Equal(c("sn"), uc("x"), 1);
    fqueue* both[] = {a, b};
    fqueue* and_node = f.f_and(both, 2);
    ASSERT_TRUE(a && b && and_node);
    // Nodes are queued in the order they are created, and a combining node is appended after its
    // parts rather than replacing them.
    EXPECT_EQ(f.head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, and_node);
    EXPECT_EQ(f.tail, and_node);
    EXPECT_EQ(and_node->next, nullptr);
    // A zero byte follows each node's DER inside its buffer, so der[len] can be read on every
    // node.
    for (fqueue* q = f.head; q; q = q->next) EXPECT_EQ(q->der[q->len], 0);
    // The combined nodes stay usable on their own.
    EXPECT_EQ(to_hex(bytes_of(a)), "8702636e");
}

// Each call below is refused: a value length of 0 or less, a null name or value, a node made by
// another TFILTER, a null node, or a node count of 0.
TEST(LdapFilter, RefusedArgumentsBuildNothing) {
    TFILTER f;
    TFILTER other;
    fqueue* mine = f.f_Present(c("cn"));
    fqueue* foreign = other.f_Present(c("cn"));
    fqueue* mixed[] = {mine, foreign};
    fqueue* with_null[] = {mine, nullptr};
    const std::vector<std::pair<const char*, std::function<fqueue*()>>> refused = {
        {"equal, value length 0", [&] { return f.f_Equal(c("cn"), uc("x"), 0); }},
        {"equal, negative length", [&] { return f.f_Equal(c("cn"), uc("x"), -1); }},
        {"equal, NULL value", [&] { return f.f_Equal(c("cn"), nullptr, 1); }},
        {"greater, NULL name", [&] { return f.f_GreatOrEqual(nullptr, uc("x"), 1); }},
        {"less, value length 0", [&] { return f.f_LessOrEqual(c("cn"), uc("x"), 0); }},
        {"substring, NULL name", [&] { return f.f_SubStrInit(nullptr, uc("x"), 1); }},
        {"substring, NULL value", [&] { return f.f_SubStrAny(c("cn"), nullptr, 1); }},
        {"substring, value length 0", [&] { return f.f_SubStrFin(c("cn"), uc("x"), 0); }},
        {"present, NULL name", [&] { return f.f_Present(nullptr); }},
        {"and over a node of another object", [&] { return f.f_and(mixed, 2); }},
        {"or over a NULL node", [&] { return f.f_or(with_null, 2); }},
        {"not of a node of another object", [&] { return f.f_not(foreign); }},
        {"not of NULL", [&] { return f.f_not(nullptr); }},
        {"and without nodes", [&] { return f.f_and(nullptr, 1); }},
        {"or with n 0", [&] { return f.f_or(with_null, 0); }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), nullptr);
        // Nothing was queued, so the tail is still the only node built before the calls; this is
        // checked after every refusal.
        EXPECT_EQ(f.tail, mine);
    }
}

// Deleting through the VFILTER base pointer must free every queued node, the parts and the or node
// alike.
TEST(LdapFilter, DeleteThroughTheInterfaceFreesEveryNode) {
    VFILTER* v = new TFILTER;
    fqueue* n[] = {v->f_Present(c("cn")), v->f_SubStrAny(c("cn"), uc("x"), 1)};
    ASSERT_NE(v->f_or(n, 2), nullptr);
    v->Delete(); // the leak checker of the sanitizer build sees anything left behind
}

}  // namespace
