// Folders and files below one base folder, reached without following a link: names that
// come from another party (archive entries, message names) can then neither place nor
// change anything outside the base, whatever links already stand inside it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/files/fd_io.h"

namespace zelto {

class ConfinedDir {
public:
    enum Status {
        kOk = 0,
        kOutside,  // "..", an absolute name, or a component that is a link or not a folder
        kFailed    // a folder that could not be opened or created
    };

    // True for a name that leaves any folder by its text alone: absolute, or with a ".."
    // component ("a..b" is an ordinary name).
    static bool leaves(const char* rel);

    // The base is the caller's own folder: links along its path are followed as usual.
    explicit ConfinedDir(const char* base);
    bool isOpen() const { return base_.valid(); }

    // Opens the folder rel below the base ("" or "." is the base itself), creating missing
    // folders with mode 0750 whatever the umask. Each component is opened relative to its
    // parent's descriptor without following a link; empty and "." components stay where
    // they are. Every existing component must be a real folder, so a link is met (kOutside)
    // before anything is created. grown, when given, receives a descriptor of each folder in
    // which a missing one was made, in order from the base down (the folders whose new names
    // a caller flushes to the disk).
    Status reach(const char* rel, UniqueFd& out, std::vector<UniqueFd>* grown = nullptr) const;

    // Whether leaf (one component) stands in the folder dir as anything, a link included.
    static bool existsIn(int dir, const char* leaf);
    // Removes name from the folder dir (a leaf, or a path relative to dir) only when it is a
    // regular file, judged on the file the name is taken from (remove_name_if of
    // name_aside.h): a link or folder put under the name meanwhile stays.
    static bool removeFile(int dir, const char* name);

private:
    UniqueFd base_;
};

// Whether the paths a and b name one folder (links on them followed, as on any path the caller
// gives): false when either is missing or no folder.
bool same_folder(const char* a, const char* b);

// Permission bits (never setuid, setgid or sticky) and access and modification times of an
// open file or folder, set through its descriptor; failures are not reported.
void set_fd_attributes(int fd, uint32_t mode, uint32_t mtime, uint32_t atime);

}  // namespace zelto
