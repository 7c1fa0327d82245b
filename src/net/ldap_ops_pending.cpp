// The paged search of the client is not part of this build yet: until it is, these slots
// refuse the request (231) and touch nothing.
#include "tldapclient.h"

int TLDAPCLIENT::SearchPagesStart(void** handle, char*, int, int, const char*, bool, unsigned char*, int, int, int,
                                  int) {
    if (handle) *handle = nullptr;
    return LDAPC_ERR_REQUEST;
}
int TLDAPCLIENT::SearchPagesNext(void*, ATTR** out, int* count, int*, const char*) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    return LDAPC_ERR_REQUEST;
}
int TLDAPCLIENT::SearchPagesStop(void*) { return LDAPC_ERR_REQUEST; }
