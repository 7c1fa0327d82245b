// The CA certificate kept with a user's signature key, handed to the global verifier.
#pragma once

#include <functional>

namespace zelto {

// Reads the kept CA through read (out NULL asks its size into *len) and loads it into
// cert_vrf, unless a complete, unexpired CA is already in force (0 at once). The code of the
// first failing step: read's, 270 without memory, the verifier's.
int load_kept_ca(const std::function<int(unsigned char* out, unsigned int* len)>& read);

}  // namespace zelto
