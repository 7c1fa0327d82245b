// Opening a path in a tree that others may write, following a symbolic link only where its
// owner could read what it leads to. A link in such a tree may be anyone's; the process that
// reads through it (root's backup, a copy) may read far more than the link's owner, and
// would carry out a file that owner was never allowed to see.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "foundation/files/unique_fd.h"

namespace zelto {

enum class LinkWalk {
    kOpened,
    kRefused,  // a link on the way whose owner the rule below does not accept
    kFailed    // the path could not be opened (errno set)
};

// Whether a file owned by target may be reached through links owned by linkOwners: each is
// the effective user's own, root's (root may read anything), or the target's owner's.
bool links_accepted(const std::vector<uid_t>& linkOwners, uid_t target);

// Opens rel relative to the folder dir (AT_FDCWD: the current folder; an absolute rel starts
// at "/") with oflags, resolving every link on the way, a chain of links and links in folder
// components included, component by component: each component is opened from its folder's
// descriptor without following it, and a link is read through a descriptor of the link itself,
// so its owner and its target come from one and the same link. At most 40 links are followed
// (ELOOP). The object opened last is the one whose owner is compared: linkOwners (owners of
// links met before dir was reached, which must pass as well) receives the owners of the
// links met on rel's way, and with any of them not accepted for the opened object's owner
// nothing is kept (kRefused). On kOpened, out holds the descriptor and *st its status.
// oflags may hold O_PATH (a status without opening the object for reading).
LinkWalk open_through_links(int dir, const char* rel, int oflags, UniqueFd& out, struct stat* st,
                            std::vector<uid_t>& linkOwners);

}  // namespace zelto
