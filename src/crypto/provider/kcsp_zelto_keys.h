// Binding of a context's signature and exchange user keys to the key records of one subject.
#pragma once

#include "kcsp_entry.h"

namespace zelto {

// Binds the signature and exchange user keys of hProv to the key records of subject dn whose
// validity covers now, the latest validity start winning: 0; 152 dn NULL; 158 a user key is
// missing; 88 not both kinds could be bound; 168 a key parameter could not be read; 169 the
// binding was refused.
int kcsp_select_zelto_keys(KCSP_HANDLE hProv, const char* dn);

}  // namespace zelto
