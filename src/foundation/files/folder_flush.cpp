#include "foundation/files/folder_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/files/name_aside.h"

namespace zelto {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Flushes the folder opened as dir (a descriptor open for reading, or a failed open with
// errno set) with one. Only a reading descriptor can be flushed: a folder its user may not
// read cannot be flushed by that user, so it is passed over.
bool flush_opened(const UniqueFd& dir, const FolderFlush& one) {
    if (!dir.valid()) return errno == EACCES;
    return one(dir.get());
}

}  // namespace

bool fsync_folder(int dir) {
    while (::fsync(dir) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool flush_folder(int dir, const FolderFlush& one) {
    const int flags = ::fcntl(dir, F_GETFL);
    if (flags < 0 || !(flags & O_PATH)) return one(dir);
    return flush_opened(UniqueFd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), one);
}

void take_back_name(int dir, const char* name, int given) {
    struct stat mine;
    if (::fstat(given, &mine) == 0) (void)remove_name_if(dir, name, is_file(mine));
}

void FolderFlushes::noteMaking(const std::string& path) {
    std::vector<std::string> made;  // deepest first
    std::string p = path;
    while (!p.empty() && p != "." && p != "/" && !exists(p)) {
        made.push_back(p);
        const size_t cut = p.rfind('/');
        p = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
    }
    if (made.empty()) return;
    above_.push_back(p);
    for (size_t i = made.size() - 1; i >= 1; --i) above_.push_back(made[i]);
}

void FolderFlushes::note(int dir) {
    struct stat st;
    if (dir < 0 || ::fstat(dir, &st) != 0) {
        folders_.emplace_back(-1);  // flushing it fails
        return;
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
    ids_.push_back(id);
    folders_.emplace_back(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
}

void FolderFlushes::note(std::vector<UniqueFd>& grown) {
    for (const UniqueFd& folder : grown) note(folder.get());
    grown.clear();
}

bool FolderFlushes::flush(const Flush& one) const {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        if (!it->valid() || !flush_folder(it->get(), one)) return false;
    for (auto it = above_.rbegin(); it != above_.rend(); ++it)
        if (!flush_opened(UniqueFd(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), one)) return false;
    return true;
}

}  // namespace zelto
