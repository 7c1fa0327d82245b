// Names of certificate nodes in a local folder: "$$Certificate$$" + DN + "$SER$" + Base64
// serial (or "$OID$" + key OID). The DN and the serial come from outside (a sender's DN, a
// signer's serial), so such a name is one file of the folder or nothing.
#pragma once

namespace zelto::nodes {

// 0 when name may be opened as it stands (every name that is not a certificate node's);
// VN_ERR_NAME when the DN part of a certificate node's name holds a "/" (a path, possibly
// with ".." components, not one file of the folder); VN_ERR_OPEN when its serial or key OID
// part holds one (Base64 can): no file of the folder has such a name, so it is not there.
int check_certificate_node_name(const char* name);

// name begins with the certificate nodes' prefix.
bool is_certificate_node_name(const char* name);

}  // namespace zelto::nodes
