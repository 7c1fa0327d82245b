// What must hold for any byte string read as a reply of the message server (a negative
// reply's code, a PASS reply, a RETR reply's size with the bound of certificate nodes, a
// listing's first line). The fuzz target
// calls this and the unit tests replay the committed corpus through it.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "exchange/server/server_reply.h"
#include "vnode_codes.h"

namespace zelto::test {

inline bool server_reply_properties(const uint8_t* data, size_t size) {
    // The readers get exactly the bytes: no terminator is there to stop them.
    const char* text = reinterpret_cast<const char*>(data);

    const int code = svn::reply_code(text, size);
    if (code < 0) return false;
    // A negative reply never counts as success; a positive one always does.
    if ((size && text[0] == '-') != (code != 0)) return false;

    char serial[svn::kMaxSerialText + 2];
    std::memset(serial, 0x5A, sizeof serial);
    const int pass = svn::pass_reply(text, size, serial);
    if (size < 3) {
        if (pass != VN_ERR_READ) return false;
    } else if ((size - 3) / 2 > svn::kMaxSerialText) {
        if (pass != VN_ERR_RESPONSE_SIZE) return false;
    } else {
        const size_t n = (size - 3) / 2;
        if (pass != 0 || std::memcmp(serial, text + 2, n) != 0 || serial[n] != '\0') return false;
    }
    if (serial[svn::kMaxSerialText + 1] != 0x5A) return false;  // never written past its room

    // A size is digits after optional blanks and one '+', ending the reply or followed by a
    // blank; anything else is refused and leaves the output alone.
    size_t i = 0;
    while (i < size && text[i] == ' ') ++i;
    if (i < size && text[i] == '+') ++i;
    const size_t first = i;
    unsigned long long again = 0;
    bool overflow = false;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        if (again > (ULONG_MAX - d) / 10) overflow = true;
        again = again * 10 + d;
    }
    const bool number = i > first && (i == size || text[i] == ' ') && !overflow;
    unsigned long value = 12345;
    const bool read = svn::size_reply(text, size, &value);
    if (read != number) return false;
    if (read ? value != again : value != 12345) return false;
    // The number as the size of a certificate node: never above the bound.
    if (read && svn::node_size_ok("$$Certificate$$x", value) != (value <= svn::kMaxCertificateNode)) return false;
    // The count is the digits after the first byte, saturated.
    uint64_t count = 0;
    for (size_t k = 1; k < size && text[k] >= '0' && text[k] <= '9' && count <= UINT32_MAX; ++k)
        count = count * 10 + static_cast<unsigned>(text[k] - '0');
    return svn::listing_count(text, size) == (count > UINT32_MAX ? UINT32_MAX : count);
}

}  // namespace zelto::test
