// Putting the names a call gave on the disk: every folder that received a new name (a file
// published, a folder made on the way) is flushed, each once, before the call answers, and a
// flush that fails fails the call. A folder its user may write and search but not read (a drop
// box) cannot be flushed by that user at all: it is passed over, which fails nothing.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/files/unique_fd.h"

namespace zelto {

using FolderFlush = std::function<bool(int dir)>;

// Flushes the open folder dir with fsync (retried when interrupted): false, with errno, when
// it fails.
bool fsync_folder(int dir);
// Flushes the open folder dir with one (fsync_folder by default): false, with errno, when it
// fails. A folder reached only to pass through (O_PATH, which cannot be flushed) is opened
// for reading from its descriptor first; when its user may not read it (EACCES) it cannot be
// flushed by this user and is passed over: true, nothing flushed.
bool flush_folder(int dir, const FolderFlush& one = fsync_folder);

// Takes the name name of the folder dir (or a path relative to dir) back from the file open
// as given, and from no other: what follows a failed flush of a name the caller knows it made
// (PriorName::kNone of fd_io.h). The name is judged on the very file it is taken from
// (remove_name_if of name_aside.h): a file another writer renamed onto the name meanwhile
// keeps it. The caller keeps given open until then, so that no other file can have taken over
// its inode number meanwhile.
void take_back_name(int dir, const char* name, int given);

// The folders one call gave new names in, flushed together at its end.
class FolderFlushes {
public:
    using Flush = FolderFlush;

    // Notes the folders that making the folder path and its missing parents by path gives a
    // new name: the deepest one that stands and each one made above path itself (path is
    // noted by descriptor once it takes a name). Called before the folders are made.
    void noteMaking(const std::string& path);
    // Notes the open folder dir (a descriptor of its own is kept); a folder already noted is
    // noted once.
    void note(int dir);
    // Notes each folder of grown (descriptors the caller lets go).
    void note(std::vector<UniqueFd>& grown);

    // Flushes every folder noted by descriptor, the last noted first, then those noted by
    // path, the deepest first, as flush_folder does (a folder its user may not read passed
    // over): false at the first that fails (or cannot be opened).
    bool flush(const Flush& one = fsync_folder) const;

private:
    std::vector<UniqueFd> folders_;
    std::vector<std::pair<dev_t, ino_t>> ids_;
    std::vector<std::string> above_;  // the deepest last
};

}  // namespace zelto
