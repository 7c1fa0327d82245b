// Multi-block SHA-1 compression with a run-time choice between the portable code and the
// x86 SHA extensions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

// Compresses nblocks consecutive 64-byte blocks into h.
void sha1_compress_blocks(uint32_t h[5], const uint8_t* data, size_t nblocks);

// The portable compression alone (for tests comparing the two paths).
void sha1_compress_portable(uint32_t h[5], const uint8_t* data, size_t nblocks);
// True when the x86 SHA extensions are used.
bool sha1_uses_sha_ni();

}  // namespace zelto
