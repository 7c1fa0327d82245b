// Packs a folder into a plain archive (type 0: compressed, neither encrypted nor signed),
// then opens the archive again, checks it, lists its entries and extracts them into a
// second folder. The archive is named after its reference string, as messages are.
//
//   zelto_pack_folder <source folder> <output folder>
#include <cstdio>
#include <string>

#include "tarchive.h"
#include "tdearchive.h"

namespace {

int fail(const char* what, int code) {
    std::fprintf(stderr, "%s: code %d\n", what, code);
    return 1;
}

char* text(std::string& s) { return &s[0]; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source folder> <output folder>\n", argv[0]);
        return 2;
    }
    std::string source = argv[1], out = argv[2];
    std::string draft = out + "/draft.tbz";

    char reference[ARCH_REFERENCE_LEN + 1];
    {
        TArchive writer(0);
        if (int rc = writer.Create(text(draft), nullptr, 0)) return fail("create", rc);
        ArchListItem* items = nullptr;
        int n = 0;
        if (int rc = writer.ListDir(text(source), true, &items, &n)) return fail("list source", rc);
        for (int i = 0; i < n; ++i)
            if (int rc = writer.AddFile(items[i].name)) return fail(items[i].name, rc);
        writer.SetPriority(3);
        if (int rc = writer.GetReferens(reference)) return fail("reference", rc);
        if (int rc = writer.Close()) return fail("close", rc);
    }
    std::string archive = out + "/" + reference + ".cms";
    if (std::rename(draft.c_str(), archive.c_str()) != 0) return fail("rename", -1);
    std::printf("created %s\n", archive.c_str());

    TDeArchive reader;
    unsigned char type = 0;
    if (int rc = reader.Open(text(archive), &type)) return fail("open", rc);
    if (int rc = reader.CheckMess()) return fail("check", rc);
    char again[ARCH_REFERENCE_LEN + 1];
    if (int rc = reader.GetReferens(again)) return fail("reference", rc);
    if (std::string(again) != reference) return fail("reference differs", -1);

    ArchListItem* items = nullptr;
    int n = 0;
    if (int rc = reader.List(&items, &n)) return fail("list", rc);
    std::string target = out + "/extracted";
    for (int i = 0; i < n; ++i) {
        std::printf("  %s %10u -> %10u  %s\n", items[i].kind ? "file" : "dir ", items[i].origSize, items[i].size,
                    items[i].name);
        if (int rc = reader.ExtractFile(items[i].name, text(target), true)) return fail(items[i].name, rc);
    }
    reader.Close();
    std::printf("verified: reference %s, %d entries extracted to %s\n", reference, n, target.c_str());
    return 0;
}
