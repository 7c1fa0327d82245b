// Searches inside the read-ahead queue that the socket's line reader needs.
#pragma once

#include "bufchain.h"

namespace zelto::net {

// Offset of the first LF or NUL byte at or after offset from, or -1 when there is none.
long bufchain_find_line_end(const bufchain_tag* q, long from);

// Offset of the first byte c at or after offset from, or -1 when there is none.
long bufchain_find_byte(const bufchain_tag* q, long from, unsigned char c);

// The byte at offset at, or -1 when the queue is shorter.
int bufchain_byte_at(const bufchain_tag* q, long at);

}  // namespace zelto::net
