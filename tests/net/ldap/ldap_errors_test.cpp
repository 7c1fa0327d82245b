// The LDAP client's texts and code conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "net/ldap/ldap_errors.h"

namespace {

using zelto::net::ldap_conv_error_sasl;
using zelto::net::ldap_conv_error_sock;
using zelto::net::ldap_error_text;

// Each listed code must map to exactly that text, with its blanks and spellings. The second list
// holds codes around and between the table's entries, and each of them must give the fallback
// text.
TEST(LdapErrorText, ExactTextsAndUndefinedCodes) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-1, "Search in progress"},
        {0, "success"},
        {14, "Server, sasl bind in progress"},
        {49, "Server, invalid credentials"},
        {80, "Server, other"},
        {213, "Error response is not ldap message"},
        {217, "Error response size"},
        {218, "Error response size"},
        {225, "Error schema "},  // trailing blank kept
        {226, "Error schema "},
        {230, "Error handle of search "},
        {252, "Error reciving data"},
        {275, "Error sasl, can't request info until later in exchange"},
        {290, "Error SSL, invlid parameter"},
        {314, "Error SSL, handshake already executed"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, ldap_error_text(c.code)) << c.code;
    for (int code : {-2, 9, 15, 35, 81, 199, 234, 239, 260, 269, 285, 301, 310, 315, 1000})
        EXPECT_STREQ("Undefined error", ldap_error_text(code)) << code;
}

TEST(LdapErrorText, OneHundredTwentyFourCodesHaveTexts) {
    std::set<std::string> distinct;
    int withText = 0;
    // The sweep runs from -5 to 320, past both ends of the codes checked above, and counts every
    // code whose text is not the fallback.
    for (int code = -5; code <= 320; ++code) {
        const char* t = ldap_error_text(code);
        if (std::strcmp(t, "Undefined error") != 0) {
            ++withText;
            distinct.insert(t);
        }
    }
    // Adding or dropping a text anywhere in -5..320 breaks this count, so the count pins the
    // table's size.
    EXPECT_EQ(124, withText);
    // Only 217/218 and 225/226 share a text.
    EXPECT_EQ(122u, distinct.size());
}

// Each case is a socket code, a kind and the expected LDAP code. One socket code maps differently
// by kind: 6 gives 240 in kind 1, 254 in kind 2 and 252 in kind 3, while kinds 0 and 5 give 0.
TEST(LdapConvError, SocketCodesByKind) {
    struct Case {
        int code, kind, want;
    } cases[] = {
        {0, 1, 0},     {0, 3, 0},     {6, 1, 240},   {6, 2, 254},   {6, 3, 252},   {7, 1, 256},   {7, 2, 256},
        {7, 3, 256},   {8, 2, 241},   {13, 1, 252},  {14, 2, 254},  {14, 3, 252},  {15, 3, 249},  {24, 1, 239},
        {34, 3, 252},  {35, 1, 259},  {35, 2, 259},  {35, 3, 259},  {2, 1, 245},   {22, 1, 243},  {33, 1, 244},
        // TLS codes: their own value in every kind but connect.
        {52, 3, 311},  {52, 2, 311},  {48, 4, 297},  {48, 1, 239},  {54, 4, 313},  {47, 3, 296},  {46, 4, 46},
        // Kind 4 passes other codes through, so converting twice changes nothing.
        {297, 4, 297}, {7, 4, 7},     {7, 5, 0},     {7, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, ldap_conv_error_sock(c.code, c.kind)) << c.code << "/" << c.kind;
}

// Success stays 0. Positive and negative SASL codes map into the 270 to 284 range, and -13, -20
// and 3 all land on 284.
TEST(LdapConvError, SaslCodes) {
    struct Case {
        int code, want;
    } cases[] = {{0, 0},     {1, 283},   {2, 282},   {-1, 270},  {-2, 271}, {-7, 276},
                 {-12, 281}, {-13, 284}, {-20, 284}, {-4, 273},  {3, 284}};
    for (const auto& c : cases) EXPECT_EQ(c.want, ldap_conv_error_sasl(c.code)) << c.code;
}

}  // namespace
