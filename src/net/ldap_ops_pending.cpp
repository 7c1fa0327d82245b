// The entry operations and the schema side of the client belong to the operations module of
// the client, which is not part of this build yet: until it is, these slots refuse the
// request (231) and touch nothing.
#include "tldapclient.h"

int TLDAPCLIENT::Read(char*, const char*, bool, unsigned char*, ATTR** out, int* count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    return LDAPC_ERR_REQUEST;
}
int TLDAPCLIENT::SearchStart(char*, int, int, const char*, bool, unsigned char*, int, int) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::SearchNext(ATTR** out, int* count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    return LDAPC_ERR_REQUEST;
}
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
int TLDAPCLIENT::Add(char*, ATTR*, int) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::Del(char*) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::Modify(char*, ATTR*, int) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::Compare(char*, char*, unsigned char*, long) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::GetSchemaTime(char*) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::GetSchemaTime(long*) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::LoadSchema() { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::LoadSchema(unsigned char*, long) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::SaveSchema(unsigned char*, long*) { return LDAPC_ERR_REQUEST; }
int TLDAPCLIENT::ParseSchema(SCHEMA_STRUCT**, int* code, char** errPos) {
    if (code) *code = 0;
    if (errPos) *errPos = nullptr;
    return LDAPC_ERR_REQUEST;
}
