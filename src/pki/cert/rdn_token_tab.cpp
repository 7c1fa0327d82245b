// The attributes names are built from: OID, string type, value length limits, symbols.
#include "trdname.h"

extern "C" {

// Each row holds the OID text, the string type, the smallest and largest value length, the count
// of symbols, and the symbols. The count always equals the number of non-null symbols, so "ST" and
// "S" both name the state row. The types 19 and 22 are the decimal values of kPrintableString and
// kIa5String. Equal limits fix the length: C and the two country rows take exactly 2 characters,
// Gender exactly 1 and DateOfBirth exactly 15. E and MAIL need at least 3. The 33 rows cover the
// attributes names are built from.
const RDN_TOKEN rdn_token_tab[RDN_TOKEN_ROWS] = {
    {"2.5.4.6", 19, 2, 2, 1, {"C", nullptr}},
    {"2.5.4.10", 5, 1, 256, 1, {"O", nullptr}},
    {"2.5.4.3", 5, 1, 256, 1, {"CN", nullptr}},
    {"2.5.4.7", 5, 1, 256, 1, {"L", nullptr}},
    {"2.5.4.8", 5, 1, 256, 2, {"ST", "S"}},
    {"0.9.2342.19200300.100.1.25", 22, 1, 256, 1, {"DC", nullptr}},
    {"2.5.4.11", 5, 1, 256, 1, {"OU", nullptr}},
    {"0.9.2342.19200300.100.1.1", 19, 1, 256, 1, {"UID", nullptr}},
    {"2.5.4.9", 5, 1, 128, 2, {"STREET", "SA"}},
    {"2.5.4.12", 5, 1, 256, 2, {"T", "TITLE"}},
    {"2.5.4.16", 5, 1, 256, 2, {"PostalAddress", "PA"}},
    {"2.5.4.17", 19, 1, 64, 2, {"PostalCode", "PC"}},
    {"2.5.4.20", 19, 1, 32, 2, {"Phone", "TelephoneNumber"}},
    {"2.5.4.42", 5, 1, 256, 2, {"G", "GN"}},
    {"2.5.4.43", 5, 1, 32, 2, {"I", "Initials"}},
    {"1.2.840.113549.1.9.1", 22, 3, 256, 2, {"E", "EMAIL"}},
    {"2.5.4.5", 19, 1, 64, 1, {"SERIALNUMBER", nullptr}},
    {"2.5.4.4", 5, 1, 256, 2, {"SURNAME", "SN"}},
    {"0.9.2342.19200300.100.1.3", 22, 3, 256, 1, {"MAIL", nullptr}},
    {"1.2.840.113549.1.9.2", 22, 1, 256, 1, {"UNSTRUCT", nullptr}},
    {"1.2.840.113549.1.9.8", 19, 1, 256, 1, {"IP", nullptr}},
    {"2.5.4.18", 5, 1, 64, 2, {"POBox", "postOfficeBox"}},
    {"1.3.6.1.5.5.7.9.1", 19, 15, 15, 1, {"DateOfBirth", nullptr}},
    {"1.3.6.1.5.5.7.9.2", 5, 1, 256, 1, {"PlaceOfBirth", nullptr}},
    {"1.3.6.1.5.5.7.9.3", 19, 1, 1, 1, {"Gender", nullptr}},
    {"1.3.6.1.5.5.7.9.4", 19, 2, 2, 1, {"CountryOfCitizenship", nullptr}},
    {"1.3.6.1.5.5.7.9.5", 19, 2, 2, 1, {"CountryOfResidence", nullptr}},
    {"2.5.4.13", 5, 1, 256, 2, {"Description", "Desc"}},
    {"2.5.4.21", 19, 1, 32, 1, {"TELEX", nullptr}},
    {"2.5.4.23", 19, 1, 32, 1, {"FAX", nullptr}},
    {"0.9.2342.19200300.100.1.41", 19, 1, 32, 1, {"Mobile", nullptr}},
    {"0.9.2342.19200300.100.1.9", 19, 1, 256, 1, {"Host", nullptr}},
    {"2.5.4.65", 5, 1, 256, 1, {"Pseudonym", nullptr}},
};

}  // extern "C"
