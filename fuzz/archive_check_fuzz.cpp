// Any byte string as an archive file: the walk and every check must end with a code, never
// read outside the input.
#include <cstddef>
#include <cstdint>

#include "archive/format/archive_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelto::MemoryArchiveSource src(data, size);
    zelto::ArchiveCheckResult result;
    const int rc = zelto::arch_check(src, &result);
    if (rc == 0 && result.reference[ARCH_REFERENCE_LEN] != '\0') __builtin_trap();

    // The header decoders take fixed-size views of whatever bytes come.
    if (size >= ARCH_FILE_HEADER_SIZE) {
        FILEHEADER f;
        arch_file_decode(data, &f);
        uint8_t again[ARCH_FILE_HEADER_SIZE];
        arch_file_encode(&f, again);
        for (size_t i = 0; i < ARCH_FILE_HEADER_SIZE; ++i)
            if (again[i] != data[i]) __builtin_trap();
    }
    return 0;
}
