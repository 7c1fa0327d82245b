// The message one CreateCMSFromFile call writes, in a work area of the call's own: a folder
// made aside in the work folder (hidden, its name random and made exclusively, marked and
// locked by the call while it lives), so two calls never meet over a name, whatever their
// process ids. The archive writer writes and names the message inside the area; from its
// birth until it is delivered or waits under its reference, the message is never in the work
// folder by itself: what a killed call left is swept, area and all, by the next send into the
// work folder, and a live call's never is.
#pragma once

#include <sys/stat.h>

#include <string>

#include "foundation/files/part_file.h"
#include "foundation/files/unique_fd.h"

namespace zelto::archive {

class WorkMessage {
public:
    // Sweeps what killed calls left in the open work folder dir and makes the call's area
    // there: 0 or the errno of the failure. dir stays the caller's and open while this lives.
    int reserve(int dir);
    // The message's path below the work folder ("<area>/<name>"): where the archive writer
    // is to write it.
    std::string path() const;
    // The work folder.
    int folder() const { return dir_; }
    // The area, and the name of the message in it.
    int area() const { return area_.descriptor(); }
    const char* name() const { return kName; }

    // Opens the whole message the archive writer named in the area: false when that name
    // leads to no regular file of this user with one link.
    bool hold();
    // The held message, open for reading, and what it was when held.
    int descriptor() const { return fd_.get(); }
    const struct stat& held() const { return st_; }

    // Moves the message from the area to toName in the open folder toDir (on the same file
    // system): false, with errno, when the rename fails (the message then stays). When prior
    // is given, it tells what stood under the name (rename_noting_replaced of fd_io.h).
    bool giveName(int toDir, const char* toName, PriorName* prior = nullptr);
    // Removes the area with whatever stands in it (the message too, unless it left). Also
    // done by the destructor.
    void discard() { area_.discard(); }
    // Lets the area go with whatever stands in it, for good: it is never swept.
    void keep() { area_.keep(); }

private:
    static constexpr const char kName[] = "message";

    PartFolder area_;
    int dir_ = -1;
    UniqueFd fd_;
    struct stat st_ {};
};

}  // namespace zelto::archive
