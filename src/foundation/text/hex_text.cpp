// Hexadecimal text of a byte buffer.
#include "textutil.h"

// out needs 2n+1 characters. Each byte gives its high nibble, then its low one, so 0x3A becomes
// "3A".
extern "C" char* bin2hex(const unsigned char* in, int n, char* out, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    int o = 0;
    for (int i = 0; i < n; ++i) {
        out[o++] = digits[in[i] >> 4];
        out[o++] = digits[in[i] & 15];
    }
    out[o] = '\0';
    return out;
}
