// Writes a few well-formed archive files into a folder: the starting corpus of the archive
// fuzz target, made at build time rather than committed.
#include <cstdio>
#include <string>
#include <vector>

#include "support/archive/archive_image.h"

using zelto::test::ArchiveImage;

static bool write(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    ArchiveImage empty;
    ArchiveImage full(ARCH_TYPE_ENVELOPED | ARCH_TYPE_SIGNED);
    full.setComment("comment");
    full.setPriority(2);
    full.addDir("docs");
    full.addFile("docs/a.txt", std::vector<uint8_t>(100, 0x5A));
    full.addFile("empty", {});
    full.setEnvelope(std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01});
    full.setSignature(std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x02});
    ArchiveImage plain;
    plain.addFile("f", {1, 2, 3});
    bool ok = write(dir + "/empty.tbz", empty.bytes()) && write(dir + "/full.tbz", full.bytes()) &&
              write(dir + "/plain.tbz", plain.bytes());
    return ok ? 0 : 1;
}
