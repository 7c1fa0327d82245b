// Percent escapes of URL components, password masking and the small text helpers.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "asn_values.h"
#include "foundation/asn1/byte_reader.h"
#include "foundation/runtime/secure_wipe.h"
#include "net/url/url_text.h"
#include "url_desc.h"

namespace zelto::url {
namespace {

// Letters, digits and the listed marks pass through unescaped. The c != 0 test is needed because
// strchr also finds the string's closing 0, so a 0 octet would otherwise count as copied.
bool always_copied(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("~:;_!$&'()*+-.", c) != nullptr && c != 0;
}

// Six characters depend on flags; all others follow always_copied. With flags 0, ":", "&", "=",
// "@", "/" and "," are all copied. With URL_ESC_SLASH, "/" becomes "%2F".
bool copied(unsigned char c, int flags) {
    switch (c) {
        case '=': return !(flags & URL_ESC_EQUAL);
        case '@': return !(flags & URL_ESC_AT);
        case '/': return !(flags & URL_ESC_SLASH);
        case ',': return !(flags & URL_ESC_COMMA);
        case ':': return !(flags & URL_ESC_COLON);
        case '&': return !(flags & URL_ESC_AMP);
        default: return always_copied(c);
    }
}

}  // namespace

// Each escape reads three octets and writes one, so the write index never passes the reader.
// Example: "a%41b" (n 5) becomes "aAb" with length 3, and octets 3 and 4 are wiped.
size_t unescape_in_place(char* p, size_t n) {
    // The decoded octets are written behind the reader: an escape is never shorter decoded.
    ByteReader in(p, n);
    size_t out = 0;
    uint8_t c = 0;
    while (in.u8(c)) {
        if (c != '%') {
            p[out++] = static_cast<char>(c);
            continue;
        }
        uint8_t hi = 0, lo = 0;
        if (!in.u8(hi) || !in.u8(lo) || url_int_unhex(hi) < 0 || url_int_unhex(lo) < 0) {
            zelto::secure_wipe(p, n);
            return kInvalidEscape;
        }
        p[out++] = static_cast<char>(url_int_unhex(hi) * 16 + url_int_unhex(lo));
    }
    // A decoded 0 ends the text. "a%00b" decodes to three octets, strnlen answers 1, and the "b"
    // is wiped along with everything after it.
    const size_t len = strnlen(p, out);
    // The text may be a password: what is left behind it, after a decoded 0 octet too, is
    // wiped.
    zelto::secure_wipe(p + len, n - len);
    return len;
}

// On success the string is cut to the decoded length. On a bad escape the buffer has already been
// wiped, and s is emptied.
bool unescape(std::string& s) {
    const size_t len = unescape_in_place(&s[0], s.size());
    if (len == kInvalidEscape) {
        s.clear();
        return false;
    }
    s.resize(len);
    return true;
}

// The result of unescape is dropped here, so a bad escape gives the same empty string as empty
// input.
std::string unescaped(std::string_view s) {
    std::string t(s);
    unescape(t);
    return t;
}

// Digits are written in uppercase: a space gives "%20" and 0xE9 gives "%E9".
void append_escaped(std::string& out, std::string_view s, int flags) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (copied(c, flags)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

}  // namespace zelto::url

// The text is built first and then copied, so out must hold three times strlen(s) plus one octet.
// A NULL s writes an empty string.
extern "C" char* url_hex_escape_ex(const char* s, char* out, int flags) {
    if (!out) return out;
    std::string text;
    if (s) zelto::url::append_escaped(text, s, flags);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

extern "C" char* url_hex_escape(const char* s, char* out) { return url_hex_escape_ex(s, out, 0); }

// Decoded in place: no copy of the text (a password, perhaps) is made.
extern "C" char* url_hex_unescape(char* s) {
    if (!s) return s;
    const size_t len = zelto::url::unescape_in_place(s, std::strlen(s));
    s[len == zelto::url::kInvalidEscape ? 0 : len] = '\0';
    return s;
}

// Written straight into out: no copy of the password is left in freed memory.
extern "C" char* url_hpass(const char* url, char* out) {
    if (!out) return out;
    const std::string_view text = url ? url : "";
    const size_t start = text.find("://");
    if (start != std::string_view::npos) {
        const size_t at = text.find('@', start + 3);
        const size_t colon = text.find(':', start + 3);
        if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
            const size_t next = text.find(':', colon + 1);
            const size_t keep = next != std::string_view::npos && next < at ? next : at;
            std::memcpy(out, text.data(), colon + 1);
            out[colon + 1] = '*';
            std::memcpy(out + colon + 2, text.data() + keep, text.size() - keep);
            out[colon + 2 + text.size() - keep] = '\0';
            return out;
        }
    }
    std::memmove(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Case-insensitive. It answers 0 for "base", 1 for "one" or "onetree", 2 for "sub" or "subtree",
// and -1 for anything else, including NULL.
extern "C" int str2scope(const char* s) {
    if (!s) return -1;
    if (!strcasecmp(s, "base")) return 0;
    if (!strcasecmp(s, "one") || !strcasecmp(s, "onetree")) return 1;
    if (!strcasecmp(s, "sub") || !strcasecmp(s, "subtree")) return 2;
    return -1;
}

// The value of one hex digit in either case, e.g. 'c' gives 12. Any other character gives -1.
extern "C" int url_int_unhex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Because of short-circuit evaluation, s[1] is read only when s[0] is a hex digit.
extern "C" int url_int_is_hexpair(const char* s) {
    return s && url_int_unhex(static_cast<unsigned char>(s[0])) >= 0 &&
           url_int_unhex(static_cast<unsigned char>(s[1])) >= 0;
}

extern "C" char* url_strtok(char* s, const char* delims, char** save) { return asn_strtok(s, delims, save); }
