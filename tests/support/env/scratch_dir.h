// A private directory (under /tmp unless told otherwise) for one test, removed with everything
// in it afterwards.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace zelto::test {

class ScratchDir {
public:
    // base: the folder to make it in (another file system, say); path() is "" when that fails.
    explicit ScratchDir(const std::string& base = "/tmp") {
        std::string tmpl = base + "/zelto-test-XXXXXX";
        if (mkdtemp(&tmpl[0])) path_ = tmpl;
    }
    ~ScratchDir() {
        if (!path_.empty())
            nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace zelto::test
