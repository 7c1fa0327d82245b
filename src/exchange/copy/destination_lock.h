// The one writer of a local destination file: a copy or receive holds an exclusive lock on
// the file under the message's name for as long as it writes and checks it. Another process
// (or another container on the same volume) copying the same message meanwhile finds the
// file held and fails at once, instead of appending to bytes still being written; a writer
// that died left a cut file and no lock, so the next one completes it. Where the file system
// offers no locks at all (NFS without its lock service) the writer goes on without one, as
// the other writers there do.
#pragma once

#include <string>

#include "foundation/files/unique_fd.h"

namespace zelto::exchange {

class DestinationLock {
public:
    DestinationLock() = default;
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    // Takes leaf (one name) of the folder dir, created with mode 0600 when missing, without
    // following a link: 0; VN_ERR_OPEN for a name that is a link or no regular file, or that
    // cannot be opened for writing (and reading, when readable) or locked; VN_ERR_ACCESS while
    // another writer holds the file. Never waits for the lock. A file it created and then
    // refused is removed again.
    int take(int dir, const char* leaf, bool readable = false);
    bool held() const { return file_.valid(); }
    // The held file's descriptor (for writing, and reading when taken readable), -1 when none
    // is held.
    int fd() const { return file_.get(); }
    bool created() const { return created_; }
    // The held file's size now: false when its status cannot be read.
    bool size(unsigned long* out) const;
    // Removes the held file when this lock created it and nothing was written into it: what
    // a copy refused before its first byte leaves no empty file behind.
    void dropIfUnused();

private:
    UniqueFd dir_;
    UniqueFd file_;
    std::string leaf_;
    bool created_ = false;
};

}  // namespace zelto::exchange
