// Test access to the stand-in provider: its path in the build tree, binding the library to
// it, its hooks, and a temporary container root.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kcsp_binding.h"
#include "provider/standin.h"

namespace zelto::test {

inline std::string standinPath(const char* file = "libkesra-standin.so") {
    return std::string(ZELTO_BINARY_DIR) + "/tests/provider/" + file;
}

// Looks a hook of the bound stand-in up by name (nullptr when not bound).
template <typename F>
F standinHook(const char* name) {
    return hKcspLib ? reinterpret_cast<F>(dlsym(hKcspLib, name)) : nullptr;
}

// A directory under /tmp removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zelto-test-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zelto::test
