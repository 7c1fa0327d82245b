// Whole archive API jobs on files, as a caller runs them: a plain message of entries made
// and closed, one entry extracted, and what a folder holds afterwards.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "archive/format/archive_rw_fixture.h"
#include "carch_api.h"

namespace zelto::test {

inline char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

inline ArchListItem memItem(const char* name, const Bytes& data, uint32_t mode = 0100600) {
    ArchListItem it{};
    it.kind = (mode & 0xF000) == 0x4000 ? 0 : 1;
    it.name = const_cast<char*>(name);
    it.size = static_cast<uint32_t>(data.size());
    it.mode = mode;
    return it;
}

// A plain message holding one entry (named name, of mode mode) with these bytes: the result
// of the close, or the add's result times 1000 plus the close's.
inline int make_message(const std::string& path, const Bytes& data, CArchProgress progress = nullptr,
                        void* ctx = nullptr, const char* name = "data", uint32_t mode = 0100600) {
    void* h = nullptr;
    if (int rc = CArchCreate(&h, 0, c(path), nullptr, 0)) return rc;
    if (progress) CArchRegCallbacker(h, ctx, progress);
    ArchListItem it = memItem(name, data, mode);
    const int add = CArchAddMemFile(h, &it, const_cast<uint8_t*>(data.data()));
    const int close = CArchClose(h);
    return add ? add * 1000 + close : close;
}

// Extracts entry name of message path into folder: 0, or the result times 1000 plus the
// handle's detail.
inline int extract(const std::string& path, const std::string& folder, CArchProgress progress = nullptr,
                   void* ctx = nullptr, const char* name = "data") {
    void* h = nullptr;
    int type = 0;
    if (int rc = CArchOpen(&h, &type, c(path))) return rc;
    if (progress) CArchRegCallbacker(h, ctx, progress);
    ArchListItem it = memItem(name, {});
    const int rc = CArchExtrListFile(h, &it, c(folder), false);
    const int detail = CArchLastError(h);
    CArchClose(h);
    return rc ? rc * 1000 + detail : 0;
}

// The bytes of entry "data" of message path, or "unreadable" as bytes when it does not open.
inline Bytes entry_data(const std::string& path, const char* name = "data") {
    const Bytes unreadable = {'u', 'n', 'r', 'e', 'a', 'd', 'a', 'b', 'l', 'e'};
    void* h = nullptr;
    int type = 0;
    if (CArchOpen(&h, &type, c(path)) != 0) return unreadable;
    ArchListItem* items = nullptr;
    int n = 0;
    Bytes out = unreadable;
    if (CArchListArchFile(h, &items, &n) == 0)
        for (int i = 0; i < n; ++i) {
            if (std::string(items[i].name) != name) continue;
            out.assign(items[i].origSize, 0);
            if (CArchExtrMemFile(h, &items[i], out.data()) != 0) out = unreadable;
        }
    CArchClose(h);
    return out;
}

// The names in folder, the dotted ones included, sorted and joined by blanks.
inline std::string names(const std::string& folder) {
    std::vector<std::string> all = folderNames(folder);
    std::sort(all.begin(), all.end());
    std::string out;
    for (const auto& n : all) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace zelto::test
