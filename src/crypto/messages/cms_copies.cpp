// Owned copies of the CMS code.
#include "crypto/messages/cms_copies.h"

#include <cstdlib>

#include "trdname.h"

namespace zelto::cms {

unsigned char* copy_bytes(const unsigned char* p, long len) {
    if (!p || len < 1) return nullptr;
    auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len)));
    if (out) std::memcpy(out, p, static_cast<size_t>(len));
    return out;
}

char* copy_text(const char* p, size_t len) {
    // One extra byte holds the NUL, so len 0 yields an owned empty string.
    auto* out = static_cast<char*>(std::malloc(len + 1));
    if (!out) return nullptr;
    if (len) std::memcpy(out, p, len);
    out[len] = '\0';
    return out;
}

int name_text(const unsigned char* der, long len, char* out) {
    // Fewer than two octets cannot hold a tag and a length; a negative len skips this check and
    // lets the encoding's own length rule.
    if (!der || !out || (len >= 0 && len < 2)) return 1;
    TRDName n;
    if ((len < 0 ? n.SetNameFullASN(const_cast<unsigned char*>(der)) : n.SetNameFullASN(der, len)) != 0) return 1;
    const char* text = n.GetNameFullStr();
    // out holds kNameTextRoom bytes, so a text of kNameTextRoom-1 characters is the longest that
    // fits with its NUL.
    if (!text || std::strlen(text) >= kNameTextRoom) return 1;
    std::strcpy(out, text);
    return 0;
}

char* owned_name_text(const std::vector<unsigned char>& der) {
    if (der.size() >= static_cast<size_t>(CMSS_MAX_NAME)) return nullptr;
    char text[kNameTextRoom];
    if (name_text(der.data(), static_cast<long>(der.size()), text) != 0) return nullptr;
    return copy_text(text);
}

}  // namespace zelto::cms
