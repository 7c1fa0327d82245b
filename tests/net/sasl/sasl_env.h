// The SASL library for the tests: a private folder holding a link to Debian's libsasl2
// under the binding's file name, handed to the client as its SASL folder.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "support/env/scratch_dir.h"

namespace zelto::test {

class SaslLibDir {
public:
    SaslLibDir() { ok_ = symlink(ZELTO_SASL2_LIBRARY, (dir_ / "lib-sasl-x.so.1.0").c_str()) == 0; }
    // The library's initialisation probes its plugins for entry points they lack; the loader
    // keeps the last such message per thread until dlerror is called twice, and the leak
    // checker (not scanning thread-local memory) would report it.
    ~SaslLibDir() {
        dlerror();
        dlerror();
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return dir_.path(); }
    char* c_path() { return const_cast<char*>(dir_.path().c_str()); }

private:
    ScratchDir dir_;
    bool ok_ = false;
};

}  // namespace zelto::test
