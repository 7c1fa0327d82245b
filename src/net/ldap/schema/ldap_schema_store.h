// The schema side of the LDAP client: the saved form held in a tree, its parse into the
// records of libldap's schema description parsers, the subschema entry's modifyTimestamp and
// the file writers. The client keeps the state (schema tree, loaded flag, last parse) in its
// own fields and passes it in; the server reads go through the client's entry read.
#pragma once

#include <functional>

#include "ldap_attr.h"
#include "ldap_client_codes.h"
#include "ldap_schema_lists.h"
#include "tasn1.h"

namespace zelto::ldap {

// Reads one entry (a base search of dn) for the attributes named in attrs, the way the
// client's Read does: 0 with the entry's attributes, or the client code of the failure.
using EntryRead = std::function<int(char* dn, const char* attrs, ATTR** out, int* count)>;

// Empties schema and takes der, which must be exactly one well-formed element of len bytes:
// 0 (loaded = 1) or 222 (loaded = 0). The content is examined only by parse_schema.
int load_saved_schema(TASN1& schema, int& loaded, const unsigned char* der, long len);

// *len = the size of the saved form; der (when not NULL) receives it and must hold that
// many bytes (the size call comes first).
// 224 when nothing is loaded.
int save_schema(TASN1& schema, int loaded, unsigned char* der, long* len);

// Parses the loaded schema into a new SCHEMA_STRUCT, which replaces info (the previous one
// is freed first); *out = info. A description that a parser rejects gives 225 with the
// parser's code in *code and the position in the description text in *errPos (valid while
// schema holds the same schema). Other failures: 224 nothing loaded, 221 wrong element
// structure or more than LDAP_SCHEMA_MAX_VALUES descriptions in the schema attributes
// (counted before any is parsed), 212 a value that is not an OCTET STRING, 207 no memory. After these failures info
// is NULL (224 leaves it as it was). Any of out, code and errPos may be NULL.
int parse_schema(TASN1& schema, int loaded, SCHEMA_STRUCT*& info, SCHEMA_STRUCT** out, int* code, char** errPos);

// Frees every record of the eight lists with its parser's free function, the lists and s.
void clear_schema(SCHEMA_STRUCT* s);

// The modifyTimestamp of the subschema entry named by the root DSE, copied with a zero byte
// into out (LDAP_SCHEMA_TIME_SIZE bytes). 223 when the root DSE names no subschema entry or
// the entry has no modifyTimestamp, 226 when the value does not fit; read failures pass
// through unchanged.
int schema_time_text(const EntryRead& read, char* out);

// The calendar time of a modifyTimestamp "YYYYMMDDhhmmssZ" (exactly 15 characters, a valid
// date and time) read as UTC; 226 for any other text.
int schema_time_value(const char* text, long* out);

// Gives path a new file of the len bytes (mode 0600), written aside and renamed over the
// name once whole and flushed, its folder flushed after: 0; 1 the file cannot be created or
// named; 2 a short write or a failed flush. A failure or a kill leaves what stood under the
// name whole (TLDAPCLIENT::write_buff has the details).
int write_buff(const char* path, const unsigned char* data, long len);
// The encoding of the tree's current root written with write_buff (1 for a NULL tree).
int write_asn1(const char* path, TASN1* tree);

}  // namespace zelto::ldap
