// Files written by the LDAP client: raw bytes and the DER of a tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/confined_dir.h"
#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "foundation/files/part_file.h"
#include "net/ldap/schema/ldap_schema_store.h"
#include "textutil.h"
#include "tldapclient.h"

namespace zelto::ldap {

int write_buff(const char* path, const unsigned char* data, long len) {
    if (!path || len < 0 || (len > 0 && !data)) return 1;
    const char* cut = std::strrchr(path, '/');
    const std::string folder = !cut ? "." : cut == path ? "/" : std::string(path, static_cast<size_t>(cut - path));
    const char* leaf = cut ? cut + 1 : path;
    UniqueFd dir;
    if (!*leaf || ConfinedDir(folder.c_str()).reach("", dir) != ConfinedDir::kOk) return 1;
    // Written aside and renamed over the name only when whole and on the disk: a failure or a
    // kill at any step leaves what stood under the name as it was. What killed writers left
    // beside it goes first.
    PartFile::sweep(dir.get());
    PartFile part;
    if (part.create(dir.get(), leaf, 0600) != 0) return 1;
    struct stat written;
    if ((len > 0 && !zelto::write_all(part.descriptor(), data, static_cast<size_t>(len))) ||
        ::fsync(part.descriptor()) != 0 || ::fstat(part.descriptor(), &written) != 0)
        return 2;  // the temporary goes with part
    struct stat older;
    const bool replacing = ::fstatat(dir.get(), leaf, &older, AT_SYMLINK_NOFOLLOW) == 0;
    // A link under the name is replaced, never followed; a folder there refuses the name.
    if (part.replace() != 0) return 1;
    // The new name on the disk before 0. A failed flush of the folder takes a new name back;
    // over an older file the name keeps the new, whole one (the rename replaced the older).
    if (!zelto::flush_folder(dir.get())) {
        if (!replacing) zelto::take_back_name(dir.get(), leaf, written);
        return 2;
    }
    return 0;
}

int write_asn1(const char* path, TASN1* tree) {
    if (!tree) return 1;
    long size = 0;
    if (tree->SizeTree(&size, ASN1_END) != ASN1_OK || size <= 0) return 1;
    std::vector<unsigned char> der(static_cast<size_t>(size));
    if (tree->WriteTreeLen(der.data(), size, ASN1_END) != ASN1_OK) return 1;
    return write_buff(path, der.data(), size);
}

}  // namespace zelto::ldap

char* TLDAPCLIENT::my_strtok(char* text, const char* delims, char** save) { return ::my_strtok(text, delims, save); }

int TLDAPCLIENT::write_buff(char* path, unsigned char* data, long len) { return zelto::ldap::write_buff(path, data, len); }

int TLDAPCLIENT::write_asn1(char* path, TASN1* tree) { return zelto::ldap::write_asn1(path, tree); }
