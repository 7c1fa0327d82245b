/* Reading a whole small file (certificates, CRLs) into memory, shared by the examples. */
#ifndef ZELTO_EXAMPLES_READ_FILE_H
#define ZELTO_EXAMPLES_READ_FILE_H

#include <stdio.h>
#include <stdlib.h>

/* The whole file in a new buffer (*len bytes); NULL when it cannot be read. */
static unsigned char* read_file(const char* path, long* len) {
    FILE* f = fopen(path, "rb");
    unsigned char* data = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (data = malloc((size_t)n)) != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    if (data) *len = n;
    return data;
}

#endif
