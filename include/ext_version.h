/* Build identification and feature report of the library. */
#ifndef ZELTO_EXT_VERSION_H
#define ZELTO_EXT_VERSION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the report with its terminating NUL. */
#define EXT_VERSION_INFO_SIZE 90

/* Writes "\nCOMMIT=<40 hex digits>\nDATE=YYYY-MM-DD HH:MM\nGOST-2015\nLONG DN\n".
 * With *len >= 90 the whole text is written and *len becomes 90; with a smaller *len at most
 * *len - 1 characters and a NUL are written (nothing when *len is 0) and *len is unchanged.
 * NULL arguments: nothing happens. */
void ExtVersionInfo(char* buf, size_t* len);

#ifdef __cplusplus
}
#endif

#endif
