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

#include "tdearchive.h"

namespace {

// One private file, rewritten for every input, removed with its folder at exit.
struct InputFile {
    std::string dir, path;
    InputFile() {
        char tmpl[] = "/tmp/zelto-fuzz-reader-XXXXXX";
        if (!mkdtemp(tmpl)) __builtin_trap();
        dir = tmpl;
        path = dir + "/in.tbz";
    }
    ~InputFile() {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

const std::string& inputPath() {
    static InputFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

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
