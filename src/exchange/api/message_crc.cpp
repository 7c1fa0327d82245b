// The CRC-32 of the exchange API and the main-header check: the archive format's CRC, with
// its table kept in the exported crc_table as well.
#include <mutex>

#include "archive_format.h"
#include "exchange_api.h"

unsigned int crc_table[256];

namespace {
std::once_flag crc_table_once;
}

extern "C" {

void V_InitCRC32(void) {
    // Both opens call this, possibly on several threads at once: the table is written once.
    std::call_once(crc_table_once, [] {
        uint32_t table[256];
        arch_crc32_table(table);
        for (int i = 0; i < 256; ++i) crc_table[i] = table[i];
    });
}

unsigned int V_CRC32(unsigned char* data, int len) {
    if (!data || len <= 0) return arch_crc32(nullptr, 0);
    return arch_crc32(data, static_cast<size_t>(len));
}

int convMHead(MAINHEADER* header) {
    if (!header) return 1;
    // header holds the 48 bytes as read from the file; they are checked, never converted.
    const auto* raw = reinterpret_cast<const uint8_t*>(header);
    MAINHEADER h;
    arch_main_decode(raw, &h);
    if (h.magic[0] != 'T' || h.magic[1] != 'b' || h.magic[2] != 'z' || h.magic[3] != '+') return 1;
    return h.crc == arch_crc32(raw + 8, ARCH_MAIN_HEADER_SIZE - 8) ? 0 : 2;
}

}  // extern "C"
