// Operating-system and local-time texts sent by the exchange client at login.
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>

#include "textutil.h"

// Joins the five uname fields with spaces, cut to size-1 characters. A failing uname leaves an
// empty text.
extern "C" char* getOS(char* buf, int size) {
    if (!buf || size <= 0) return buf;
    struct utsname u;
    if (uname(&u) != 0) {
        buf[0] = '\0';
        return buf;
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s %s %s %s %s", u.sysname, u.nodename, u.release, u.version,
                  u.machine);
    return buf;
}

extern "C" char* getLT(char* buf) {
    const time_t now = time(nullptr);
    struct tm lt;
    // buf must hold 32 octets, and the text takes 19 plus its NUL. Either failure leaves an empty
    // text.
    if (!localtime_r(&now, &lt) || std::strftime(buf, 32, "%d/%m/%Y %H:%M:%S", &lt) == 0) buf[0] = '\0';
    return buf;
}
