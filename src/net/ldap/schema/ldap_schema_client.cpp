// The schema slots of TLDAPCLIENT: the server's subschema entry read through the client's
// own Read slot (so a derived client sees the reads), kept and parsed by
// net/ldap/schema/ldap_schema_store.h.
#include <string>

#include "net/ldap/ldap_call.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/ldap/schema/ldap_schema_store.h"
#include "tasn1.h"
#include "tldapclient.h"

namespace {

constexpr char kSchemaAttributes[] =
    "attributeTypes,objectClasses,matchingRules,matchingRuleUse,dITStructureRules,dITContentRules,nameForms,"
    "ldapSyntaxes";

}  // namespace

int TLDAPCLIENT::GetSchemaTime(char* out) {
    const zelto::ldap::LdapCall call(*this);
    return zelto::ldap::schema_time_text(
        [this](char* dn, const char* attrList, ATTR** found, int* count) {
            return Read(dn, attrList, false, nullptr, found, count);
        },
        out);
}

int TLDAPCLIENT::GetSchemaTime(long* out) {
    const zelto::ldap::LdapCall call(*this);
    char text[LDAP_SCHEMA_TIME_SIZE] = "";
    if (const int rc = GetSchemaTime(text)) return rc;
    return zelto::ldap::schema_time_value(text, out);
}

int TLDAPCLIENT::LoadSchema() {
    const zelto::ldap::LdapCall call(*this);
    schema->DelTree(nullptr, ASN1_END);
    schemaLoaded = 0;
    ATTR* found = nullptr;
    int count = 0;
    char root[] = "";
    if (const int rc = Read(root, "subschemaSubentry", false, nullptr, &found, &count)) return rc;
    if (!found || count < 1 || found[0].nvals < 1 || !found[0].vals[0].val) return LDAPC_ERR_SCHEMA_NO_SUCH;
    // Copied out: the next read replaces the entry it points into.
    std::string subentry(reinterpret_cast<char*>(found[0].vals[0].val), static_cast<size_t>(found[0].vals[0].len));
    if (const int rc = Read(&subentry[0], kSchemaAttributes, false, nullptr, &found, &count)) return rc;
    if (!found || count < 1 || found[0].nvals < 1) return LDAPC_ERR_SCHEMA_NO_SUCH;
    // The attribute list of the entry, as the server sent it (element 1 of the entry).
    long size = 0;
    if (entry->SizeTree(&size, 1, 1, ASN1_END) != ASN1_OK || size <= 0) return LDAPC_ERR_SCHEMA_NO_SUCH;
    std::string der(static_cast<size_t>(size), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&der[0]);
    if (entry->WriteTree(bytes, 1, 1, ASN1_END) != ASN1_OK) return LDAPC_ERR_SCHEMA_NO_SUCH;
    // The schema tree takes the entry's place: a schema answer near the frame cap costs
    // several times its size as a tree, and two such trees must not live side by side.
    zelto::ldap::free_attrs(attrs, attrCount);
    attrs = nullptr;
    attrCount = 0;
    entry->DelTree(nullptr, ASN1_END);
    return zelto::ldap::load_saved_schema(*schema, schemaLoaded, bytes, size);
}

int TLDAPCLIENT::LoadSchema(unsigned char* der, long len) {
    return zelto::ldap::load_saved_schema(*schema, schemaLoaded, der, len);
}

int TLDAPCLIENT::SaveSchema(unsigned char* der, long* len) {
    return zelto::ldap::save_schema(*schema, schemaLoaded, der, len);
}

int TLDAPCLIENT::ParseSchema(SCHEMA_STRUCT** out, int* code, char** errPos) {
    return zelto::ldap::parse_schema(*schema, schemaLoaded, schemaInfo, out, code, errPos);
}
