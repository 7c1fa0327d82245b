// Searches inside the read-ahead queue that the socket's line reader needs.
#pragma once

#include "bufchain.h"

namespace zelto::net {

// Offset of the first LF or NUL byte at or after offset from, or -1 when there is none.
long bufchain_find_line_end(const bufchain_tag* q, long from);

}  // namespace zelto::net
