// The start-up object. _zeltoinit is linked as the library's ELF init entry, which the loader
// runs before the C++ static initialisers of the library: nothing built here may rely on a
// namespace-scope object of the library that needs dynamic initialisation.
#include "zelto_startup.h"

#include "cert_cache.h"
#include "crt_verify.h"
#include "hlist.h"

THList* chlist = nullptr;
THList* vhlist = nullptr;
TKeysList* keyslist = nullptr;
TCRTVERIFY* cert_vrf = nullptr;
zelto_init_class* zelto_init_class_ptr = nullptr;
int ArchLastError = 0;
int CArchSmpLastError = 0;

// The objects outlive the start-up object (other libraries' destructors may still use them),
// so a second construction keeps those that exist.
zelto_init_class::zelto_init_class() {
    if (!chlist) chlist = new THList;
    if (!vhlist) vhlist = new THList;
    if (!keyslist) keyslist = new TKeysList(3600);
    if (!cert_vrf) cert_vrf = new TCRTVERIFY;
}

zelto_init_class::~zelto_init_class() = default;

extern "C" void _zeltoinit(void) {
    if (!zelto_init_class_ptr) zelto_init_class_ptr = new zelto_init_class;
}

extern "C" void _zeltofini(void) {
    if (zelto_init_class_ptr) {
        delete zelto_init_class_ptr;
        zelto_init_class_ptr = nullptr;
    }
}
