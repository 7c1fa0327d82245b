// Reply lines of the message server, read through ByteReader.
#include "exchange/server/server_reply.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/asn1/byte_reader.h"
#include "vnode_codes.h"

namespace zelto::svn {

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Any first byte but '-' counts as positive and gives 0, and so does an empty reply, since the
// first read fails.
int reply_code(const char* reply, size_t len) {
    ByteReader r(reply, len);
    uint8_t c = 0;
    if (!r.u8(c) || c != '-') return 0;
    // Stops on the first '['; at the end of the reply c keeps the last byte read, which is not
    // '[', so the check below fails.
    while (r.u8(c) && c != '[') {
    }
    if (c != '[') return VN_ERR_NO_CODE;
    // The number starts right after the bracket; what follows it (a ']' or text) is not
    // part of it.
    long code = 0;
    size_t digits = 0;
    while (r.u8(c) && is_digit(c)) {
        // A limit of nine digits keeps code at most 999,999,999, so it fits an int; "-[0]" still
        // gives VN_ERR_NO_CODE.
        if (++digits > 9) return VN_ERR_NO_CODE;
        code = code * 10 + (c - '0');
    }
    return code > 0 ? static_cast<int>(code) : VN_ERR_NO_CODE;
}

int pass_reply(const char* reply, size_t len, char* serial) {
    if (len < 3) return VN_ERR_READ;
    // For example, a reply of 11 bytes gives n = 4, bytes 2 to 5. Skipping 2 and copying n never
    // passes len, since 2 + (len - 3) / 2 <= len when len >= 3.
    const size_t n = (len - 3) / 2;
    if (n > kMaxSerialText) return VN_ERR_RESPONSE_SIZE;
    ByteReader r(reply, len);
    if (!r.skip(2) || !r.copy(serial, n)) return VN_ERR_READ;
    serial[n] = '\0';
    return 0;
}

bool size_reply(const char* reply, size_t len, unsigned long* size) {
    ByteReader r(reply, len);
    uint8_t c = 0;
    while (r.peek_u8(c) && c == ' ') r.skip(1);
    if (r.peek_u8(c) && c == '+') r.skip(1);
    unsigned long v = 0;
    size_t digits = 0;
    while (r.peek_u8(c) && is_digit(c)) {
        const unsigned d = c - '0';
        // Checked before multiplying, so v * 10 + d never wraps past ULONG_MAX.
        if (v > (ULONG_MAX - d) / 10) return false;
        v = v * 10 + d;
        ++digits;
        r.skip(1);
    }
    if (!digits || (r.peek_u8(c) && c != ' ')) return false;
    *size = v;
    return true;
}

bool node_size_ok(const char* name, unsigned long size) {
    // The -1 leaves out the literal's terminator, so only the prefix is compared.
    const size_t prefix = sizeof kCertificateNode - 1;
    const bool certificate = name && std::strncmp(name, kCertificateNode, prefix) == 0;
    return !certificate || size <= kMaxCertificateNode;
}

uint32_t listing_count(const char* first, size_t len) {
    ByteReader r(first, len);
    uint8_t c = 0;
    if (!r.skip(1)) return 0;
    uint64_t v = 0;
    while (r.u8(c) && is_digit(c)) {
        v = v * 10 + (c - '0');
        // Returning as soon as v passes UINT32_MAX keeps the uint64_t from ever overflowing,
        // however many digits follow.
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

ListingBounds listing_bounds(uint32_t count) {
    // Adding in 64 bits keeps UINT32_MAX plus the spare lines from wrapping.
    const uint64_t lines = std::min<uint64_t>(uint64_t{count} + SVN_LIST_SPARE_LINES, SVN_LIST_MAX_LINES);
    return {lines, lines * SVN_LIST_LINE_BYTES};
}

}  // namespace zelto::svn
