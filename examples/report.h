/* A failure printed with the library's own text of its code, shared by the examples. */
#ifndef ZELTO_EXAMPLES_REPORT_H
#define ZELTO_EXAMPLES_REPORT_H

#include <stdio.h>

#include "carch_api.h"

/* "<step> failed: <text of the archive API code and its detail>" on the standard error;
 * returns 1. */
static int report(const char* step, int code, int ext) {
    char text[512];
    CArchGetErrorString(code, ext, text, sizeof text, 1);
    fprintf(stderr, "%s failed: %s\n", step, text);
    return 1;
}

#endif
