// The saved schema (DER of the subschema entry's attribute list) and its parse by libldap's
// schema description parsers into SCHEMA_STRUCT.
#include "net/ldap/schema/ldap_schema_store.h"

#include <ldap_schema.h>

#include <cstdlib>
#include <cstring>

namespace zelto::ldap {
namespace {

// Universal DER tags of the saved attribute list: SEQUENCE and SET are constructed, OCTET STRING
// is primitive.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kOctetString = 0x04;

// Strict parsing: no liberties taken with a description.
constexpr unsigned kStrict = LDAP_SCHEMA_ALLOW_NONE;

using ParseFn = void* (*)(const char* text, int* code, const char** errPos);
using FreeFn = void (*)(void* record);

// Ties one subschema attribute name to the SCHEMA_STRUCT list that receives its records and to the
// libldap parse and free functions for that record type, with records held as void* so one table
// serves all eight kinds.
struct ListKind {
    const char* type; // attribute of the subschema entry, compared with letter case
    SCHEMA_LIST SCHEMA_STRUCT::*list;
    ParseFn parse;
    FreeFn release;
};

// Adapts each typed libldap parser to the common ParseFn signature with the flags fixed to
// kStrict; free_as below does the same for the free functions.
template <typename Record, Record* (*Parse)(const char*, int*, const char**, unsigned)>
void* parse_as(const char* text, int* code, const char** errPos) {
    return Parse(text, code, errPos, kStrict);
}
template <typename Record, void (*Free)(Record*)>
void free_as(void* record) {
    Free(static_cast<Record*>(record));
}

// The kinds parse_schema fills and clear_schema frees; an attribute whose type matches none of
// these names is skipped by the parse.
const ListKind kLists[] = {
    {"attributeTypes", &SCHEMA_STRUCT::attributeTypes,
     parse_as<LDAPAttributeType, ldap_str2attributetype>, free_as<LDAPAttributeType, ldap_attributetype_free>},
    {"objectClasses", &SCHEMA_STRUCT::objectClasses,
     parse_as<LDAPObjectClass, ldap_str2objectclass>, free_as<LDAPObjectClass, ldap_objectclass_free>},
    {"matchingRules", &SCHEMA_STRUCT::matchingRules,
     parse_as<LDAPMatchingRule, ldap_str2matchingrule>, free_as<LDAPMatchingRule, ldap_matchingrule_free>},
    {"matchingRuleUse", &SCHEMA_STRUCT::matchingRuleUses,
     parse_as<LDAPMatchingRuleUse, ldap_str2matchingruleuse>, free_as<LDAPMatchingRuleUse, ldap_matchingruleuse_free>},
    {"dITContentRules", &SCHEMA_STRUCT::contentRules,
     parse_as<LDAPContentRule, ldap_str2contentrule>, free_as<LDAPContentRule, ldap_contentrule_free>},
    {"dITStructureRules", &SCHEMA_STRUCT::structureRules,
     parse_as<LDAPStructureRule, ldap_str2structurerule>, free_as<LDAPStructureRule, ldap_structurerule_free>},
    {"nameForms", &SCHEMA_STRUCT::nameForms,
     parse_as<LDAPNameForm, ldap_str2nameform>, free_as<LDAPNameForm, ldap_nameform_free>},
    {"ldapSyntaxes", &SCHEMA_STRUCT::syntaxes,
     parse_as<LDAPSyntax, ldap_str2syntax>, free_as<LDAPSyntax, ldap_syntax_free>},
};

// Matches the type's len bytes exactly, letter case included; the length test comes first so
// memcmp stays inside both texts. For example "matchingRule" (12 bytes) matches neither
// "matchingRules" (13) nor "matchingRuleUse" (15). A NULL type finds nothing.
const ListKind* kind_of(const unsigned char* type, long len) {
    for (const ListKind& k : kLists)
        if (type && std::strlen(k.type) == static_cast<size_t>(len) && std::memcmp(k.type, type, len) == 0)
            return &k;
    return nullptr;
}

// Room for more values in a list; the new slots and the terminator are zeroed.
bool grow(SCHEMA_LIST& list, int more) {
    // count + more + 1 slots: with 3 held and 5 more, 9 slots, the last a NULL terminator from
    // calloc's zeroing. On allocation failure the list is left as it was.
    const size_t slots = static_cast<size_t>(list.count) + static_cast<size_t>(more) + 1;
    auto* items = static_cast<void**>(std::calloc(slots, sizeof(void*)));
    if (!items) return false;
    if (list.items) std::memcpy(items, list.items, static_cast<size_t>(list.count) * sizeof(void*));
    std::free(list.items);
    list.items = items;
    return true;
}

// Walks the loaded tree and appends each parsed description to out's lists. described counts
// descriptions across all schema attributes, so the cap spans the whole schema rather than one
// attribute.
struct Parse {
    TASN1& schema;
    SCHEMA_STRUCT* out;
    int* code;
    char** errPos;
    long described = 0;  // values of the schema attributes so far

    // One attribute: element i of the list, SEQUENCE { type OCTET STRING, vals SET }.
    int attribute(int i) {
        unsigned char tag = 0;
        int count = 0;
        // The element must be a SEQUENCE of at least two children; any children after the second
        // are not read.
        if (schema.InfoNode(&tag, &count, nullptr, nullptr, i, ASN1_END) || tag != kSequence || count < 2)
            return LDAPC_ERR_SCHEMA_FORMAT;
        long typeLen = 0;
        unsigned char* type = nullptr;
        if (schema.InfoNode(&tag, nullptr, &typeLen, &type, i, 0, ASN1_END) || tag != kOctetString)
            return LDAPC_ERR_SCHEMA_FORMAT;
        int values = 0;
        if (schema.InfoNode(&tag, &values, nullptr, nullptr, i, 1, ASN1_END) || tag != kSet)
            return LDAPC_ERR_SCHEMA_FORMAT;
        const ListKind* kind = kind_of(type, typeLen);
        if (!kind) return 0; // not a schema attribute: skipped
        // Counted before anything is parsed: more descriptions than any real schema holds
        // would cost records many times their text.
        described += values;
        if (described > LDAP_SCHEMA_MAX_VALUES) return LDAPC_ERR_SCHEMA_FORMAT;
        SCHEMA_LIST& list = out->*(kind->list);
        // Slots are reserved once per attribute, so the loop below only writes into room already
        // held; an empty SET reserves nothing.
        if (values > 0 && !grow(list, values)) return LDAPC_ERR_MEMORY;
        for (int j = 0; j < values; ++j) {
            long len = 0;
            unsigned char* value = nullptr;
            // A value that is not an OCTET STRING counts as a response format error, not a schema
            // format error.
            if (schema.InfoNode(&tag, nullptr, &len, &value, i, 1, j, ASN1_END) || tag != kOctetString)
                return LDAPC_ERR_RESPONSE_FORMAT;
            // Primitive contents are kept with a zero byte after them; an empty one has none.
            const char* text = value ? reinterpret_cast<const char*>(value) : "";
            const char* pos = nullptr;
            void* record = kind->parse(text, code, &pos);
            // pos points into the text stored in the tree, so *errPos holds only while the tree is
            // unchanged; records parsed before this one stay in the lists until the caller frees
            // them.
            if (!record) {
                *errPos = const_cast<char*>(pos);
                return LDAPC_ERR_SCHEMA_PARSE;
            }
            // count grows only after a successful parse, so reserved but unfilled slots lie past
            // count and stay NULL.
            list.items[list.count++] = record;
        }
        return 0;
    }

    int run() {
        unsigned char tag = 0;
        int count = 0;
        // The root must be a SEQUENCE, the attribute list; its children are handled in order and
        // the first failure ends the walk.
        if (schema.InfoNode(&tag, &count, nullptr, nullptr, ASN1_END) || tag != kSequence)
            return LDAPC_ERR_SCHEMA_FORMAT;
        for (int i = 0; i < count; ++i)
            if (const int rc = attribute(i)) return rc;
        return 0;
    }
};

}  // namespace

int load_saved_schema(TASN1& schema, int& loaded, const unsigned char* der, long len) {
    // The tree is emptied and the flag cleared before any check, so a rejected input leaves no
    // earlier schema marked as loaded.
    schema.DelTree(nullptr, ASN1_END);
    loaded = 0;
    if (!der || len <= 0) return LDAPC_ERR_SCHEMA_LOADED;
    // CheckTree examines the bytes before ReadTreeLen reads them; if either fails, whatever was
    // read is deleted.
    if (schema.CheckTree(const_cast<unsigned char*>(der), len) != ASN1_OK ||
        schema.ReadTreeLen(der, len, ASN1_END) != ASN1_OK) {
        schema.DelTree(nullptr, ASN1_END);
        return LDAPC_ERR_SCHEMA_LOADED;
    }
    loaded = 1;
    return 0;
}

int save_schema(TASN1& schema, int loaded, unsigned char* der, long* len) {
    if (!loaded) return LDAPC_ERR_SCHEMA_NOT_LOADED;
    long size = 0;
    // The size is reported before any writing, so a caller can pass der as NULL to learn the size,
    // then call again with a buffer that large.
    schema.SizeTree(&size, ASN1_END);
    if (len) *len = size;
    if (!der) return 0;
    return schema.WriteTree(der, ASN1_END) == ASN1_OK ? 0 : LDAPC_ERR_SCHEMA_NOT_LOADED;
}

int parse_schema(TASN1& schema, int loaded, SCHEMA_STRUCT*& info, SCHEMA_STRUCT** out, int* code, char** errPos) {
    // Local sinks let the parse write a code and position unconditionally when the caller passes
    // NULL for either.
    int codeSink = 0;
    char* posSink = nullptr;
    if (!code) code = &codeSink;
    if (!errPos) errPos = &posSink;
    *code = 0;
    *errPos = nullptr;
    if (out) *out = nullptr;
    if (!loaded) return LDAPC_ERR_SCHEMA_NOT_LOADED;
    // The previous parse is freed first; calloc then gives eight empty lists (count 0, items
    // NULL), and on allocation failure info is left NULL.
    clear_schema(info);
    info = static_cast<SCHEMA_STRUCT*>(std::calloc(1, sizeof(SCHEMA_STRUCT)));
    if (!info) return LDAPC_ERR_MEMORY;
    Parse parse{schema, info, code, errPos};
    // A failed parse frees the partial result, including records already parsed, and resets info
    // so it never points at freed records.
    if (const int rc = parse.run()) {
        clear_schema(info);
        info = nullptr;
        return rc;
    }
    if (out) *out = info;
    return 0;
}

// Each list frees its first count records, skipping NULL slots, and then its array; a list with
// NULL items has no records freed, and free(NULL) does nothing.
void clear_schema(SCHEMA_STRUCT* s) {
    if (!s) return;
    for (const ListKind& k : kLists) {
        SCHEMA_LIST& list = s->*(k.list);
        for (int i = 0; list.items && i < list.count; ++i)
            if (list.items[i]) k.release(list.items[i]);
        std::free(list.items);
    }
    std::free(s);
}

}  // namespace zelto::ldap
