// Entry names of an archive as paths below an output folder: the one check shared by the
// reader's extraction, the backup restore and the exchange client, so that a name another
// party chose is judged the same way wherever it is written out.
#pragma once

#include "foundation/paths/confined_dir.h"

namespace zelto::archive {

// A name that may stand below an output folder: it does not leave the folder by its text
// (absolute, or a ".." component), and a file's own name is one real component ("a/",
// "a/." and "." name folders only).
bool entry_name_ok(const char* name, bool isDir);

// Whether name, below the open folder dir, can be written without following a link: every
// component on its way that exists is a real folder, and the last one, when it exists, is
// of the entry's kind (a folder for a folder entry, a regular file for a file entry).
// Nothing is created. kOk, kOutside (a link, a non-folder on the way, another kind at the
// end, a bad name, or a name of the folder dir itself such as "." or "") or kFailed (a
// folder on the way that cannot be opened).
ConfinedDir::Status probe_entry_path(int dir, const char* name, bool isDir);

}  // namespace zelto::archive
