// Any byte string as an archive file for the reader: opening, listing, the reference, the
// CMS checks and blocks, and extraction of every entry to memory must end with a code,
// never read or write outside their buffers.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fuzz/fuzz_input_file.h"
#include "tdearchive.h"

namespace {

const zelto::test::FuzzInputFile& input() {
    static zelto::test::FuzzInputFile file;
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    const std::string& path = input().path();

    TDeArchive r;
    unsigned char type = 0;
    if (r.Open(const_cast<char*>(path.c_str()), &type) != 0) return 0;
    char ref[ARCH_REFERENCE_LEN + 1];
    if (r.GetReferens(ref) == 0 && ref[ARCH_REFERENCE_LEN] != '\0') __builtin_trap();
    (void)r.CheckMess();
    for (int t : {ARCH_ENTRY_ENVELOPE, ARCH_ENTRY_SIGNATURE}) {
        int len = 0;
        if (r.GetCMSSize(t, &len) == 0 && len > 0 && static_cast<size_t>(len) <= size) {
            std::vector<unsigned char> block(static_cast<size_t>(len));
            (void)r.GetCMS(t, block.data());
        }
    }
    ArchListItem* items = nullptr;
    int n = 0;
    if (r.List(&items, &n) != 0) return 0;
    // The names belong to the listing; extraction walks the file again, so copy them.
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (int i = 0; i < n; ++i) entries.emplace_back(items[i].name, items[i].origSize);
    for (const auto& e : entries) {
        if (e.second > (1u << 16)) continue;  // outputs stay small, runs stay fast
        std::vector<unsigned char> out(e.second ? e.second : 1);
        (void)r.ExtractMem(const_cast<char*>(e.first.c_str()), out.data());
    }
    return 0;
}
