/* The library's start-up object and the process-wide objects it makes.
 *
 * _zeltoinit is the shared library's ELF init entry (it runs before the library's C++ static
 * initialisers) and _zeltofini its fini entry. The init entry creates the start-up object,
 * whose constructor makes, in this order: chlist (open archive handles), vhlist (open exchange
 * handles), keyslist (the certificate cache list, 3600 seconds) and cert_vrf (the certificate
 * verifier). These four are never freed; the fini entry releases only the start-up object.
 * Calling the entries again (init after fini) keeps the objects that exist. */
#ifndef ZELTO_STARTUP_H
#define ZELTO_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Detail code of the last failed CArchCreate / CArchOpen and of a signing failure at close.
 * Process-wide, without a lock: in a program with several threads it may hold another
 * thread's code, stored after the failure of the call just made. */
extern int ArchLastError;
/* Detail code stored by the composite archive operations (carch_composite.h); process-wide
 * like ArchLastError, so with several threads it too may hold another thread's code. */
extern int CArchSmpLastError;

void _zeltoinit(void);
void _zeltofini(void);

#ifdef __cplusplus
}

class THList;
class TKeysList;
class TCRTVERIFY;

class zelto_init_class {
public:
    zelto_init_class();
    ~zelto_init_class();
    zelto_init_class(const zelto_init_class&) = delete;
    zelto_init_class& operator=(const zelto_init_class&) = delete;
};

extern THList* chlist;
extern THList* vhlist;
extern TKeysList* keyslist;
extern TCRTVERIFY* cert_vrf;
extern zelto_init_class* zelto_init_class_ptr;
#endif /* __cplusplus */

#endif
