// A file written aside in the folder it will be published in, and the step that gives it its
// real name: a reader, a listing or a later call never meets a file cut short under a real
// name, and no other writer of the same name can take, publish or remove it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <unordered_set>

#include "foundation/files/fd_io.h"
#include "foundation/files/unique_fd.h"

namespace zelto {

class PartFile {
public:
    PartFile() = default;
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates a new, empty file for leaf (one component) in the folder dir, which takes the
    // permission bits mode less the process umask (the kernel applies it, as to any new
    // file) when it is published; until then its owner may read and write it whatever mode
    // says. Its name is hidden (a leading dot) and has a random part, drawn afresh in every
    // process (after a fork too); it is made with O_CREAT|O_EXCL|O_NOFOLLOW, so nothing that
    // stands in the folder is opened or reused. It is marked (the sticky bit) as a
    // temporary, and its writer holds a lock on it, until it is published or discarded. 0 or
    // the errno of the failure. dir stays the caller's and must stay open as long as this
    // file is not published or discarded.
    int create(int dir, const char* leaf, mode_t mode);
    bool isOpen() const { return fd_.valid(); }
    // The descriptor the bytes are written through (opened for writing only).
    int descriptor() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    const std::string& leaf() const { return leaf_; }

    // Gives the file these access and modification times before it is published; failures
    // are not reported. It stays marked until it has its real name.
    void finish(uint32_t mtime, uint32_t atime);
    // Gives the whole file its real name, replacing a file that has it: 0, or the errno of
    // the failure (ESTALE when the temporary name no longer leads to this file). Once named,
    // the file takes its final mode, losing its mark, through its descriptor, so a writer
    // killed at any step before leaves a temporary that a sweep removes. A real name shaped
    // like a temporary's is given only to a file that lost its mark already: a sweep never
    // removes a file under a name a writer gave. When prior is given, it tells what stood
    // under the name (rename_noting_replaced of fd_io.h).
    int replace(PriorName* prior = nullptr);
    // Gives the file, still under its temporary name, the owner and group of like where this
    // user may (else like's group alone, else neither) and like's permission bits, narrowed
    // where like's owner or group could not be given: like's owner and group then fall among
    // the file's group or others, which get no more than like gave them (no group bits
    // without like's group). It takes the access ACL of the file open as likeFd (-1: none) in
    // place of any the folder's default ACL gave it; where that list cannot be given (another
    // owner or group, no ACLs here), the owner's bits alone. The file is published with them,
    // and until then nobody opens it who could not open the file like describes. It stays
    // marked.
    void takeIdentity(const struct stat& like, int likeFd = -1);
    // Gives the whole file its real name only in place of the file expected, as it was (the
    // same file, size, modification time, owner, group and mode): the two names are exchanged in one step
    // (renameat2 with RENAME_EXCHANGE), what came out under the temporary name is checked,
    // and the names are exchanged back when it is not that file as it was; what another
    // writer put under the name is never lost. The file loses its mark before. 0 (the file
    // replaced is removed); EAGAIN when the name led to another file, to that file changed or
    // to nothing (what has the name keeps it); EINVAL or ENOSYS where the file system cannot
    // exchange names (nothing done); ESTALE when the temporary name no longer leads to this
    // file; another errno.
    int replaceOnly(const struct stat& expected);
    // Gives the whole file its real name without replacing anything that stands there: 0,
    // EEXIST when the name exists, or another errno. Works without an exclusive rename and
    // without hard links: the name is then claimed by an empty placeholder, which the file is
    // renamed over once the placeholder is seen to be still the one just made. When prior is
    // given, it tells whether the name is known to have been free (kNone: the exclusive rename
    // or the link gave it) or not (kUnknown: another writer may have put a file in the
    // placeholder's place between that look and the rename).
    int publishNew(PriorName* prior = nullptr);
    // Removes the temporary file (only while its name still leads to this file) and lets it
    // go; a published file stays. Also done by the destructor.
    void discard();

    // Removes what writers killed midway left in the folder dir. A temporary is removed only
    // when it is provably stale (named like one, a regular file of this user with one link,
    // still marked, and locked by no live writer), never when it is a file someone named
    // like one.
    static void sweep(int dir);

private:
    int published();
    int overPlaceholder();
    bool isOwn() const;
    bool setMode(mode_t m);
    int unmarkForName();
    int notNamed(int err);
    void forget();

    int dir_ = -1;
    UniqueFd fd_;
    std::string name_;
    std::string leaf_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    mode_t perms_ = 0;  // the bits the published file takes
    mode_t mode_ = 0;   // the bits the file has now, its mark included
    bool marked_ = false;
};

// A folder made aside, the work area of one call in the folder it serves, under the same kind
// of hidden name as a PartFile's temporary (".<leaf>.<random>.zpart"). It is marked (the
// sticky bit) and locked by its maker while it exists; the maker removes it with everything
// in it, and a sweep removes one that a maker killed midway left.
class PartFolder {
public:
    PartFolder() = default;
    ~PartFolder() { discard(); }
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    // Makes a new folder for leaf (one component) in the folder dir, mode 0700 and marked:
    // 0 or the errno of the failure. dir stays the caller's and must stay open until discard.
    int create(int dir, const char* leaf);
    const std::string& name() const { return name_; }
    // The folder, open for reading (-1 when none is made).
    int descriptor() const { return fd_.get(); }
    // Removes the folder and everything in it (only while its name still leads to it),
    // nothing followed through a link. Also done by the destructor.
    void discard();
    // Lets the folder go with everything in it, unmarked: it stays for good, never swept.
    void keep();

    // Removes the work folders that makers killed midway left in the folder dir: named like
    // one, a folder of this user, marked, and locked by no live maker.
    static void sweep(int dir);

private:
    int dir_ = -1;
    UniqueFd fd_;
    std::string name_;
};

// Sweeps each folder once: a reader that extracts many entries into one folder reads it once.
class PartSweeper {
public:
    // dir is the folder the caller names by path (the same path, the same folder).
    void sweepOnce(int dir, const std::string& path);

private:
    std::unordered_set<std::string> done_;
};

}  // namespace zelto
