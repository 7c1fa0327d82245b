/*
 * Gives one CreateCMSFromFile call a work area of its own. reserve comes first: it sweeps
 * leftovers, makes the area and fixes dir_. The writer writes at path(), hold opens and checks the
 * result, and giveName renames it out.
 */
#include "archive/composite/work_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/files/fd_io.h"

namespace zelto::archive {

int WorkMessage::reserve(int dir) {
    // Areas and files of calls killed midway; a live call's are locked.
    PartFolder::sweep(dir);
    PartFile::sweep(dir);
    if (const int err = area_.create(dir, kName)) return err;
    dir_ = dir;
    return 0;
}

std::string WorkMessage::path() const { return area_.name() + '/' + kName; }

bool WorkMessage::hold() {
    UniqueFd f(::openat(area(), kName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    // Refusing other owners and extra links means the held file is one only the area's name leads
    // to.
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
        return false;
    fd_ = std::move(f);
    st_ = st;
    return true;
}

bool WorkMessage::giveName(int toDir, const char* toName, PriorName* prior) {
    PriorName unused;
    const int err = rename_noting_replaced(area(), kName, toDir, toName, prior ? prior : &unused);
    // Set on success too, to 0.
    errno = err;
    return err == 0;
}

}  // namespace zelto::archive
