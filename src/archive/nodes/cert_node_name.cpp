#include "archive/nodes/cert_node_name.h"

#include <string_view>

#include "vnode_codes.h"
#include "vnodes.h"

namespace zelto::nodes {

bool is_certificate_node_name(const char* name) {
    return name && std::string_view(name).compare(0, std::string_view(VN_CERT_NODE_PREFIX).size(),
                                                  VN_CERT_NODE_PREFIX) == 0;
}

int check_certificate_node_name(const char* name) {
    if (!is_certificate_node_name(name)) return 0;
    const std::string_view text(name);
    const std::string_view prefix(VN_CERT_NODE_PREFIX);
    // The key part follows the last marker: neither Base64 nor an OID holds a "$", while a
    // DN may, so the last marker is where the DN ends.
    const size_t ser = text.rfind("$SER$");
    const size_t oid = text.rfind("$OID$");
    size_t keyAt = std::string_view::npos;
    if (ser != std::string_view::npos && ser >= prefix.size()) keyAt = ser;
    if (oid != std::string_view::npos && oid >= prefix.size() && (keyAt == std::string_view::npos || oid > keyAt))
        keyAt = oid;
    const std::string_view dn = text.substr(prefix.size(), keyAt == std::string_view::npos ? text.npos
                                                                                          : keyAt - prefix.size());
    if (dn.find('/') != std::string_view::npos) return VN_ERR_NAME;
    if (keyAt != std::string_view::npos && text.find('/', keyAt) != std::string_view::npos) return VN_ERR_OPEN;
    return 0;
}

}  // namespace zelto::nodes
