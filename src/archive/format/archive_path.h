// Where an archive file lives: the writer and the reader bind their node store to the
// file's folder and open the file by its name there.
#pragma once

namespace zelto {

// Splits fname at its last "/" into dir ("." when there is none, "/" for the root) and file,
// each a buffer of FVN_PATH_MAX bytes; false for an empty name or parts that do not fit.
bool split_archive_path(const char* fname, char* dir, char* file);

}  // namespace zelto
