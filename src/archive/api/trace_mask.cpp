// Masking passwords out of the texts that trace lines show.
#include "archive/api/trace_mask.h"

#include <cstring>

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
    const std::string url = masked_url((scheme + host).c_str());
    return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

}  // namespace zelto
