/* A directory server's schema as the LDAP client keeps it: the saved form is the DER of the
 * subschema entry's attribute list (SEQUENCE OF SEQUENCE { type OCTET STRING, vals SET OF
 * OCTET STRING }, each value one schema description text of RFC 4512), and the parsed form
 * is eight lists of records made by libldap's schema description parsers
 * (LDAPAttributeType, LDAPObjectClass, ... of <ldap_schema.h>), which also free them. */
#ifndef ZELTO_LDAP_SCHEMA_LISTS_H
#define ZELTO_LDAP_SCHEMA_LISTS_H

/* The descriptions a schema may hold in all eight lists together, far above any real
 * schema; a parse of more is refused as a malformed schema before any record is made. */
#define LDAP_SCHEMA_MAX_VALUES 65536

/* count records in items[0..count-1]; items[count] is NULL. */
typedef struct SCHEMA_LIST {
    void** items;
    int count;
} SCHEMA_LIST;

typedef struct SCHEMA_STRUCT {
    SCHEMA_LIST attributeTypes;   /* "attributeTypes": LDAPAttributeType */
    SCHEMA_LIST objectClasses;    /* "objectClasses": LDAPObjectClass */
    SCHEMA_LIST matchingRules;    /* "matchingRules": LDAPMatchingRule */
    SCHEMA_LIST matchingRuleUses; /* "matchingRuleUse": LDAPMatchingRuleUse */
    SCHEMA_LIST contentRules;     /* "dITContentRules": LDAPContentRule */
    SCHEMA_LIST structureRules;   /* "dITStructureRules": LDAPStructureRule */
    SCHEMA_LIST nameForms;        /* "nameForms": LDAPNameForm */
    SCHEMA_LIST syntaxes;         /* "ldapSyntaxes": LDAPSyntax */
} SCHEMA_STRUCT;

#include "ldap_text_sizes.h"

#endif
