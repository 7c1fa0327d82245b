// Host-like names of DNs (".Ivan", ".b.a.Org.KZ"), the store path form and their pieces,
// as std::string results for the C functions of dn_norm.h and their neighbours.
#pragma once

#include <string>
#include <string_view>

namespace zelto::dn {

// The "."-separated labels of text in reverse order.
std::string reverse_labels(std::string_view text);
// Every byte that is not an ASCII letter or digit as "#%02X".
std::string mask_text(std::string_view text);
// dn_to_host / dn_to_host2 with an unbounded result; the codes of dn_norm.h.
int host_of(const char* dn, std::string& out);
int host2_of(const char* dn, std::string& out);

}  // namespace zelto::dn
