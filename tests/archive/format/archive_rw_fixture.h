// Shared setup of the archive writer and reader tests: scratch folders, file contents,
// archives written from memory blocks, and header patching of finished files.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive_format.h"
#include "bzip_stream.h"
#include "vnode_codes.h"
#include "support/archive/archive_image.h"
#include "support/env/scratch_dir.h"
#include "tarchive.h"
#include "tdearchive.h"

namespace zelto::test {

using Bytes = std::vector<uint8_t>;

inline Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(gen());
    return b;
}

inline Bytes textBytes(size_t n) {
    static const char words[] = "the quick brown fox jumps over the lazy dog; ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % (sizeof words - 1)]);
    return b;
}

inline void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder (not recursive).
inline std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

struct MemEntry {
    std::string name;
    Bytes data;
    uint32_t mode = 0100600;
};

// Writes an archive of the given entries (added from memory) and closes it; answers the
// writer's first failing code.
inline int writeArchive(const std::string& path, uint8_t type, const std::vector<MemEntry>& entries,
                        TSCSP* csp = nullptr, const Bytes& envelope = {}, const Bytes& signature = {},
                        std::string* reference = nullptr) {
    TArchive w(type);
    if (int rc = w.Create(const_cast<char*>(path.c_str()), nullptr, 0)) return rc;
    w.tscsp = csp;
    for (const auto& e : entries) {
        ArchListItem it{};
        it.kind = (e.mode & 0xF000) == 0x4000 ? 0 : 1;
        it.name = const_cast<char*>(e.name.c_str());
        it.size = static_cast<uint32_t>(e.data.size());
        it.mode = e.mode;
        it.mtime = 1600000000u;
        it.atime = 1600000100u;
        if (int rc = w.AddMem(&it, const_cast<uint8_t*>(e.data.data()))) return rc;
    }
    if (!envelope.empty()) w.AddCMS(ARCH_ENTRY_ENVELOPE, const_cast<uint8_t*>(envelope.data()), int(envelope.size()));
    if (!signature.empty())
        w.AddCMS(ARCH_ENTRY_SIGNATURE, const_cast<uint8_t*>(signature.data()), int(signature.size()));
    char ref[ARCH_REFERENCE_LEN + 1];
    w.GetReferens(ref);
    if (reference) *reference = ref;
    return w.Close();
}

// Offset of the stored bytes of the n-th file entry of an archive image (entries walked
// with the format's header sizes), or 0 when there is none.
inline size_t storedOffset(const Bytes& file, int n, FILEHEADER* header = nullptr, size_t* headerAt = nullptr) {
    MAINHEADER m;
    arch_main_decode(file.data(), &m);
    size_t at = ARCH_MAIN_HEADER_SIZE + m.memoLen;
    while (at + ARCH_DIR_HEADER_SIZE <= file.size()) {
        if (file[at + 4] == ARCH_ENTRY_DIR) {
            DIRHEADER d;
            arch_dir_decode(&file[at], &d);
            at += ARCH_DIR_HEADER_SIZE + d.nameLen;
            continue;
        }
        FILEHEADER h;
        arch_file_decode(&file[at], &h);
        const size_t data = at + ARCH_FILE_HEADER_SIZE + h.nameLen;
        if (n-- == 0) {
            if (header) *header = h;
            if (headerAt) *headerAt = at;
            return data;
        }
        at = data + h.storedSize;
    }
    return 0;
}

// Rewrites the header of a file entry at headerAt with a digest that matches its stored
// bytes again (after a test changed them on purpose).
inline void resealDigest(Bytes& file, size_t headerAt) {
    FILEHEADER h;
    arch_file_decode(&file[headerAt], &h);
    const size_t data = headerAt + ARCH_FILE_HEADER_SIZE + h.nameLen;
    Bytes stored(file.begin() + long(data), file.begin() + long(data + h.storedSize));
    const Bytes d = ArchiveImage::digest(stored);
    std::copy(d.begin(), d.end(), h.digest);
    arch_file_seal(&h);
    arch_file_encode(&h, &file[headerAt]);
}

// Stored bytes of data as the writer keeps them: its bzip2 stream without the head.
inline Bytes storedStream(const Bytes& data) {
    unsigned char* out = nullptr;
    long n = 0;
    if (bzip2_compress(const_cast<uint8_t*>(data.data()), long(data.size()), &out, &n, 9) != 0) return {};
    Bytes b(out + ARCH_STREAM_HEAD_LEN, out + n);
    bzip2_free(&out);
    return b;
}

// Random bytes whose stored (compressed, head removed) size is exactly target; empty when
// no length near the estimate gives it.
inline Bytes inputForStoredSize(size_t target, uint32_t seed) {
    const Bytes pool = randomBytes(target + 1024, seed);
    auto storedAt = [&](size_t len) { return storedStream(Bytes(pool.begin(), pool.begin() + long(len))).size(); };
    const size_t first = target - 128;
    const long guess = long(first) + long(target) - long(storedAt(first));
    for (long d = 0; d < 64; ++d)
        for (long len : {guess + d, guess - d})
            if (len > 0 && size_t(len) <= pool.size() && storedAt(size_t(len)) == target)
                return Bytes(pool.begin(), pool.begin() + len);
    return {};
}

}  // namespace zelto::test
