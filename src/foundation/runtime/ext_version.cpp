// Build identification and feature report.
#include "ext_version.h"

#include <cstdio>
#include <cstring>

// The build system may pass the commit as -DZELTO_COMMIT_ID="<40 hex digits>"; otherwise the
// report carries forty zeros (an unknown commit).
#ifndef ZELTO_COMMIT_ID
#define ZELTO_COMMIT_ID "0000000000000000000000000000000000000000"
#endif

namespace {

static_assert(sizeof(ZELTO_COMMIT_ID) == 41, "commit id is 40 hexadecimal digits");

struct BuildId {
    char s[72] = {};
};

constexpr int month_of(const char* m) {
    constexpr const char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int i = 0; i < 12; ++i)
        if (names[3 * i] == m[0] && names[3 * i + 1] == m[1] && names[3 * i + 2] == m[2]) return i + 1;
    return 0;
}

// "\nCOMMIT=<id>\nDATE=YYYY-MM-DD HH:MM\n" from the compiler's __DATE__ ("Mmm dd yyyy") and
// __TIME__ ("hh:mm:ss").
constexpr BuildId make_build_id() {
    constexpr const char date[] = __DATE__;
    constexpr const char time[] = __TIME__;
    constexpr const char commit[] = ZELTO_COMMIT_ID;
    BuildId b{};
    int o = 0;
    auto put = [&](const char* t) {
        while (*t) b.s[o++] = *t++;
    };
    put("\nCOMMIT=");
    put(commit);
    put("\nDATE=");
    for (int i = 7; i < 11; ++i) b.s[o++] = date[i];
    const int month = month_of(date);
    b.s[o++] = '-';
    b.s[o++] = static_cast<char>('0' + month / 10);
    b.s[o++] = static_cast<char>('0' + month % 10);
    b.s[o++] = '-';
    b.s[o++] = date[4] == ' ' ? '0' : date[4];
    b.s[o++] = date[5];
    b.s[o++] = ' ';
    for (int i = 0; i < 5; ++i) b.s[o++] = time[i];
    b.s[o++] = '\n';
    return b;
}

constexpr BuildId kBuildId = make_build_id();

}  // namespace

extern "C" void ExtVersionInfo(char* buf, size_t* len) {
    if (!buf || !len) return;
    static_assert(sizeof(kBuildId.s) == 72, "build identification is 71 characters");
    char report[EXT_VERSION_INFO_SIZE + 8];
    const int n = std::snprintf(report, sizeof report, "%s%s%s", kBuildId.s, "GOST-2015\n", "LONG DN\n");
    if (n != EXT_VERSION_INFO_SIZE - 1) return;  // cannot happen: the pieces have fixed lengths
    if (*len >= EXT_VERSION_INFO_SIZE) {
        std::memcpy(buf, report, EXT_VERSION_INFO_SIZE);
        *len = EXT_VERSION_INFO_SIZE;
        return;
    }
    if (*len == 0) return;
    std::memcpy(buf, report, *len - 1);
    buf[*len - 1] = '\0';
}
