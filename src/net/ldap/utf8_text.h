// Local 8-bit text as the UTF-8 that goes on the wire.
#pragma once

#include <string>

namespace zelto::net {

// Text in the default code page as UTF-8, whole (no character of the code pages takes more
// than three octets); NULL gives an empty text.
std::string utf8_text(const char* s);

}  // namespace zelto::net
