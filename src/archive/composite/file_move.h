// Moving a finished file into a folder: a rename where both lie on one file system, else a
// copy written as a temporary of its own beside the target (swept by a later copy when its
// writer was killed) and renamed into place, so the target name only ever shows a complete
// file, and the source goes only once the target's folder is on disk.
#pragma once

namespace zelto::archive {

// Moves the regular file fromName of the folder fromDir to toName in the folder toDir (both
// open descriptors; toName replaced when it is a file). Nothing is followed through a link.
// A rename leaves flushing toDir to the caller (one flush serves many moves into a folder);
// a copy flushes the file and toDir before the source is removed. On failure the source is
// left as it was and errno tells why; no copy remains, except under a name that held an
// older file when toDir could not be flushed after the rename: the name then keeps the
// whole copy (the older file is gone with the rename), and *kept (when given) is true.
bool move_file(int fromDir, const char* fromName, int toDir, const char* toName, bool* kept = nullptr);

}  // namespace zelto::archive
