// A private file for fuzz targets that read their input from a file: rewritten for every
// input, removed with its folder when the program ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zelto::test {

class FuzzInputFile {
public:
    FuzzInputFile() {
        char tmpl[] = "/tmp/zelto-fuzz-input-XXXXXX";
        if (!mkdtemp(tmpl)) __builtin_trap();
        dir_ = tmpl;
        path_ = dir_ + "/in.tbz";
    }
    ~FuzzInputFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Writes data as the whole file: false when it cannot be written.
    bool write(const uint8_t* data, size_t size) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) return false;
        const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

}  // namespace zelto::test
