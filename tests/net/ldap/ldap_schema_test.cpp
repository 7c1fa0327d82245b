// The schema side of the LDAP client: saved form, parse into libldap's records, the
// subschema modifyTimestamp and the file writers.
#include <gtest/gtest.h>

#include <ldap_schema.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/ldap/schema/ldap_schema_store.h"
#include "support/fuzz/corpus_replay.h"
#include "support/pki/der_build.h"
#include "support/pki/hex.h"
#include "support/properties/ldap_schema_fuzz_properties.h"
#include "support/pki/pki_fixtures.h"
#include "support/env/in_child.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "support/env/syscall_faults.h"
#include "support/env/zone_guard.h"
#include "tldapclient.h"

namespace {

using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::text;
using zelto::test::tlv;
namespace ldap = zelto::ldap;

Bytes attribute(const std::string& type, const std::vector<std::string>& values) {
    Bytes set;
    for (const std::string& v : values) set = cat({set, tlv(0x04, text(v))});
    return tlv(0x30, cat({tlv(0x04, text(type)), tlv(0x31, set)}));
}
Bytes list_of(const std::vector<Bytes>& attributes) {
    Bytes all;
    for (const Bytes& a : attributes) all = cat({all, a});
    return tlv(0x30, all);
}

// The client's three schema fields.
struct Client {
    TASN1 schema{0x30};
    int loaded = 0;
    SCHEMA_STRUCT* info = nullptr;
    ~Client() { ldap::clear_schema(info); }

    int load(const Bytes& der) { return ldap::load_saved_schema(schema, loaded, der.data(), static_cast<long>(der.size())); }
    Bytes save() {
        long size = -1;
        if (ldap::save_schema(schema, loaded, nullptr, &size) || size <= 0) return {};
        Bytes out(static_cast<size_t>(size));
        long again = 0;
        if (ldap::save_schema(schema, loaded, out.data(), &again) || again != size) return {};
        return out;
    }
    int parse(SCHEMA_STRUCT** out = nullptr, int* code = nullptr, char** pos = nullptr) {
        return ldap::parse_schema(schema, loaded, info, out, code, pos);
    }
};

const char* kAttributeType = "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )";
const char* kObjectClass = "( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) MAY description )";
const char* kMatchingRule = "( 2.5.13.2 NAME 'caseIgnoreMatch' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )";
const char* kMatchingRuleUse = "( 2.5.13.2 NAME 'caseIgnoreMatch' APPLIES ( cn $ sn ) )";
const char* kContentRule = "( 2.5.6.6 NAME 'personContent' AUX ( 1.2.3.4 ) )";
const char* kStructureRule = "( 7 NAME 'personRule' FORM personNameForm )";
const char* kNameForm = "( 1.2.3.5 NAME 'personNameForm' OC person MUST cn )";
const char* kSyntax = "( 1.3.6.1.4.1.1466.115.121.1.15 DESC 'Directory String' )";

Bytes eight_lists() {
    return list_of({
        attribute("attributeTypes", {kAttributeType, "( 2.5.4.4 NAME 'sn' SUP name )"}),
        // Not schema attributes, and no description either: they must be skipped.
        attribute("modifyTimestamp", {"20240101000000Z"}),
        attribute("objectclasses", {"not a description"}),
        attribute("objectClasses", {kObjectClass}),
        attribute("matchingRules", {kMatchingRule}),
        attribute("matchingRuleUse", {kMatchingRuleUse}),
        attribute("dITContentRules", {kContentRule}),
        attribute("dITStructureRules", {kStructureRule}),
        attribute("nameForms", {kNameForm}),
        attribute("ldapSyntaxes", {kSyntax}),
        // A second element of one type adds to its list.
        attribute("attributeTypes", {"( 0.9.2342.19200300.100.1.3 NAME 'mail' )"}),
    });
}

template <typename Record>
const Record* item(const SCHEMA_LIST& list, int i) {
    return i < list.count ? static_cast<const Record*>(list.items[i]) : nullptr;
}

TEST(LdapSchema, ParsesTheEightListsWithTheirOwnParsers) {
    Client c;
    ASSERT_EQ(c.load(eight_lists()), 0);
    SCHEMA_STRUCT* s = nullptr;
    int code = -1;
    char* pos = reinterpret_cast<char*>(1);
    ASSERT_EQ(c.parse(&s, &code, &pos), 0);
    ASSERT_EQ(s, c.info);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pos, nullptr);

    const SCHEMA_LIST* lists[] = {&s->attributeTypes, &s->objectClasses, &s->matchingRules, &s->matchingRuleUses,
                                  &s->contentRules,   &s->structureRules, &s->nameForms,    &s->syntaxes};
    const int counts[] = {3, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lists[i]->count, counts[i]);
        EXPECT_EQ(lists[i]->items[lists[i]->count], nullptr);
    }
    const auto* at = item<LDAPAttributeType>(s->attributeTypes, 0);
    EXPECT_STREQ(at->at_oid, "2.5.4.3");
    EXPECT_STREQ(at->at_names[1], "commonName");
    EXPECT_STREQ(item<LDAPAttributeType>(s->attributeTypes, 1)->at_names[0], "sn");
    EXPECT_STREQ(item<LDAPAttributeType>(s->attributeTypes, 2)->at_names[0], "mail");
    const auto* oc = item<LDAPObjectClass>(s->objectClasses, 0);
    EXPECT_STREQ(oc->oc_oid, "2.5.6.6");
    EXPECT_EQ(oc->oc_kind, LDAP_SCHEMA_STRUCTURAL);
    EXPECT_STREQ(oc->oc_at_oids_must[1], "cn");
    EXPECT_STREQ(item<LDAPMatchingRule>(s->matchingRules, 0)->mr_syntax_oid, "1.3.6.1.4.1.1466.115.121.1.15");
    EXPECT_STREQ(item<LDAPMatchingRuleUse>(s->matchingRuleUses, 0)->mru_applies_oids[1], "sn");
    // Content rules and structure rules each land in their own list.
    EXPECT_STREQ(item<LDAPContentRule>(s->contentRules, 0)->cr_oc_oids_aux[0], "1.2.3.4");
    const auto* sr = item<LDAPStructureRule>(s->structureRules, 0);
    EXPECT_EQ(sr->sr_ruleid, 7);
    EXPECT_STREQ(sr->sr_nameform, "personNameForm");
    EXPECT_STREQ(item<LDAPNameForm>(s->nameForms, 0)->nf_objectclass, "person");
    EXPECT_STREQ(item<LDAPSyntax>(s->syntaxes, 0)->syn_desc, "Directory String");
}

TEST(LdapSchema, ARejectedObjectClassGivesTheParsersCodeAndPosition) {
    const std::string broken = "( 2.5.6.6 NAME 'person' MUST ( sn $ ) )";
    Client c;
    ASSERT_EQ(c.load(list_of({attribute("attributeTypes", {kAttributeType}),
                              attribute("objectClasses", {kObjectClass, broken})})),
              0);
    SCHEMA_STRUCT* s = reinterpret_cast<SCHEMA_STRUCT*>(1);
    int code = 0;
    char* pos = nullptr;
    EXPECT_EQ(c.parse(&s, &code, &pos), LDAPC_ERR_SCHEMA_PARSE);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(c.info, nullptr);

    // libldap's own verdict on the same text.
    int refCode = 0;
    const char* refPos = nullptr;
    ASSERT_EQ(ldap_str2objectclass(broken.c_str(), &refCode, &refPos, LDAP_SCHEMA_ALLOW_NONE), nullptr);
    EXPECT_NE(refCode, 0);
    EXPECT_EQ(code, refCode);
    // The position points into the rejected value as the schema tree holds it.
    unsigned char* value = nullptr;
    ASSERT_EQ(c.schema.InfoNode(nullptr, nullptr, nullptr, &value, 1, 1, 1, ASN1_END), 0);
    EXPECT_EQ(pos - reinterpret_cast<char*>(value), refPos - broken.c_str());
}

TEST(LdapSchema, StructureErrors) {
    const Bytes good = attribute("ldapSyntaxes", {kSyntax});
    struct Row {
        const char* name;
        Bytes der;
        int rc;
    } rows[] = {
        {"root is a SET", tlv(0x31, good), LDAPC_ERR_SCHEMA_FORMAT},
        {"element is not a SEQUENCE", list_of({good, tlv(0x31, cat({tlv(0x04, text("x")), tlv(0x31, {})}))}),
         LDAPC_ERR_SCHEMA_FORMAT},
        {"element has only its type", list_of({tlv(0x30, tlv(0x04, text("ldapSyntaxes")))}), LDAPC_ERR_SCHEMA_FORMAT},
        {"type is not an OCTET STRING", list_of({tlv(0x30, cat({tlv(0x0C, text("ldapSyntaxes")), tlv(0x31, {})}))}),
         LDAPC_ERR_SCHEMA_FORMAT},
        {"values are a SEQUENCE", list_of({tlv(0x30, cat({tlv(0x04, text("ldapSyntaxes")), tlv(0x30, {})}))}),
         LDAPC_ERR_SCHEMA_FORMAT},
        {"value is a UTF8String",
         list_of({tlv(0x30, cat({tlv(0x04, text("ldapSyntaxes")), tlv(0x31, tlv(0x0C, text(kSyntax)))}))}),
         LDAPC_ERR_RESPONSE_FORMAT},
        {"empty value", list_of({attribute("nameForms", {""})}), LDAPC_ERR_SCHEMA_PARSE},
        // The same checks hold for types that are skipped.
        {"skipped type with a bad value set", list_of({tlv(0x30, cat({tlv(0x04, text("cn")), tlv(0x04, {})}))}),
         LDAPC_ERR_SCHEMA_FORMAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Client c;
        ASSERT_EQ(c.load(r.der), 0);
        SCHEMA_STRUCT* s = nullptr;
        EXPECT_EQ(c.parse(&s), r.rc);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(c.info, nullptr);
    }
    // An empty list and an attribute without values parse to empty lists.
    for (const Bytes& der : {list_of({}), list_of({attribute("objectClasses", {})})}) {
        Client c;
        ASSERT_EQ(c.load(der), 0);
        SCHEMA_STRUCT* s = nullptr;
        ASSERT_EQ(c.parse(&s), 0);
        EXPECT_EQ(s->objectClasses.count, 0);
    }
}

// An attribute with n copies of one value, built in one pass.
Bytes repeated(const std::string& type, const std::string& value, int n) {
    const Bytes one = tlv(0x04, text(value));
    Bytes set;
    set.reserve(one.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) set.insert(set.end(), one.begin(), one.end());
    return tlv(0x30, cat({tlv(0x04, text(type)), tlv(0x31, set)}));
}

// The descriptions of all schema attributes together are bounded: the bound itself parses,
// one more in any list is a malformed schema; values of other attributes do not count.
TEST(LdapSchema, DescriptionsBeyondTheBoundAreAFormatError) {
    const Bytes types = repeated("attributeTypes", kAttributeType, LDAP_SCHEMA_MAX_VALUES - 1);
    const Bytes other = repeated("cn", "x", 5);
    struct Row {
        const char* name;
        Bytes der;
        int rc;
    } rows[] = {
        {"at the bound", list_of({types, other, repeated("ldapSyntaxes", kSyntax, 1)}), 0},
        {"one over", list_of({types, other, repeated("ldapSyntaxes", kSyntax, 2)}), LDAPC_ERR_SCHEMA_FORMAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Client c;
        ASSERT_EQ(c.load(r.der), 0);
        SCHEMA_STRUCT* s = nullptr;
        ASSERT_EQ(c.parse(&s), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(s->attributeTypes.count, LDAP_SCHEMA_MAX_VALUES - 1);
            EXPECT_EQ(s->syntaxes.count, 1);
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(c.info, nullptr);
        }
    }
}

TEST(LdapSchema, NothingLoaded) {
    Client c;
    SCHEMA_STRUCT* s = nullptr;
    int code = 5;
    char* pos = reinterpret_cast<char*>(1);
    EXPECT_EQ(c.parse(&s, &code, &pos), LDAPC_ERR_SCHEMA_NOT_LOADED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pos, nullptr);
    long size = -1;
    EXPECT_EQ(ldap::save_schema(c.schema, c.loaded, nullptr, &size), LDAPC_ERR_SCHEMA_NOT_LOADED);

    // A saved form that does not parse unloads what was there.
    ASSERT_EQ(c.load(eight_lists()), 0);
    const Bytes good = eight_lists();
    const std::vector<Bytes> bad = {
        {},
        Bytes(good.begin(), good.end() - 1),   // truncated
        cat({good, Bytes{0x00}}),              // a byte after the element
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},  // a length past the end
    };
    for (const Bytes& b : bad) {
        EXPECT_EQ(c.load(b), LDAPC_ERR_SCHEMA_LOADED);
        EXPECT_EQ(c.loaded, 0);
        EXPECT_EQ(c.parse(&s), LDAPC_ERR_SCHEMA_NOT_LOADED);
        ASSERT_EQ(c.load(good), 0);
    }
    EXPECT_EQ(ldap::load_saved_schema(c.schema, c.loaded, nullptr, 10), LDAPC_ERR_SCHEMA_LOADED);
}

TEST(LdapSchema, SaveGivesTheBytesLoaded) {
    Client c;
    const Bytes der = eight_lists();
    ASSERT_EQ(c.load(der), 0);
    EXPECT_EQ(c.save(), der);
    // The saved form is DER: a BER input with a long-form length comes back in the short form.
    const Bytes body = attribute("ldapSyntaxes", {kSyntax});
    Bytes ber = {0x30, 0x82, 0x00, static_cast<uint8_t>(body.size())};
    ber.insert(ber.end(), body.begin(), body.end());
    ASSERT_EQ(c.load(ber), 0);
    const Bytes saved = c.save();
    EXPECT_EQ(saved, list_of({body}));
    Client again;
    ASSERT_EQ(again.load(saved), 0);
    EXPECT_EQ(again.save(), saved);
}

TEST(LdapSchema, AParseReplacesTheLastOne) {
    Client c;
    ASSERT_EQ(c.load(eight_lists()), 0);
    SCHEMA_STRUCT* first = nullptr;
    ASSERT_EQ(c.parse(&first), 0);
    ASSERT_EQ(c.load(list_of({attribute("ldapSyntaxes", {kSyntax, kSyntax})})), 0);
    SCHEMA_STRUCT* second = nullptr;
    ASSERT_EQ(c.parse(&second), 0);
    EXPECT_EQ(c.info, second);
    EXPECT_EQ(second->syntaxes.count, 2);
    EXPECT_EQ(second->attributeTypes.count, 0);
    // The first parse was freed (the sanitizer build reports a leak otherwise); code and
    // position are optional.
    EXPECT_EQ(c.parse(), 0);
}

// A stand-in for the client's entry read: answers from a table and reuses one buffer for
// every entry, which a read overwrites before it looks at its arguments (a DN pointing into
// the last entry does not survive the next read).
struct FakeDirectory {
    struct Answer {
        std::string dn, attrs;
        int rc;
        std::vector<std::string> values; // of one attribute; none: no attribute
    };
    std::vector<Answer> answers;
    std::vector<std::string> asked;
    std::string buffer;
    ATTR attr{};
    ATTR_VAL vals[4]{};

    ldap::EntryRead reader() {
        return [this](char* dn, const char* attrs, ATTR** out, int* count) {
            buffer.assign(4096, '#');
            asked.push_back(std::string(dn) + "|" + attrs);
            for (const Answer& a : answers) {
                if (a.dn != dn || a.attrs != attrs) continue;
                if (a.rc) return a.rc;
                size_t at = 0;
                for (size_t i = 0; i < a.values.size(); ++i) {
                    buffer.replace(at, a.values[i].size(), a.values[i]);
                    vals[i] = {reinterpret_cast<unsigned char*>(&buffer[at]), static_cast<long>(a.values[i].size())};
                    at += a.values[i].size() + 1;
                }
                attr = {const_cast<char*>("x"), static_cast<int>(a.values.size()), vals, 0};
                *out = a.values.empty() ? nullptr : &attr;
                *count = a.values.empty() ? 0 : 1;
                return 0;
            }
            return 32;
        };
    }
};

TEST(LdapSchema, TimeTextFromTheSubschemaEntry) {
    const std::string stamp = "20240229123456Z";
    const std::string longest(LDAP_SCHEMA_TIME_SIZE - 1, '1');
    struct Row {
        const char* name;
        std::vector<FakeDirectory::Answer> answers;
        int rc;
        const char* out;
    } rows[] = {
        {"found", {{"", "subschemaSubentry", 0, {"cn=Subschema"}}, {"cn=Subschema", "modifyTimestamp", 0, {stamp}}},
         0, stamp.c_str()},
        {"root DSE read fails", {{"", "subschemaSubentry", 52, {}}}, 52, nullptr},
        {"no subschemaSubentry", {{"", "subschemaSubentry", 0, {}}}, LDAPC_ERR_SCHEMA_NO_SUCH, nullptr},
        {"subentry read fails", {{"", "subschemaSubentry", 0, {"cn=Subschema"}}}, 32, nullptr},
        {"no modifyTimestamp",
         {{"", "subschemaSubentry", 0, {"cn=Subschema"}}, {"cn=Subschema", "modifyTimestamp", 0, {}}},
         LDAPC_ERR_SCHEMA_NO_SUCH, nullptr},
        {"63 characters fit",
         {{"", "subschemaSubentry", 0, {"cn=S"}}, {"cn=S", "modifyTimestamp", 0, {longest}}}, 0, longest.c_str()},
        {"64 characters do not",
         {{"", "subschemaSubentry", 0, {"cn=S"}}, {"cn=S", "modifyTimestamp", 0, {std::string(64, '1')}}},
         LDAPC_ERR_SCHEMA_TIME, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeDirectory dir;
        dir.answers = r.answers;
        char out[LDAP_SCHEMA_TIME_SIZE + 8];
        std::memset(out, '@', sizeof out);
        EXPECT_EQ(ldap::schema_time_text(dir.reader(), out), r.rc);
        if (r.out) {
            EXPECT_STREQ(out, r.out);
        }
        if (r.rc == 0) {
            EXPECT_EQ(out[LDAP_SCHEMA_TIME_SIZE], '@');
        }
    }
    // The second read names the subentry by the DN the first read gave, copied before the
    // entry it came from was replaced.
    FakeDirectory dir;
    dir.answers = rows[0].answers;
    char out[LDAP_SCHEMA_TIME_SIZE];
    ASSERT_EQ(ldap::schema_time_text(dir.reader(), out), 0);
    EXPECT_EQ(dir.asked, (std::vector<std::string>{"|subschemaSubentry", "cn=Subschema|modifyTimestamp"}));
}

TEST(LdapSchema, TimeValueReadsTheZTimeAsUtc) {
    // Seconds of the same instants counted by hand: 2024-02-29 is day 19782 since 1970.
    const long leapDay = 19782L * 86400 + 12 * 3600 + 34 * 60 + 56;
    struct Row {
        const char* text;
        int rc;
        long value;
    } rows[] = {
        {"20240229123456Z", 0, leapDay},
        {"19700101000000Z", 0, 0},
        {"20240229123456.5Z", LDAPC_ERR_SCHEMA_TIME, 0}, // a fraction of a second
        {"20240229123456", LDAPC_ERR_SCHEMA_TIME, 0},
        {"20240229123456+", LDAPC_ERR_SCHEMA_TIME, 0},
        {"2024022912345 Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"+0240229123456Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"20230229123456Z", LDAPC_ERR_SCHEMA_TIME, 0}, // no leap day in 2023
        {"20241301000000Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"20240431000000Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"20240101240000Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"20240101006000Z", LDAPC_ERR_SCHEMA_TIME, 0},
        {"", LDAPC_ERR_SCHEMA_TIME, 0},
    };
    for (const char* tz : {"UTC0", "Asia/Almaty", "Europe/Moscow"}) {
        zelto::test::ZoneGuard zone(tz);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(tz) + " " + r.text);
            long v = -1;
            EXPECT_EQ(ldap::schema_time_value(r.text, &v), r.rc);
            if (r.rc == 0) {
                EXPECT_EQ(v, r.value);
            }
        }
    }
    EXPECT_EQ(ldap::schema_time_value(nullptr, nullptr), LDAPC_ERR_SCHEMA_TIME);
}

TEST(LdapSchema, WriteBuffReplacesTheFileAndNeverFollowsALink) {
    zelto::test::ScratchDir dir;
    const std::string path = dir.path() + "/schema.der";
    const std::string target = dir.path() + "/elsewhere";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    const Bytes der = eight_lists();
    ASSERT_EQ(ldap::write_buff(path.c_str(), der.data(), static_cast<long>(der.size())), 0);
    EXPECT_EQ(zelto::test::read_file(target), text("keep"));
    EXPECT_EQ(zelto::test::read_file(path), der);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Rewritten whole: a shorter content leaves nothing of the old one.
    ASSERT_EQ(ldap::write_buff(path.c_str(), der.data(), 3), 0);
    EXPECT_EQ(zelto::test::read_file(path), Bytes(der.begin(), der.begin() + 3));

    EXPECT_EQ(ldap::write_buff((dir.path() + "/no/such/folder").c_str(), der.data(), 1), 1);
    EXPECT_EQ(ldap::write_buff(nullptr, der.data(), 1), 1);

    Client c;
    ASSERT_EQ(c.load(der), 0);
    ASSERT_EQ(ldap::write_asn1(path.c_str(), &c.schema), 0);
    EXPECT_EQ(zelto::test::read_file(path), der);
    EXPECT_EQ(ldap::write_asn1(path.c_str(), nullptr), 1);
}

// The file answers 0 only once its bytes and its name are on the disk: a flush of the file or
// of its folder that fails (EIO) is a failed write (2). The twin: both flushes succeed.
TEST(LdapSchema, WriteBuffFailsWhenItsFileOrFolderCannotBeFlushed) {
    zelto::test::ScratchDir dir;
    const std::string path = dir.path() + "/schema.der";
    struct stat folder {};
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    const Bytes der = eight_lists();
    enum class Fault { kNone, kFile, kFolder };
    const struct Row {
        Fault fault;
        const char* expected;
    } rows[] = {{Fault::kNone, "0"}, {Fault::kFile, "2"}, {Fault::kFolder, "2"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.fault));
        const std::string got = zelto::test::in_child([&] {
            namespace faults = zelto::test::faults;
            if (r.fault == Fault::kFile) faults::fail_file_flush(folder.st_dev, EIO);
            if (r.fault == Fault::kFolder) faults::fail_folder_flush(folder, EIO);
            return std::to_string(ldap::write_buff(path.c_str(), der.data(), static_cast<long>(der.size())));
        });
        EXPECT_EQ(got, r.expected);
        if (r.fault == Fault::kNone) {
            EXPECT_EQ(zelto::test::read_file(path), der);
        }
    }
}

// Two writers give one new name a file where the file system refuses the exclusive rename:
// the first stopped right before its rename, the second writes whole (0), then the first goes
// on and its folder flush fails (EIO). The first fails (2), and the name holds a whole file:
// a writer that cannot tell whether its rename replaced a file never takes the name back. The
// twin: with the exclusive rename, the same.
TEST(LdapSchema, WriteBuffThatCannotTellItMadeTheNameNeverTakesItBack) {
    namespace faults = zelto::test::faults;
    zelto::test::ScratchDir dir;
    struct stat folder {};
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    const Bytes mine = eight_lists(), theirs(3000, 0x5A);
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive rename" : "no exclusive rename");
        const std::string path = dir.path() + (exclusive ? "/cert.der" : "/cert2.der");
        const char* leaf = exclusive ? "cert.der" : "cert2.der";
        zelto::test::SteppedChild first([&](zelto::test::StepGate& gate) {
            if (!exclusive) faults::refuse_exclusive_rename();
            faults::hold_before_rename_to(leaf, gate.descriptor(), gate.descriptor());
            faults::fail_folder_flush(folder, EIO);
            return std::to_string(ldap::write_buff(path.c_str(), mine.data(), static_cast<long>(mine.size())));
        });
        ASSERT_TRUE(first.reached());
        EXPECT_EQ(zelto::test::in_child([&] {
                      if (!exclusive) faults::refuse_exclusive_rename();
                      return std::to_string(
                          ldap::write_buff(path.c_str(), theirs.data(), static_cast<long>(theirs.size())));
                  }),
                  "0");
        EXPECT_EQ(first.result(), "2");
        const Bytes got = zelto::test::read_file(path);
        EXPECT_TRUE(got == mine || got == theirs) << got.size() << " bytes under the name";
    }
}

// Over an older file, a write that fails partway (the disk full: a file-size limit stands
// for it) or that is killed before its first byte leaves the older file whole under the name.
// The twin: the next write replaces it whole, and what the killed one left beside it is gone.
TEST(LdapSchema, WriteBuffOverAnOlderFileKeepsItOnAnyFailure) {
    zelto::test::ScratchDir dir;
    const std::string path = dir.path() + "/schema.der";
    const Bytes older = eight_lists();
    const Bytes newer(16384, 0x5A);
    ASSERT_EQ(ldap::write_buff(path.c_str(), older.data(), static_cast<long>(older.size())), 0);
    const auto write_newer = [&] { return ldap::write_buff(path.c_str(), newer.data(), static_cast<long>(newer.size())); };
    const std::string full = zelto::test::in_child([&] {
        const struct rlimit limit = {4096, 4096};
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        return std::to_string(write_newer());
    });
    EXPECT_EQ(full, "2");
    EXPECT_TRUE(zelto::test::read_file(path) == older) << "the older file was cut";
    const std::string killed = zelto::test::killed_at_calls_in_child({__NR_write}, [&] { write_newer(); });
    if (killed == "unavailable") GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(killed, "killed");
    EXPECT_TRUE(zelto::test::read_file(path) == older) << "the older file was lost";

    ASSERT_EQ(write_newer(), 0);
    EXPECT_TRUE(zelto::test::read_file(path) == newer);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"schema.der"});
}

// The same helpers reached as operations of the client class.
TEST(LdapSchema, ClassHelpersTokeniseAndWriteFiles) {
    char text[] = ",,cn; sn";
    char* save = nullptr;
    EXPECT_STREQ(TLDAPCLIENT::my_strtok(text, ",; ", &save), "cn");
    EXPECT_STREQ(TLDAPCLIENT::my_strtok(nullptr, ",; ", &save), "sn");
    EXPECT_EQ(TLDAPCLIENT::my_strtok(nullptr, ",; ", &save), nullptr);
    EXPECT_EQ(TLDAPCLIENT::my_strtok(text, ",", nullptr), nullptr);

    zelto::test::ScratchDir dir;
    std::string path = dir.path() + "/schema.der";
    Bytes der = eight_lists();
    ASSERT_EQ(TLDAPCLIENT::write_buff(&path[0], der.data(), static_cast<long>(der.size())), 0);
    EXPECT_EQ(zelto::test::read_file(path), der);
    std::string missing = dir.path() + "/no/such/folder";
    EXPECT_EQ(TLDAPCLIENT::write_buff(&missing[0], der.data(), 1), 1);

    Client c;
    ASSERT_EQ(c.load(der), 0);
    ASSERT_EQ(TLDAPCLIENT::write_buff(&path[0], der.data(), 3), 0);
    ASSERT_EQ(TLDAPCLIENT::write_asn1(&path[0], &c.schema), 0);
    EXPECT_EQ(zelto::test::read_file(path), der);
    EXPECT_EQ(TLDAPCLIENT::write_asn1(&path[0], nullptr), 1);
}

TEST(LdapSchema, FuzzCorpusKeepsItsProperties) {
    zelto::test::replay_corpus("ldap_schema", zelto::test::ldap_schema_properties);
}

}  // namespace
