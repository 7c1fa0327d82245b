/* Extended (detail) error codes 0 to 301 and their texts in English and Russian.
 * Russian texts are Windows-1251 bytes; English texts are ASCII. */
#ifndef ZELTO_EXT_CODES_H
#define ZELTO_EXT_CODES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Text of an extended code: english non-zero selects English, 0 Russian. Codes without a
 * text (including every negative code and every code above 301) give "Unknown error".
 * The result is constant, never NULL and never freed by the caller. */
const char* getExtCode(int code, int english);

#ifdef __cplusplus
}
#endif

#endif
