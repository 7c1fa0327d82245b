// The start-up object: the library's ELF init entry, the objects it makes and their order.
#include "zelto_startup.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include "cert_cache.h"
#include "crt_verify.h"
#include "hlist.h"

namespace {

struct InitEntries {
    const void* base = nullptr;
    ElfW(Addr) init = 0;
    ElfW(Addr) fini = 0;
    bool found = false;
};

// Reads DT_INIT and DT_FINI of the shared object that holds _zeltoinit.
InitEntries entries_of_library() {
    InitEntries out;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&_zeltoinit), &info)) return out;
    out.base = info.dli_fbase;
    dl_iterate_phdr(
        [](struct dl_phdr_info* phdr, size_t, void* data) -> int {
            auto* e = static_cast<InitEntries*>(data);
            if (reinterpret_cast<const void*>(phdr->dlpi_addr) != e->base) return 0;
            for (int i = 0; i < phdr->dlpi_phnum; ++i) {
                if (phdr->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
                const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(phdr->dlpi_addr + phdr->dlpi_phdr[i].p_vaddr);
                for (; dyn->d_tag != DT_NULL; ++dyn) {
                    if (dyn->d_tag == DT_INIT) e->init = dyn->d_un.d_ptr;
                    if (dyn->d_tag == DT_FINI) e->fini = dyn->d_un.d_ptr;
                }
                e->found = true;
            }
            return 1;
        },
        &out);
    return out;
}

TEST(StartUp, InitAndFiniEntriesAreTheLibrarysElfEntries) {
    const InitEntries e = entries_of_library();
    ASSERT_TRUE(e.found);
    // The loader relocates DT_INIT/DT_FINI in place on glibc; accept either form.
    const auto rel = [&](ElfW(Addr) a) {
        return a < reinterpret_cast<ElfW(Addr)>(e.base) ? a + reinterpret_cast<ElfW(Addr)>(e.base) : a;
    };
    EXPECT_EQ(rel(e.init), reinterpret_cast<ElfW(Addr)>(&_zeltoinit));
    EXPECT_EQ(rel(e.fini), reinterpret_cast<ElfW(Addr)>(&_zeltofini));
}

// The objects as this program's own static initialisers see them, after the library's init
// entry and before any test of the program has used them.
struct AtLoad {
    bool allThere = false;
    bool twoRegistries = false;
    int openHandles = -1;
    long validTime = -1;
    int checkCA = -1;
};

AtLoad state_at_load() {
    AtLoad a;
    a.allThere = zelto_init_class_ptr && chlist && vhlist && keyslist && cert_vrf;
    if (!a.allThere) return a;
    a.twoRegistries = chlist != vhlist;
    a.openHandles = chlist->count;
    a.validTime = keyslist->validTime;
    a.checkCA = cert_vrf->CheckCA();
    return a;
}

const AtLoad kAtLoad = state_at_load();

TEST(StartUp, ObjectsExistBeforeMainInTheirRoles) {
    ASSERT_TRUE(kAtLoad.allThere);
    EXPECT_TRUE(kAtLoad.twoRegistries);
    EXPECT_EQ(kAtLoad.openHandles, 0);
    EXPECT_EQ(kAtLoad.validTime, 3600);
    // The static initialisers ran after the init entry and did not make a second verifier:
    // the one the init entry made has no CA.
    EXPECT_EQ(kAtLoad.checkCA, 0);
}

TEST(StartUp, FiniThenInitKeepsTheProcessWideObjects) {
    THList* const ch = chlist;
    THList* const vh = vhlist;
    TKeysList* const kl = keyslist;
    TCRTVERIFY* const vrf = cert_vrf;
    _zeltofini();
    EXPECT_EQ(zelto_init_class_ptr, nullptr);
    _zeltofini();  // a second fini with no object is harmless
    _zeltoinit();
    ASSERT_NE(zelto_init_class_ptr, nullptr);
    EXPECT_EQ(chlist, ch);
    EXPECT_EQ(vhlist, vh);
    EXPECT_EQ(keyslist, kl);
    EXPECT_EQ(cert_vrf, vrf);
}

}  // namespace
