// Texts that may carry a password, as trace lines show them: the password masked.
#pragma once

#include <string>

namespace zelto {

// url with the password of its "user:password@" part masked.
std::string masked_url(const char* url);

// A certificate store host as given with its port: without a port (0) the text is the whole
// store URL, with one it becomes the URL's authority ("ldap://" + host); either way a
// password written into it is masked.
std::string masked_store_host(const char* host, int port);

}  // namespace zelto
