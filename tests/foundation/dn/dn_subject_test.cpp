// The comparison of two DNs by the subject they name.
#include "dn_subject.h"

#include <gtest/gtest.h>

#include "dn_norm.h"

namespace {

// "Иван" in UTF-8 and in the default 8-bit code page.
#define IVAN_UTF8 "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"
#define IVAN_8BIT "\xC8\xE2\xE0\xED"

TEST(DnSubject, ComparesCountryOrganisationAndCommonNameByMeaning) {
    struct Case {
        const char* a;
        const char* b;
        int rc;
    } const cases[] = {
        // A multi-valued part, whichever attribute leads it, and one the LDAP vocabulary lacks.
        {"SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ", "CN=Ivan+SERIALNUMBER=IIN1,O=Org,C=KZ", DN_CMP_EQUAL},
        {"2.5.4.5=IIN1+2.5.4.3=Ivan;O=Org;C=KZ", "C=KZ;O=Org;CN=Ivan", DN_CMP_EQUAL},
        {"G=Ivan;SN=Petrov;CN=Ivan;O=Org;C=KZ", "C=KZ, O=Org, CN=Ivan", DN_CMP_EQUAL},
        // One code page: UTF-8 against 8-bit text of the default code page, either side.
        {"CN=" IVAN_UTF8 ";O=Org;C=KZ", "C=KZ;O=Org;CN=" IVAN_8BIT, DN_CMP_EQUAL},
        {"CN=" IVAN_8BIT ";O=Org;C=KZ", "C=KZ;O=Org;CN=" IVAN_UTF8, DN_CMP_EQUAL},
        {"CN=" IVAN_8BIT ";O=" IVAN_UTF8 ";C=KZ", "C=KZ;O=" IVAN_8BIT ";CN=" IVAN_UTF8, DN_CMP_EQUAL},
        // Another subject keeps compare_dn's code.
        {"SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ", "C=KZ;O=Org;CN=Petr", DN_CMP_CN_DIFFER},
        {"SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ", "C=KZ;O=Other;CN=Ivan", DN_CMP_O_DIFFER},
        {"SERIALNUMBER=IIN1+CN=Ivan;O=Org;C=KZ", "C=RU;O=Org;CN=Ivan", DN_CMP_C_DIFFER},
        {"CN=" IVAN_UTF8 ";O=Org;C=KZ", "C=KZ;O=Org;CN=\xC8\xE2\xE0", DN_CMP_CN_B_SHORTER},
        {"SERIALNUMBER=IIN1;O=Org;C=KZ", "C=KZ;O=Org;CN=IIN1", DN_CMP_CN_ONLY_B},
        // Without C or O, or not a DN at all: compared as written.
        {"CN=Ivan;O=Org", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_MISSING},
        {"Ivan", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_MISSING},
        {"", "C=KZ;O=Org;CN=Ivan", DN_CMP_C_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(compare_dn_subject(c.a, c.b), c.rc);
    }
    EXPECT_EQ(compare_dn_subject(nullptr, "C=KZ;O=Org"), DN_ERR_ARG);
}

}  // namespace
