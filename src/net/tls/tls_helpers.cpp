// Small helpers of the TLS layer: file checks, error texts, hexadecimal escapes of OpenSSL
// one-line names and the content octets of OpenSSL integers.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "foundation/asn1/byte_reader.h"
#include "net/tls/tls_loader.h"
#include "tls_layer.h"

namespace {

constexpr int kPem = 1;
constexpr int kDer = 2;
constexpr size_t kErrorTextSize = 320;

// The GNU strerror_r answers the text, the XSI one fills the buffer: both are handled.
}  // namespace

extern "C" char sym2char(char c) {
    if (c >= '0' && c <= '9') return static_cast<char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 10);
    return 32;
}

extern "C" int ssl_get_errno(char* text) {
    const int e = errno;
    char buf[256];
    if (text)
        std::snprintf(text, kErrorTextSize, "SSL_ERROR_SYSCALL: %s", zelto::tls::system_error_text(e, buf, sizeof buf));
    return e;
}

extern "C" bool file_exist(char* path) {
    if (!path || !*path) return false;
    struct stat st;
    if (stat(path, &st) != 0) {
        const int e = errno;
        char buf[256];
        zelto::tls::log_line(LOG_NOTICE, "file_exist(5): stat failed. error:%d %s", e,
                             zelto::tls::system_error_text(e, buf, sizeof buf));
        return false;
    }
    return !S_ISDIR(st.st_mode);
}

bool zelto::tls::regular_file(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The open does not wait (a FIFO nobody writes), and only a regular file is read.
extern "C" int ssl_filetype(char* path) {
    if (!path) return kPem;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return kPem;
    struct stat st;
    uint8_t head[6];
    const bool read_ok =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 6 && pread(fd, head, sizeof head, 0) == 6;
    close(fd);
    if (!read_ok || head[0] != 0x30) return kPem;
    // One whole element: indefinite length, or a definite length (at most four length
    // octets) that covers the file exactly.
    zelto::ByteReader r(head, sizeof head);
    uint8_t tag = 0;
    uint64_t len = 0;
    bool indefinite = false;
    if (!r.asn1_header(tag, len, indefinite)) return kPem;
    if (indefinite) return kDer;
    return r.position() + len == static_cast<uint64_t>(st.st_size) ? kDer : kPem;
}

extern "C" const char* convertHexStr(char* in, char* out) {
    if (!out) return out;
    const std::string text = in ? in : "";
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            decoded += static_cast<char>(16 * sym2char(text[i + 2]) + sym2char(text[i + 3]));
            i += 3;
        } else {
            decoded += text[i];
        }
    }
    utf2str(decoded.c_str(), out);
    return out;
}

extern "C" int ssl_verify_callback(int, void*) { return 1; }

extern "C" int i2c_ASN1_INT(void* integer, unsigned char** pp) {
    if (!integer || !p_ASN1_STRING_length || !p_ASN1_STRING_get0_data || !p_ASN1_STRING_type) return 0;
    const unsigned char* data = p_ASN1_STRING_get0_data(integer);
    const int length = p_ASN1_STRING_length(integer);
    if (!data || length < 0) return 0;
    const bool negative = (p_ASN1_STRING_type(integer) & 0x100) != 0;
    // The magnitude without leading zero octets.
    std::vector<unsigned char> m(data, data + length);
    size_t skip = 0;
    while (skip < m.size() && m[skip] == 0) ++skip;
    m.erase(m.begin(), m.begin() + static_cast<long>(skip));
    std::vector<unsigned char> out;
    if (m.empty()) {
        out.push_back(0);
    } else if (!negative) {
        if (m[0] & 0x80) out.push_back(0);
        out.insert(out.end(), m.begin(), m.end());
    } else {
        // Two's complement of the magnitude, with a sign octet when its top bit is clear.
        unsigned carry = 1;
        for (size_t i = m.size(); i-- > 0;) {
            const unsigned v = static_cast<unsigned char>(~m[i]) + carry;
            m[i] = static_cast<unsigned char>(v);
            carry = v >> 8;
        }
        if (!(m[0] & 0x80)) out.push_back(0xFF);
        out.insert(out.end(), m.begin(), m.end());
    }
    if (pp && *pp) {
        std::memcpy(*pp, out.data(), out.size());
        *pp += out.size();
    }
    return static_cast<int>(out.size());
}
