// Reading the message server's reply lines: the code of a negative reply, the parts of the
// PASS reply, the size of a RETR reply and the count of a listing's first line. Each reads
// the line through a bounded ByteReader and survives any bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::svn {

// Longest serial text the PASS reply may carry.
constexpr size_t kMaxSerialText = 127;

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

// The node size of a RETR reply: leading blanks and one '+' skipped, then decimal digits
// (none read as 0). false when the number does not fit an unsigned long.
bool size_reply(const char* reply, size_t len, unsigned long* size);

// The count a listing's first line announces: the digits after its first character (up to
// the first blank or other non-digit); saturates at UINT32_MAX.
uint32_t listing_count(const char* first, size_t len);

}  // namespace zelto::svn
