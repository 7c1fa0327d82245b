// The composite calls in a form that hands the detail code of the failing step to the caller
// instead of leaving it in the process-wide CArchSmpLastError, where another thread's failure
// may replace it before it is read. The library's own decisions and texts use these forms; the
// exported calls are these plus the store into CArchSmpLastError.
#pragma once

#include "carch_composite.h"

namespace zelto::archive {

// OpenCArchSignInfoEx; *detail: the failing step's detail code, 0 on success.
int open_sign_info(void** ph, char* fname, char* container, char* myDN, char* storeHost, int storePort, char* proxy,
                   int validTime, unsigned int flags, void* nodeSession, SignData** out, int* count, int* detail);

// open_sign_info of the message open as desc (a file the caller wrote and holds, kept and
// closed by it), read only and never looked up by a name; fname is what traces show of it.
int open_sign_info_at(void** ph, int desc, char* fname, char* container, char* myDN, char* storeHost, int storePort,
                      char* proxy, int validTime, unsigned int flags, void* nodeSession, SignData** out, int* count,
                      int* detail);

// CreateCMSFromFile; *detail as above.
int create_message_file(char* workDir, char* srcFile, char* container, char* myDN, char* storeHost, int storePort,
                        char* proxy, int validTime, char** recipients, int recipientCount, char* outDir, char* ref,
                        int priority, char* comment, unsigned int flags, bool mark, int* detail);

// Stores code in CArchSmpLastError. The store is atomic: threads that fail at once each write it.
void note_composite_error(int code);

}  // namespace zelto::archive
