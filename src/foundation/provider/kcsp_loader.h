// The dynamic loader calls of the provider binding, replaceable so that tests can count or
// refuse library opens. Production code always uses dlopen, dlsym and dlclose.
#pragma once

namespace zelto::kcsp {

struct Loader {
    void* (*open)(const char* path, int flags);
    void* (*symbol)(void* handle, const char* name);
    int (*close)(void* handle);
};

// dlopen, dlsym and dlclose (shared with the other run-time bindings of the library).
const Loader* SystemLoader();

// Installs a loader (nullptr restores the system loader). Not for use while a binding runs.
void SetLoader(const Loader* loader);

}  // namespace zelto::kcsp
