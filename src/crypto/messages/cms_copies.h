// Owned copies the CMS code hands out (released with free): bytes, texts and the text of a
// DER Name.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "tcms_simple.h"

namespace zelto::cms {

// Room for the text of a Name, NUL included.
constexpr size_t kNameTextRoom = 4096;

// A copy of len bytes of p; nullptr when p is NULL, len is below 1 or memory is short.
unsigned char* copy_bytes(const unsigned char* p, long len);
// The len bytes of p followed by a NUL; nullptr when memory is short.
char* copy_text(const char* p, size_t len);
// A copy of s with its NUL ("" for NULL).
inline char* copy_text(const char* s) { return s ? copy_text(s, std::strlen(s)) : copy_text("", 0); }

// The text of the DER Name der into out (kNameTextRoom bytes): of len octets, or of the
// length its encoding states when len is below 0. 0, or 1 when it does not load or its text
// does not fit.
int name_text(const unsigned char* der, long len, char* out);

// The text of the DER Name der as an owned copy; nullptr when it is CMSS_MAX_NAME octets or
// longer, does not load or memory is short.
char* owned_name_text(const std::vector<unsigned char>& der);

// The same for a Name of size octets that fill(buffer) writes; nullptr also when the size is
// below 0 or fill fails.
template <typename Fill>
char* owned_name_text(long size, Fill fill) {
    if (size < 0 || size >= CMSS_MAX_NAME) return nullptr;
    std::vector<unsigned char> der(static_cast<size_t>(size) + 1);
    if (!fill(der.data())) return nullptr;
    der.resize(static_cast<size_t>(size));
    return owned_name_text(der);
}

}  // namespace zelto::cms
