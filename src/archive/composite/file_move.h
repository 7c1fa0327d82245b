// Moving a finished file into a folder: a rename where both lie on one file system, else a
// copy into a temporary file beside the target that is renamed into place, so the target
// name only ever shows a complete file.
#pragma once

namespace zelto::archive {

// Moves the regular file fromName of the folder fromDir to toName in the folder toDir (both
// open descriptors; toName replaced when it is a file). Nothing is followed through a link.
// On failure the source is left as it was, no temporary file remains, and errno tells why.
bool move_file(int fromDir, const char* fromName, int toDir, const char* toName);

}  // namespace zelto::archive
