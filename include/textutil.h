/* Text utilities: Base64 and hex, system and local-time texts, the proxy URL, temporary
 * file names, a reentrant tokenizer and a whitespace trimmer. */
#ifndef ZELTO_TEXTUTIL_H
#define ZELTO_TEXTUTIL_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The Base64 alphabet used by the functions below (RFC 4648 standard alphabet). */
extern const char* AlfBase64;

/* Encodes n bytes; out receives 4 * ceil(n / 3) characters and a NUL; *outLen (when not
 * NULL) the number of characters. */
void Bin2Base(const unsigned char* in, long n, unsigned char* out, long* outLen);
/* Decodes n characters, skipping blanks, TAB, CR and LF; accepts the padded and unpadded
 * final group; a group ending in "=" ends the input. out needs n * 3 / 4 + 1 bytes and is
 * NUL-terminated. 0 ok; 1 NULL argument; 2 bad character in a full group; 3 "=" in the
 * first or second place of the last group; 4 bad character in the last group. */
int Base2Bin(const unsigned char* in, long n, unsigned char* out, long* outLen);
/* Encodes one group of n = 1, 2 or 3 bytes into 4 characters (padded with "="). */
void enBase64(const unsigned char* in, int n, unsigned char* out);
/* Decodes n = 2, 3 or 4 characters into n - 1 bytes: 0; 1 a character outside the alphabet
 * (or n above 4). */
int deBase64(const unsigned char* in, int n, unsigned char* out);

/* Two hexadecimal digits per byte, NUL-terminated; returns out. */
char* bin2hex(const unsigned char* in, int n, char* out, bool lower);

/* "sysname nodename release version machine" of uname, at most size - 1 characters. */
char* getOS(char* buf, int size);
/* The current local time as "%d/%m/%Y %H:%M:%S"; buf holds 32 bytes. */
char* getLT(char* buf);

/* Size of the buffer that receives a proxy URL. */
#define PROXY_URL_SIZE 260
/* Proxy types of proxy2url. */
#define PROXY_TYPE_HTTP 1
#define PROXY_TYPE_SOCKS4 2
#define PROXY_TYPE_SOCKS5 3
#define PROXY_TYPE_TELNET 4

/* Writes "scheme://[user[:pass]@]host:port[/?exclude=list]" to out (PROXY_URL_SIZE bytes).
 * Every character of user and pass other than the unreserved ones (letters, digits,
 * "-", ".", "_", "~") is percent-encoded. out is "" when host is NULL or empty, type is
 * not 1 to 4, the exclude list is longer than 117 characters or the URL would not fit. */
void proxy2url(int type, const char* host, int port, const char* user, const char* pass,
               const char* exclude, char* out);

/* Counter of the temporary names (informational; advanced atomically). */
extern int tmpfilereferens;
/* Writes "~<seconds>-<milliseconds>-<pid>-<counter>.tmp" to buf (64 bytes suffice); each
 * call of the process gets a different counter value. Returns buf. */
char* gettmpfilename(char* buf);
/* Creates a new temporary file in dir (NULL: the current directory) with a name from
 * gettmpfilename, exclusively (never an existing file or a symbolic link) with mode 0600.
 * path (size bytes) receives the full path. Returns the open descriptor, or -1. */
int opentmpfile(const char* dir, char* path, size_t size);

/* Reentrant tokenizer: the next token of str (or of *save when str is NULL), NULL when
 * nothing is left (and *save becomes NULL). */
char* my_strtok(char* str, const char* delims, char** save);
/* Cuts trailing white space in place and returns the first character that is not white. */
char* trim(char* s);

#ifdef __cplusplus
}
#endif

#endif
