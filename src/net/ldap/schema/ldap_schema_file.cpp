// Files written by the LDAP client: raw bytes and the DER of a tree.
#include <vector>

#include "foundation/files/file_replace.h"
#include "net/ldap/schema/ldap_schema_store.h"
#include "textutil.h"
#include "tldapclient.h"

namespace zelto::ldap {

// Returns 1 for a missing path, a negative length, or a nonzero length with no data; a zero length
// with NULL data passes and asks for an empty file. Otherwise replace_file's result is the code.
int write_buff(const char* path, const unsigned char* data, long len) {
    if (!path || len < 0 || (len > 0 && !data)) return 1;
    return static_cast<int>(replace_file(path, data, static_cast<size_t>(len), 0600, true));
}

int write_asn1(const char* path, TASN1* tree) {
    if (!tree) return 1;
    long size = 0;
    // The size comes first so the buffer is exactly the encoding's length; a tree that cannot be
    // sized or sizes to 0 gives 1 and leaves the file untouched.
    if (tree->SizeTree(&size, ASN1_END) != ASN1_OK || size <= 0) return 1;
    std::vector<unsigned char> der(static_cast<size_t>(size));
    if (tree->WriteTreeLen(der.data(), size, ASN1_END) != ASN1_OK) return 1;
    return write_buff(path, der.data(), size);
}

}  // namespace zelto::ldap

char* TLDAPCLIENT::my_strtok(char* text, const char* delims, char** save) { return ::my_strtok(text, delims, save); }

int TLDAPCLIENT::write_buff(char* path, unsigned char* data, long len) { return zelto::ldap::write_buff(path, data, len); }

int TLDAPCLIENT::write_asn1(char* path, TASN1* tree) { return zelto::ldap::write_asn1(path, tree); }
