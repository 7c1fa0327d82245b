// Reading the message server's reply lines: the code of a negative reply, the parts of the
// PASS reply, the size of a RETR reply and the count of a listing's first line. Each reads
// the line through a bounded ByteReader and survives any bytes. Also the bounds of what a
// server may make the client read: listings and certificate nodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "listing_line.h"
#include "tsvnodes.h"

namespace zelto::svn {

// Longest serial text the PASS reply may carry.
constexpr size_t kMaxSerialText = 127;
// A listing line with its end takes at most this many bytes.
static_assert(SVN_LIST_LINE_BYTES == LISTING_LINE_SIZE, "one listing line's byte allowance");
// The largest certificate node read from a server: a certificate is a few KiB.
constexpr unsigned long kMaxCertificateNode = VN_CERT_NODE_MAX;
// Names of certificate nodes begin with this text.
constexpr char kCertificateNode[] = VN_CERT_NODE_PREFIX;

// 0 for a positive reply (any first character but '-'); for a negative one the decimal code
// that starts right after the first '[' ("-[45] x [7]" is 45, "-[128 text" 128), or
// VN_ERR_NO_CODE when there is no '[', no digit right after it, the number is 0 or it has
// more than nine digits.
int reply_code(const char* reply, size_t len);

// The server's serial of a PASS reply: L the reply's length and n = (L - 3) / 2, the n
// characters from the third on. 0 with serial (kMaxSerialText + 1 bytes) filled;
// VN_ERR_READ for a reply under 3 characters; VN_ERR_RESPONSE_SIZE when n exceeds
// kMaxSerialText.
int pass_reply(const char* reply, size_t len, char* serial);

// The node size of a RETR reply: leading blanks and one '+' skipped, then decimal digits that
// end the reply or a blank follows. false (*size untouched) when there is no digit, something
// else follows them ("-1", "abc", " 9299", "12x") or the number does not fit an unsigned long.
bool size_reply(const char* reply, size_t len, unsigned long* size);

// False for a certificate node (a name beginning with kCertificateNode) of more than
// kMaxCertificateNode bytes; true for any other node and size.
bool node_size_ok(const char* name, unsigned long size);

// What one listing may hold after its first line: lines (refused ones included) and their
// bytes (each line with one byte for its end).
struct ListingBounds {
    uint64_t lines;
    uint64_t bytes;
};

// The bounds of a listing that announces count entries: count plus SVN_LIST_SPARE_LINES lines,
// at most SVN_LIST_MAX_LINES, and SVN_LIST_LINE_BYTES bytes for each.
ListingBounds listing_bounds(uint32_t count);

// The count a listing's first line announces: the digits after its first character (up to
// the first blank or other non-digit); saturates at UINT32_MAX.
uint32_t listing_count(const char* first, size_t len);

}  // namespace zelto::svn
