/*
 * Opens a path one component at a time from folder descriptors, never letting the kernel follow a
 * link itself. Each component is opened with O_NOFOLLOW. A link met that way is opened on its own
 * with O_PATH, its target is read through that descriptor, and the target's components go in front
 * of the remaining ones in a deque, so chains resolve as in the kernel's walk. Every link's owner
 * is appended to linkOwners. links_accepted compares them only once the final object is open and
 * its owner known.
 */
#include "foundation/paths/link_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace zelto {
namespace {

// Counted over the whole walk, chains and links in folder components together: the 41st link gives
// ELOOP.
constexpr int kMaxLinks = 40;  // as the kernel's own resolution

// The components of path in front of rest, in order; "" and "." components are dropped.
void push_front_components(const char* path, std::deque<std::string>& rest) {
    // Gathered apart first so that they keep their order ahead of rest: "a/./b" in front of ["c"]
    // gives ["a","b","c"].
    std::deque<std::string> parts;
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n && !(n == 1 && p[0] == '.')) parts.emplace_back(p, n);
        p += n;
        // Repeated slashes leave empty components, which the check above drops.
        if (*p == '/') ++p;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
}

}  // namespace

bool links_accepted(const std::vector<uid_t>& linkOwners, uid_t target) {
    // The effective user is the one whose rights every open here uses.
    const uid_t self = ::geteuid();
    for (uid_t owner : linkOwners)
        if (owner != self && owner != 0 && owner != target) return false;
    return true;
}

LinkWalk open_through_links(int dir, const char* rel, int oflags, UniqueFd& out, struct stat* st,
                            std::vector<uid_t>& linkOwners) {
    out.reset();
    if (!rel || !*rel) {
        errno = ENOENT;
        return LinkWalk::kFailed;
    }
    std::deque<std::string> rest;
    push_front_components(rel, rest);
    UniqueFd folder;  // the folder reached so far; dir while not valid
    // dir is the caller's, never owned by folder, so it is never closed here.
    const auto here = [&] { return folder.valid() ? folder.get() : dir; };
    const auto restart_at_root = [&] {
        // O_PATH is enough: the root only serves as the folder that later components are opened
        // from.
        folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return folder.valid();
    };
    if (rel[0] == '/' && !restart_at_root()) return LinkWalk::kFailed;
    int links = 0;
    UniqueFd opened;
    while (!opened.valid()) {
        if (rest.empty()) {  // the path ends at a folder ("/", ".", a link to one)
            opened.reset(::openat(here(), ".", oflags | O_CLOEXEC));
            if (!opened.valid()) return LinkWalk::kFailed;
            break;
        }
        const std::string name = rest.front();
        rest.pop_front();
        // The kernel takes ".." from the folder actually reached, so after a link it leads to the
        // parent of the target's folder, not back along the text of rel.
        if (name == "..") {
            UniqueFd up(::openat(here(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up.valid()) return LinkWalk::kFailed;
            folder = std::move(up);
            continue;
        }
        const bool last = rest.empty();
        // Only the last component gets the caller's flags; folders on the way are only walked
        // through.
        UniqueFd next(::openat(here(), name.c_str(),
                               last ? oflags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat seen;
        if (next.valid()) {
            if (::fstat(next.get(), &seen) != 0) return LinkWalk::kFailed;
            if (!S_ISLNK(seen.st_mode)) {  // not a link (only O_PATH opens one itself)
                if (last) {
                    opened = std::move(next);
                } else if (!S_ISDIR(seen.st_mode)) {
                    errno = ENOTDIR;
                    return LinkWalk::kFailed;
                } else {
                    folder = std::move(next);
                }
                continue;
            }
        } else if (errno != ELOOP && errno != ENOTDIR) {  // O_NOFOLLOW refuses a link at the end
            return LinkWalk::kFailed;
        } else {
            // Kept because the reopen below overwrites errno.
            const int why = errno;
            // ELOOP or ENOTDIR comes from a link under O_NOFOLLOW and also from a real non-folder;
            // opening the name itself with O_PATH lets fstat tell them apart.
            next.reset(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid() || ::fstat(next.get(), &seen) != 0) return LinkWalk::kFailed;
            if (!S_ISLNK(seen.st_mode)) {  // no link: the open's own failure
                errno = why;
                return LinkWalk::kFailed;
            }
        }
        // A link: its owner and its target read from the link's own descriptor.
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return LinkWalk::kFailed;
        }
        char target[PATH_MAX];
        // The empty name reads the link the descriptor stands for, so target and owner come from
        // one link even if the name is replaced meanwhile.
        const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
        // A target that fills the whole buffer may be cut short, so it fails rather than being
        // walked.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
            if (n >= 0) errno = ENAMETOOLONG;
            return LinkWalk::kFailed;
        }
        target[n] = '\0';
        linkOwners.push_back(seen.st_uid);
        // A link "b" to "x/y" with ["c"] left gives ["x","y","c"]; a relative target continues
        // from the folder holding the link, which folder still is.
        push_front_components(target, rest);
        if (target[0] == '/' && !restart_at_root()) return LinkWalk::kFailed;
    }
    struct stat got;
    if (::fstat(opened.get(), &got) != 0) return LinkWalk::kFailed;
    // The rule needs the final object's owner, so it is checked only here; on kRefused, opened
    // closes on return and out stays empty.
    if (!links_accepted(linkOwners, got.st_uid)) return LinkWalk::kRefused;
    if (st) *st = got;
    out = std::move(opened);
    return LinkWalk::kOpened;
}

}  // namespace zelto
