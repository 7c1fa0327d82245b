// Base64 text (RFC 4648 alphabet, no line breaks on output, white space skipped on input).
#include <cstring>

#include "textutil.h"

extern "C" {
const char* AlfBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

namespace {

// Reverse of the current alphabet: value 0-63, or -1. The alphabet is reached through a
// writable pointer, so each thread keeps the table of the alphabet it last saw and rebuilds
// it when the alphabet changes.
struct Reverse {
    signed char v[256];
    char alphabet[64];
    void build(const char* alf) {
        std::memcpy(alphabet, alf, 64);
        std::memset(v, -1, sizeof v);
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alf[i])] = static_cast<signed char>(i);
    }
    int operator()(unsigned char c) const { return v[c]; }
};

const Reverse& reverse_table() {
    thread_local Reverse table;
    thread_local bool built = false;
    if (!built || std::memcmp(table.alphabet, AlfBase64, 64) != 0) {
        table.build(AlfBase64);
        built = true;
    }
    return table;
}

bool is_skipped(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes n = 2 to 4 characters already known to be in the alphabet into n - 1 bytes.
void decode_group(const Reverse& rev, const unsigned char* in, int n, unsigned char* out) {
    unsigned v[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) v[i] = static_cast<unsigned>(rev(in[i]));
    if (n > 1) out[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    if (n > 2) out[1] = static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (n > 3) out[2] = static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]);
}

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
    const Reverse& rev = reverse_table();
    for (int i = 0; i < n; ++i)
        if (rev(in[i]) < 0) return 1;
    decode_group(rev, in, n, out);
    return 0;
}

void Bin2Base(const unsigned char* in, long n, unsigned char* out, long* outLen) {
    const char* alf = AlfBase64;
    long o = 0;
    long i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        const unsigned w = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
        out[o] = static_cast<unsigned char>(alf[w >> 18]);
        out[o + 1] = static_cast<unsigned char>(alf[(w >> 12) & 63]);
        out[o + 2] = static_cast<unsigned char>(alf[(w >> 6) & 63]);
        out[o + 3] = static_cast<unsigned char>(alf[w & 63]);
    }
    if (i < n) {
        enBase64(in + i, static_cast<int>(n - i), out + o);
        o += 4;
    }
    out[o] = '\0';
    if (outLen) *outLen = o;
}

int Base2Bin(const unsigned char* in, long n, unsigned char* out, long* outLen) {
    if (!in || !out || !outLen) return 1;
    const Reverse& rev = reverse_table();
    unsigned char group[4];
    int g = 0;
    long o = 0;
    bool ended = false;  // a group ending in "=" was read
    for (long i = 0; i < n && !ended; ++i) {
        // Fast path: four alphabet characters at a group boundary.
        while (g == 0 && i + 4 <= n) {
            const int v0 = rev(in[i]), v1 = rev(in[i + 1]), v2 = rev(in[i + 2]), v3 = rev(in[i + 3]);
            if ((v0 | v1 | v2 | v3) < 0) break;
            out[o] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
            out[o + 1] = static_cast<unsigned char>(((v1 & 15) << 4) | (v2 >> 2));
            out[o + 2] = static_cast<unsigned char>(((v2 & 3) << 6) | v3);
            o += 3;
            i += 4;
        }
        if (i >= n) break;
        const unsigned char c = in[i];
        if (is_skipped(c)) continue;
        group[g++] = c;
        if (g < 4) continue;
        if (group[3] == '=') {
            ended = true;  // final group; the rest of the input is ignored
            break;
        }
        const int v0 = rev(group[0]), v1 = rev(group[1]), v2 = rev(group[2]), v3 = rev(group[3]);
        if ((v0 | v1 | v2 | v3) < 0) return 2;
        out[o] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        out[o + 1] = static_cast<unsigned char>(((v1 & 15) << 4) | (v2 >> 2));
        out[o + 2] = static_cast<unsigned char>(((v2 & 3) << 6) | v3);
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
            decode_group(rev, group, data, out + o);
            o += data - 1;
        }
    }
    out[o] = '\0';
    *outLen = o;
    return 0;
}

}  // extern "C"
