// Searches inside the read-ahead queue that the socket's line reader needs.
#pragma once

#include "bufchain.h"

namespace zelto::net {

// Offset of the first LF or NUL byte at or after offset from, or -1 when there is none.
long bufchain_find_line_end(const bufchain_tag* q, long from);

// The offset behind the first LF at or after offset from that ends a header line: the LF of
// a line of one or two bytes, or one followed by a byte other than a blank (a blank continues
// the line, folded). -1 when there is none yet, also while an LF waits for the byte after it.
long bufchain_find_header_end(const bufchain_tag* q, long from);

}  // namespace zelto::net
