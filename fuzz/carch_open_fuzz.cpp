// Any byte string as an archive file for the archive API: opening, the main information and
// comment, the listing, the envelope report, both signer reports (with a provider session
// that has no keys) and extraction of every entry to memory must end with a result code,
// never read or write outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "carch_api.h"
#include "kcsp_binding.h"
#include "support/fuzz/fuzz_input_file.h"

namespace {

// The stand-in provider serves the signer checks; no certificate store is reachable (a store
// URL on a loopback port nothing listens on).
const zelto::test::FuzzInputFile& input() {
    static const bool bound =
        LoadKesraCSP((std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so").c_str()) == 0;
    if (!bound) __builtin_trap();
    static zelto::test::FuzzInputFile file;
    return file;
}

void reports(void* h, int type) {
    ArchMainInfo info;
    (void)CArchGetMainInfo(h, &info);
    unsigned char* memo = nullptr;
    int memoLen = 0;
    if (CArchGetComment(h, &memo, &memoLen) == 0 && memoLen > 0 && !memo) __builtin_trap();
    char ref[40];
    (void)CArchGetReferens(h, ref);
    if (type & 1) {
        char* author = nullptr;
        char** names = nullptr;
        int n = 0;
        if (CArchGetEnvelopInfo(h, &author, &names, &n) == 0 && names[n] != nullptr) __builtin_trap();
    }
    if (type & 2) {
        SignData* sd = nullptr;
        int n = 0;
        (void)CArchGetSignInfoEx(h, &sd, &n);
        if (CArchInitCrypt(h, nullptr, "C=KZ;O=Fuzz;CN=reader") == 0) (void)CArchGetSignInfo(h, &sd, &n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!input().write(data, size)) return 0;
    const std::string& path = input().path();

    void* h = nullptr;
    int type = 0;
    if (CArchOpen(&h, &type, const_cast<char*>(path.c_str())) != 0) return 0;
    (void)CArchSetStore(h, const_cast<char*>("127.0.0.1"), 1, 60);
    reports(h, type);
    ArchListItem* items = nullptr;
    int n = 0;
    if (CArchListArchFile(h, &items, &n) == 0) {
        // Extraction lists again inside: keep copies of the items.
        std::vector<std::string> names;
        std::vector<ArchListItem> copies(items, items + n);
        for (int i = 0; i < n; ++i) names.emplace_back(items[i].name);
        for (int i = 0; i < n; ++i) {
            if (copies[static_cast<size_t>(i)].origSize > (1u << 16)) continue;
            copies[static_cast<size_t>(i)].name = &names[static_cast<size_t>(i)][0];
            std::vector<unsigned char> out(copies[static_cast<size_t>(i)].origSize + 1);
            (void)CArchExtrMemFile(h, &copies[static_cast<size_t>(i)], out.data());
        }
    }
    if (CArchClose(h) != 0) __builtin_trap();
    return 0;
}
