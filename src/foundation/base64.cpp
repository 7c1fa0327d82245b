// Base64 text (RFC 4648 alphabet, no line breaks on output, white space skipped on input).
#include <cstring>

#include "textutil.h"

extern "C" {
const char* AlfBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

namespace {

// Reverse of the current alphabet: value 0-63, or -1. Built per call because the alphabet
// is reached through a writable pointer.
struct Reverse {
    signed char v[256];
    Reverse() {
        std::memset(v, -1, sizeof v);
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(AlfBase64[i])] = static_cast<signed char>(i);
    }
    int operator()(unsigned char c) const { return v[c]; }
};

bool is_skipped(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" {

void enBase64(const unsigned char* in, int n, unsigned char* out) {
    const unsigned b0 = in[0];
    const unsigned b1 = n > 1 ? in[1] : 0;
    const unsigned b2 = n > 2 ? in[2] : 0;
    out[0] = static_cast<unsigned char>(AlfBase64[b0 >> 2]);
    out[1] = static_cast<unsigned char>(AlfBase64[((b0 & 3) << 4) | (b1 >> 4)]);
    out[2] = n > 1 ? static_cast<unsigned char>(AlfBase64[((b1 & 15) << 2) | (b2 >> 6)]) : '=';
    out[3] = n > 2 ? static_cast<unsigned char>(AlfBase64[b2 & 63]) : '=';
}

int deBase64(const unsigned char* in, int n, unsigned char* out) {
    if (n > 4) return 1;
    const Reverse rev;
    unsigned v[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const int d = rev(in[i]);
        if (d < 0) return 1;
        v[i] = static_cast<unsigned>(d);
    }
    if (n > 1) out[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    if (n > 2) out[1] = static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (n > 3) out[2] = static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]);
    return 0;
}

void Bin2Base(const unsigned char* in, long n, unsigned char* out, long* outLen) {
    long o = 0;
    for (long i = 0; i < n; i += 3) {
        const long left = n - i;
        enBase64(in + i, left >= 3 ? 3 : static_cast<int>(left), out + o);
        o += 4;
    }
    out[o] = '\0';
    if (outLen) *outLen = o;
}

int Base2Bin(const unsigned char* in, long n, unsigned char* out, long* outLen) {
    if (!in || !out || !outLen) return 1;
    const Reverse rev;
    unsigned char group[4];
    int g = 0;
    long o = 0;
    bool ended = false;  // a group ending in "=" was read
    for (long i = 0; i < n && !ended; ++i) {
        const unsigned char c = in[i];
        if (is_skipped(c)) continue;
        group[g++] = c;
        if (g < 4) continue;
        if (group[3] == '=') {
            ended = true;  // final group; the rest of the input is ignored
            break;
        }
        for (int k = 0; k < 4; ++k)
            if (rev(group[k]) < 0) return 2;
        deBase64(group, 4, out + o);
        o += 3;
        g = 0;
    }
    if (g > 0) {
        // Final group: the characters before its first "=" carry the data.
        int data = 0;
        while (data < g && group[data] != '=') ++data;
        if (data < 2 && data < g) return 3;  // "=" in the first or second place
        for (int k = 0; k < data; ++k)
            if (rev(group[k]) < 0) return 4;
        for (int k = data; k < g; ++k)
            if (group[k] != '=') return 4;  // data after padding
        if (data >= 2) {
            deBase64(group, data, out + o);
            o += data - 1;
        }
    }
    out[o] = '\0';
    *outLen = o;
    return 0;
}

}  // extern "C"
