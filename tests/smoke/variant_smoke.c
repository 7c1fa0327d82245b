/* Loads one library variant by path and runs a zero-chaining SHA-1 and an archive header
 * round trip through it: each delivered build must load and work on its own. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "archive_format.h"
#include "vsha1.h"

int main(int argc, char** argv) {
    void* lib;
    void (*init)(Sha1Ctx*), (*reset)(Sha1Ctx*), (*final)(Sha1Ctx*, unsigned char*);
    void (*update)(Sha1Ctx*, const unsigned char*, unsigned long);
    void (*hash2ref)(const unsigned char*, char*);
    Sha1Ctx ctx;
    unsigned char digest[20];
    char ref[ARCH_REFERENCE_LEN + 1];

    if (argc != 2) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    *(void**)&init = dlsym(lib, "vsha1_init");
    *(void**)&reset = dlsym(lib, "vsha1_reset");
    *(void**)&update = dlsym(lib, "vsha1_update");
    *(void**)&final = dlsym(lib, "vsha1_final");
    *(void**)&hash2ref = dlsym(lib, "Hash2Ref");
    if (!init || !reset || !update || !final || !hash2ref || !dlsym(lib, "SHA1Transform")) {
        fprintf(stderr, "%s: missing exported functions\n", argv[1]);
        return 1;
    }
    init(&ctx);
    reset(&ctx);
    update(&ctx, (const unsigned char*)"abc", 3);
    final(&ctx, digest);
    hash2ref(digest, ref);
    if (strcmp(ref, "7U3S3X4KS73DD24FH9KGPM5YXJCV5GVB") != 0) {
        fprintf(stderr, "%s: wrong reference %s\n", argv[1], ref);
        return 1;
    }
    printf("%s: loads and computes\n", argv[1]);
    dlclose(lib);
    return 0;
}
