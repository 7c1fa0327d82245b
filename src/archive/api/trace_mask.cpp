// Masking passwords out of the texts that trace lines show.
#include "archive/api/trace_mask.h"

#include <cstring>

#include "foundation/runtime/secure_wipe.h"
#include "url_desc.h"

namespace zelto {

std::string masked_url(const char* url) {
    std::string out(std::strlen(url) + 2, '\0');
    url_hpass(url, &out[0]);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string masked_store_host(const char* host, int port) {
    if (port == 0) return masked_url(host);
    const std::string scheme = "ldap://";
    // The host may carry a password: the URL made of it is wiped once masked (reserved
    // whole first, so that no copy of it is left behind by a growing string).
    std::string full;
    full.reserve(scheme.size() + std::strlen(host));
    full.append(scheme).append(host);
    const std::string url = masked_url(full.c_str());
    secure_wipe(&full[0], full.size());
    return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

}  // namespace zelto
