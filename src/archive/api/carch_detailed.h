// CArchCreate, CArchOpen and CArchClose in a form that also hands the detail code of a failure
// to the caller. The exported calls leave that code only in the process-wide ArchLastError,
// where another thread's failure may replace it before it is read: the library's own steps
// take it from here. These forms set ArchLastError just as the exported calls do.
#pragma once

namespace zelto::carch {

// CArchCreate; *detail: the writer's code of a failure (270: the handle could not be
// registered), else 0.
int create_archive(void** ph, int type, char* fname, char* comment, int csize, int* detail);
// CArchOpen; *detail: the reader's code of a failure (270 as above), else 0.
int open_archive(void** ph, int* type, char* fname, int* detail);
// open_archive of the file open as desc (kept and closed by the caller), read only and never
// looked up by a name; fname is what the traces show of it.
int open_archive_at(void** ph, int* type, int desc, char* fname, int* detail);
// CArchClose; *detail: the code of the failed signing or completion of the file, else 0.
int close_archive(void* h, int* detail);

// Ends a handle as CArchClose does, except that a writing handle's file is not completed: the
// writer's file written aside goes, and whatever stood under the archive's name stays. The
// handle is no longer registered afterwards; an unregistered h is left alone.
void abandon_archive(void* h);

// Stores code in ArchLastError. The store is atomic: threads that fail at once each write it.
void note_last_error(int code);

}  // namespace zelto::carch
