// A new version of a file that a reader holds open (a co-signed message): written aside in the
// file's folder, for its writer alone, given the file's owner, group and bits, flushed, and
// given the file's name only in exchange for the file as the reader read it (the same file,
// size and times), whoever else writes there: the two names are exchanged in one step and
// exchanged back when what came out is not that file. Writers of new versions take turns
// under a lock on the file, waited for within a bound, where the file system has locks; with
// or without them, two writers never both replace the file from what they read: the later one
// finds it superseded and may read the newer version and start again. A failure or a kill at
// any step leaves a whole file under the name: the one read until the exchange, the new one
// after it; and nobody opens the new version, at any step, who could not open the file read.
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
    // Gives the new version the owner, group and permission bits of the file read (as far as
    // they can be given; group bits only with its group), its access ACL (none from the
    // folder's default one) and its user attributes, flushes it,
    // and gives it the name in exchange for the file held open as held, when that is the file
    // the name leads to, as noted: 0; VN_ERR_WRITE when the new version or the folder cannot
    // be flushed, or the file system cannot exchange two names (the file stays as it is);
    // VN_ERR_OPEN when the new version cannot be opened again; VN_ERR_ACCESS when the name
    // leads to another file now, or that file changed (superseded() is then true; what has
    // the name keeps it), or when another writer holds the file's lock beyond the bound. Once
    // the name is given (a failed flush of the folder after that included: the name keeps the
    // new, whole file), fresh holds the new file open for reading and writing.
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

    std::string dir_, leaf_;
    struct stat read_ {};
    UniqueFd folder_;
    PartFile part_;
    bool superseded_ = false;
};

}  // namespace zelto::archive
