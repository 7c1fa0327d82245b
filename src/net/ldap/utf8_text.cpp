/*
 * Converts local 8-bit text to UTF-8 in a buffer of three bytes per input byte plus one, then
 * trims at the first zero byte.
 */
#include "net/ldap/utf8_text.h"

#include <cstring>

#include "codepage.h"

namespace zelto::net {

std::string utf8_text(const char* s) {
    if (!s || !*s) return {};
    std::string out(3 * std::strlen(s) + 1, '\0');
    str2utf_cp_n(s, &out[0], out.size(), CP_CP1251_KZ);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace zelto::net
