// The file one CreateCMSFromFile call writes its message to in the work folder. Its name is
// a temporary's of its own (random, made exclusively), so two calls never meet over a name,
// whatever their process ids. Once the archive writer has given the whole message that name,
// the call holds it as its temporary again (locked, then marked) until the message is
// delivered or waits under its reference: what a killed call left is swept by the next
// archive made in the folder, and a live call's message never is.
#pragma once

#include <sys/stat.h>

#include <string>

#include "foundation/files/part_file.h"
#include "foundation/files/unique_fd.h"

namespace zelto::archive {

class WorkMessage {
public:
    // Reserves a name in the open folder dir, which stays the caller's and open while this
    // lives: 0 or the errno of the failure.
    int reserve(int dir);
    // Removes what stands under the name before the message is held: the reservation, or
    // whatever the archive writer published there (an abandoned handle's close publishes
    // too). The name is this call's alone.
    void discard();
    // The name the archive is to be written under (one component in the folder).
    const std::string& name() const { return name_; }
    int folder() const { return dir_; }

    // Takes the whole message the archive writer published under name() as this call's:
    // false when that name leads to no regular file of this user with one link.
    bool hold();
    // The held message, open for reading, and what it was when held.
    int descriptor() const { return fd_.get(); }
    const struct stat& held() const { return st_; }

    // Renames the message to toName in the open folder toDir (on the same file system) and
    // clears its mark: false, with errno, when the rename fails (the message then stays).
    bool giveName(int toDir, const char* toName);
    // Clears the mark: the message stays wherever it is now, for good.
    void unmark();

private:
    PartFile reserved_;
    int dir_ = -1;
    std::string name_;
    UniqueFd fd_;
    struct stat st_ {};
    bool marked_ = false;
};

}  // namespace zelto::archive
