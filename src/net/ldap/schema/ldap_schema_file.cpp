// Files written by the LDAP client: raw bytes and the DER of a tree.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "foundation/files/fd_io.h"
#include "foundation/files/folder_flush.h"
#include "net/ldap/schema/ldap_schema_store.h"
#include "textutil.h"
#include "tldapclient.h"

namespace zelto::ldap {

int write_buff(const char* path, const unsigned char* data, long len) {
    if (!path || len < 0 || (len > 0 && !data)) return 1;
    unlink(path);
    // Created new after the removal: a link or a file that reappeared in between is refused.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    // The bytes and the new name are on the disk before the call answers 0: a flush of the
    // file or of its folder that fails is a write that did not complete.
    const bool written = (len == 0 || zelto::write_all(fd, data, static_cast<size_t>(len))) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    return written && closed && zelto::flush_folder_of(path) ? 0 : 2;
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
