// The two vocabularies of DN attribute names and the alternative names of the certificate
// vocabulary. Names are matched without regard to case; the first row of a code names it
// when a record is printed.
#include "dn_info.h"
#include "foundation/dn/dn_record.h"

extern "C" {

// Holds the code-to-name tables of the two attribute vocabularies, plus the extra names the
// certificate vocabulary accepts, and maps a code back to its printed name. ldap_vocabulary and
// cert_vocabulary wrap their tables with fixed row counts. token_name scans a vocabulary's rows in
// order and returns the name of the first row whose code matches, or null. char2type and
// char2type_ex give C callers that lookup for the two vocabularies.
const char store_type[] = "t";

// Ten rows with distinct codes; the '?' row is an ordinary row, so token_name('?',
// ldap_vocabulary()) gives "*".
const DN_TOKEN ldap_tokens[10] = {
    {'c', "c"}, {'s', "st"}, {'o', "o"}, {'u', "ou"}, {'n', "cn"},
    {'d', "dc"}, {'i', "uid"}, {'l', "l"}, {'r', "street"}, {'?', "*"},
};

// Thirty-three rows with distinct codes, so each code prints one way; a code found here but absent
// from the LDAP table, such as 'e', makes char2type return null.
const DN_TOKEN cert_tokens[33] = {
    {'c', "C"},
    {'s', "ST"},
    {'o', "O"},
    {'u', "OU"},
    {'n', "CN"},
    {'d', "DC"},
    {'i', "UID"},
    {'l', "L"},
    {'e', "E"},
    {'m', "MAIL"},
    {'r', "STREET"},
    {'b', "SERIALNUMBER"},
    {'q', "T"},
    {'f', "SURNAME"},
    {'g', "G"},
    {'v', "I"},
    {'p', "PostalCode"},
    {'a', "PostalAddress"},
    {'y', "POBox"},
    {'h', "Phone"},
    {'x', "UNSTRUCT"},
    {'z', "IP"},
    {'j', "Description"},
    {'1', "DateOfBirth"},
    {'2', "PlaceOfBirth"},
    {'3', "Gender"},
    {'4', "CountryOfCitizenship"},
    {'5', "CountryOfResidence"},
    {'6', "TELEX"},
    {'7', "FAX"},
    {'8', "Mobile"},
    {'9', "Host"},
    {'0', "Pseudonym"},
};

// Several rows share a code ('s' appears twice here, besides "ST" above); neither ldap_vocabulary
// nor cert_vocabulary includes this table.
const DN_TOKEN alias_tokens[45] = {
    {'c', "2.5.4.6"},
    {'s', "S"},
    {'s', "2.5.4.8"},
    {'o', "2.5.4.10"},
    {'u', "2.5.4.11"},
    {'n', "2.5.4.3"},
    {'d', "0.9.2342.19200300.100.1.25"},
    {'i', "0.9.2342.19200300.100.1.1"},
    {'l', "2.5.4.7"},
    {'e', "EMAIL"},
    {'e', "1.2.840.113549.1.9.1"},
    {'m', "0.9.2342.19200300.100.1.3"},
    {'r', "SA"},
    {'r', "2.5.4.9"},
    {'b', "2.5.4.5"},
    {'q', "TITLE"},
    {'q', "2.5.4.12"},
    {'f', "SN"},
    {'f', "2.5.4.4"},
    {'g', "GN"},
    {'g', "2.5.4.42"},
    {'v', "Initials"},
    {'v', "2.5.4.43"},
    {'p', "PC"},
    {'p', "2.5.4.17"},
    {'a', "PA"},
    {'a', "2.5.4.16"},
    {'y', "postOfficeBox"},
    {'y', "2.5.4.18"},
    {'h', "TelephoneNumber"},
    {'h', "2.5.4.20"},
    {'x', "1.2.840.113549.1.9.2"},
    {'z', "1.2.840.113549.1.9.8"},
    {'j', "Desc"},
    {'j', "2.5.4.13"},
    {'1', "1.3.6.1.5.5.7.9.1"},
    {'2', "1.3.6.1.5.5.7.9.2"},
    {'3', "1.3.6.1.5.5.7.9.3"},
    {'4', "1.3.6.1.5.5.7.9.4"},
    {'5', "1.3.6.1.5.5.7.9.5"},
    {'6', "2.5.4.21"},
    {'7', "2.5.4.23"},
    {'8', "0.9.2342.19200300.100.1.41"},
    {'9', "0.9.2342.19200300.100.1.9"},
    {'0', "2.5.4.65"},
};

const char* char2type(char code) {
    return zelto::dn::token_name(code, zelto::dn::ldap_vocabulary());
}

const char* char2type_ex(char code) {
    return zelto::dn::token_name(code, zelto::dn::cert_vocabulary());
}

}  // extern "C"

namespace zelto::dn {

// The counts must equal the array sizes above (10 and 33); a larger count would make token_name
// read past the table.
Vocabulary ldap_vocabulary() { return {ldap_tokens, 10}; }
Vocabulary cert_vocabulary() { return {cert_tokens, 33}; }

const char* token_name(char code, Vocabulary v) {
    // A NUL code is refused before the scan, so it never matches a row.
    if (code == '\0') return nullptr;
    for (int i = 0; i < v.count; ++i)
        if (v.rows[i].code == code) return v.rows[i].name;
    return nullptr;
}

}  // namespace zelto::dn
