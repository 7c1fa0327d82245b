// Loads one library variant by path and sets a store client's URL and proxies with
// passwords in them: the single-threaded debug build writes its store trace lines with the
// passwords masked, the other builds write none.
//   store_trace_smoke <library.so> <has store trace 0|1>
// The trace has a fixed name under /tmp, so the check runs with a private /tmp (a mount
// namespace, private_tmp.h; needs root, exit 77 otherwise).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "build_traces.h"
#include "private_tmp.h"
#include "tcrtsimple.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "store_trace_smoke: %s\n", what);
        ++failures;
    }
}

template <typename Fn>
Fn member(void* lib, const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool store = std::atoi(argv[2]) != 0;
    switch (enter_private_tmp(argv[1])) {
    case PRIVATE_TMP_OK:
        break;
    case PRIVATE_TMP_NO_ROOT:
        return 77;
    default:
        return 1;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    // The members of the class as the library exports them (this as the first argument).
    auto ctor = member<void (*)(void*)>(lib, "_ZN10TCRTSIMPLEC1Ev");
    auto dtor = member<void (*)(void*)>(lib, "_ZN10TCRTSIMPLED1Ev");
    auto setUrl = member<void (*)(void*, char*)>(lib, "_ZN10TCRTSIMPLE11SetStoreURLEPc");
    auto setProxyUrl = member<void (*)(void*, char*)>(lib, "_ZN10TCRTSIMPLE8SetProxyEPc");
    auto setProxy = member<void (*)(void*, int, char*, int, char*, char*, char*, int, int, char*)>(
        lib, "_ZN10TCRTSIMPLE8SetProxyEiPciS0_S0_S0_iiS0_");
    if (!ctor || !dtor || !setUrl || !setProxyUrl || !setProxy) {
        std::fprintf(stderr, "store client members missing\n");
        return 1;
    }
    alignas(TCRTSIMPLE) static unsigned char storage[sizeof(TCRTSIMPLE)];
    ctor(storage);
    char url[] = "ldap://admin:Secr3t-url@127.0.0.1:1/cn=admin,o=Zelto";
    char proxyUrl[] = "http://puser:Secr3t-proxy@127.0.0.1:3128";
    char host[] = "127.0.0.1", user[] = "puser", pass[] = "Secr3t-fields", exclude[] = "localhost";
    setUrl(storage, url);
    setProxyUrl(storage, proxyUrl);
    setProxy(storage, 1, host, 3128, user, pass, exclude, 0, 0, nullptr);
    dtor(storage);

    std::ifstream in(STORE_TRACE_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    if (store) {
        check(trace.find("SetStoreURL() :: URL=[ldap://admin:*@127.0.0.1:1/cn=admin,o=Zelto]\r\n") !=
                  std::string::npos,
              "the store URL line");
        check(trace.find("SetProxy() :: URL=[http://puser:*@127.0.0.1:3128]\r\n") != std::string::npos,
              "the proxy URL line");
        check(trace.find("SetProxy() :: proxy_type=[1], proxy_host=[127.0.0.1], proxy_port=[3128], "
                         "proxy_user=[puser], proxy_pass=[***], exclude_list=[localhost]\r\n") != std::string::npos,
              "the proxy fields line");
        check(trace.find("Secr3t") == std::string::npos, "a password in the trace");
    } else {
        check(!in.is_open() || trace.empty(), "a store trace written by another build");
    }
    std::printf("%s: store trace %s\n", argv[1], failures ? "FAILED" : "as built");
    dlclose(lib);
    return failures ? 1 : 0;
}
