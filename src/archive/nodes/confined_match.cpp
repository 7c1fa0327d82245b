#include "archive/nodes/confined_match.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/unique_fd.h"

namespace zelto::nodes {
namespace {

// The components of a name or pattern ("a//b" is "a/b") and whether it ends in "/".
struct Components {
    std::vector<std::string> parts;
    bool folderOnly = false;
};

Components split(const char* text) {
    Components out;
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len) out.parts.emplace_back(p, len);
        p += end ? len + 1 : len;
    }
    const size_t n = std::strlen(text);
    out.folderOnly = n > 0 && text[n - 1] == '/';
    return out;
}

// A folder below parent, never a link: open for reading where allowed, else only to pass
// through (a folder its user may search but not read).
UniqueFd open_folder(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return UniqueFd(fd);
}

bool stands(int folder, const char* leaf, bool folderOnly) {
    struct stat st;
    return ::fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && (!folderOnly || S_ISDIR(st.st_mode));
}

bool has_wildcard(const std::string& part) {
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\')
            ++i;
        else if (part[i] == '*' || part[i] == '?' || part[i] == '[')
            return true;
    }
    return false;
}

std::string unescaped(const std::string& part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\' && i + 1 < part.size()) ++i;
        out += part[i];
    }
    return out;
}

// The entries of folder that pattern matches, read through a descriptor of their own (the
// folder's own keeps its offset), "." and ".." never among them.
std::vector<std::string> matching_entries(int folder, const std::string& pattern) {
    std::vector<std::string> out;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    try {
        while (const struct dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) == 0) out.emplace_back(e->d_name);
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    return out;
}

class PatternWalk {
public:
    PatternWalk(const char* pattern, const NodeVisit& visit) : c_(split(pattern)), visit_(visit) {}

    void run(int base) {
        if (!c_.parts.empty()) step(base, 0);
    }

private:
    // Each folder is read at most once per walk: no link is followed, so it has one path.
    void step(int folder, size_t i) {
        const std::string& part = c_.parts[i];
        std::vector<std::string> names;
        if (has_wildcard(part))
            names = matching_entries(folder, part);
        else if (unescaped(part) != "..")  // "..", spelt with escapes (\.\.), never leads up
            names.push_back(unescaped(part));
        const bool last = i + 1 == c_.parts.size();
        for (const std::string& name : names) {
            if (last) {
                if (stands(folder, name.c_str(), c_.folderOnly)) visit_(folder, name.c_str());
                continue;
            }
            const UniqueFd sub = open_folder(folder, name.c_str());
            if (sub.valid()) step(sub.get(), i + 1);
        }
    }

    const Components c_;
    const NodeVisit& visit_;
};

}  // namespace

bool visit_literal(int base, const char* name, const NodeVisit& visit) {
    const Components c = split(name);
    if (c.parts.empty()) return false;
    UniqueFd held;
    int cur = base;
    for (size_t i = 0; i + 1 < c.parts.size(); ++i) {
        UniqueFd next = open_folder(cur, c.parts[i].c_str());
        if (!next.valid()) return false;
        held = std::move(next);
        cur = held.get();
    }
    const char* leaf = c.parts.back().c_str();
    if (!stands(cur, leaf, c.folderOnly)) return false;
    visit(cur, leaf);
    return true;
}

void visit_matches(int base, const char* pattern, const NodeVisit& visit) { PatternWalk(pattern, visit).run(base); }

}  // namespace zelto::nodes
