// A new version of a file that a reader holds open (a co-signed message): written aside in the
// file's folder, flushed, and given the file's name only while that name still leads to the
// file as the reader read it (the same file, size and modification time), checked under a
// lock on that file that is waited for within a bound. Two writers of new versions of one
// file thus never both replace it from what they read: the later one finds it superseded and
// may read the newer version and start again. A failure or a kill at any step leaves a whole
// file under the name: the one read until the rename, the new one after it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "foundation/files/part_file.h"
#include "foundation/files/unique_fd.h"

namespace zelto::archive {

class ReplacementFile {
public:
    // The longest wait for another writer's lock on the file.
    static constexpr int kLockWaitMs = 3000;

    // The name the reader opened: leaf in the folder at path dir (empty for a file known only
    // by its descriptor, which no new version replaces).
    void place(const std::string& dir, const std::string& leaf);
    // Notes the file the reader has open as fd (-1 for none): its status now is what the
    // reader reads.
    void note(int fd);

    // Starts the new version beside the file (what writers killed midway left there goes
    // first): 0, VN_ERR_CONNECT when the folder cannot be reached, VN_ERR_OPEN when no file
    // can be made there.
    int begin();
    // Appends n bytes to the new version: 0, or VN_ERR_WRITE (the new version is dropped).
    int append(const void* data, size_t n);
    // Flushes the new version and gives it the name in place of the file held open as held,
    // when that name still leads to the file as noted: 0; VN_ERR_WRITE when the new version
    // or the folder cannot be flushed or the rename fails; VN_ERR_OPEN when the new version
    // cannot be opened again; VN_ERR_ACCESS when the name leads to another file now or that
    // file changed (superseded() is then true), or when another writer holds the file's lock
    // beyond the bound. Once the name is given (a failed flush of the folder after that
    // included: the name keeps the new, whole file), fresh holds the new file open for
    // reading and writing, with the permission bits, owner and group of the file it replaced
    // as far as they can be given, and its user attributes.
    int publish(int held, UniqueFd& fresh);
    // Whether the last publish found the file superseded.
    bool superseded() const { return superseded_; }
    // Opens the regular file that has the name now, for reading and writing, without
    // following a link: 0 or VN_ERR_OPEN.
    int reopen(UniqueFd& out) const;
    // Drops an unfinished new version.
    void discard();

private:
    bool unchanged(int held) const;
    void giveIdentity(int fd) const;

    std::string dir_, leaf_;
    struct stat read_ {};
    UniqueFd folder_;
    PartFile part_;
    bool superseded_ = false;
};

}  // namespace zelto::archive
