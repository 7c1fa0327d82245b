/* Sizes of the caller's buffers that receive texts a directory server sends, for the LDAP
 * client slots that take such a buffer without its size. Longer texts are refused. */
#ifndef ZELTO_LDAP_TEXT_SIZES_H
#define ZELTO_LDAP_TEXT_SIZES_H

/* GetSchemaTime(char*): the subschema entry's modifyTimestamp (15 characters in the usual
 * form, up to 63 accepted; a longer one gives 226). */
#define LDAP_SCHEMA_TIME_SIZE 64
/* Extension: the responseName of an extended response (an OID text; up to 255 characters,
 * a longer one gives 203). */
#define LDAP_EXT_NAME_SIZE 256

#endif
