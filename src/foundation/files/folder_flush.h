// Putting the names a call gave on the disk: every folder that received a new name (a file
// published, a folder made on the way) is flushed, each once, before the call answers, and a
// flush that fails fails the call.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/files/unique_fd.h"

namespace zelto {

// Flushes the open folder dir (retried when interrupted): false, with errno, when it fails.
bool flush_folder(int dir);
// Flushes the folder that holds path (the current folder for a name without '/'): false,
// with errno, when it cannot be opened or flushed.
bool flush_folder_of(const char* path);

// Takes the name leaf of the folder dir back while it still leads to the file given (by its
// status taken before the name was given): what follows a failed flush of a new name.
void take_back_name(int dir, const char* leaf, const struct stat& given);

// The folders one call gave new names in, flushed together at its end.
class FolderFlushes {
public:
    using Flush = std::function<bool(int dir)>;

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
    // path, the deepest first: false at the first that fails (or cannot be opened).
    bool flush(const Flush& one = flush_folder) const;

private:
    std::vector<UniqueFd> folders_;
    std::vector<std::pair<dev_t, ino_t>> ids_;
    std::vector<std::string> above_;  // the deepest last
};

}  // namespace zelto
