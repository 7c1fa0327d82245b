// Helpers of the exchange API tests: files in a scratch folder and handles closed at the end
// of a scope.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exchange_api.h"
#include "fvnodes.h"
#include "support/env/scratch_dir.h"

namespace zelto::test {

inline char* c(std::string& s) { return &s[0]; }

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Whether the file at path holds exactly bytes; a failure tells the sizes, not the bytes.
inline ::testing::AssertionResult holds_bytes(const std::string& path, const std::string& bytes) {
    const std::string got = file_text(path);
    if (got == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not the " << bytes.size()
                                         << " expected";
}

// A handle that vcClose ends with the scope (unless the test closed it itself).
class Handle {
public:
    Handle() = default;
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int openLocal(const std::string& location) {
        std::string loc = location;
        return vcOpenLocal(&h_, c(loc));
    }
    // openLocal with a store of the test's own class in place of the plain one: a TFVNodes
    // that fails or waits where the test wants it to.
    template <class Store>
    int openLocalWith(const std::string& location) {
        int rc = openLocal(location);
        if (rc) return rc;
        auto* store = new Store;
        std::string loc = location;
        if ((rc = store->Connect(c(loc))) != 0) {
            delete store;
            return rc;
        }
        delete pipe()->store;
        pipe()->store = store;
        return 0;
    }
    int close() {
        if (!h_) return 0;
        const int rc = vcClose(h_);
        h_ = nullptr;
        return rc;
    }
    void* get() const { return h_; }
    PIPE_STRUCT* pipe() const { return static_cast<PIPE_STRUCT*>(h_); }
    void** out() { return &h_; }

private:
    void* h_ = nullptr;
};

// A local store that notes each folder it flushes (a name just given in it) by its inode;
// the notes belong to the process, so a test reads them in the child that copied.
class FolderFlushNotes : public TFVNodes {
public:
    static std::vector<ino_t>& flushed() {
        static std::vector<ino_t> folders;
        return folders;
    }

protected:
    int FlushToDisk(int desc) override {
        struct stat st;
        if (::fstat(desc, &st) == 0 && S_ISDIR(st.st_mode)) flushed().push_back(st.st_ino);
        return TFVNodes::FlushToDisk(desc);
    }
};

}  // namespace zelto::test
