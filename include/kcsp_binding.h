/* Binding of the cryptographic service provider library: opened at run time once per
 * process, its 25 entry points kept in process-wide pointers named like the entry points.
 *
 * LoadKesraCSP results: 0 bound (now or by an earlier call; the argument is then not looked
 * at), -2 the library could not be opened or its path does not fit the 268-byte path buffer
 * (such a path is refused, never shortened), 1 to 25 the library lacks the entry point of
 * that slot (it has been closed again). NULL or "" takes the fixed path of the build
 * (GetKcspPath). Several threads may bind at once: one of them opens the library, the
 * others wait and answer 0; a failed binding is tried again by the next call, and
 * FreeKesraCSP returns to the unbound state (the pointers keep their values). */
#ifndef ZELTO_KCSP_BINDING_H
#define ZELTO_KCSP_BINDING_H

#include "kcsp_entry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of the opened provider library; 0 while it is not bound. */
extern void* hKcspLib;

/* The entry points, in slot order (slot 1 .. 25). */
extern KCSP_CPAcquireContext_fn CPAcquireContext;
extern KCSP_CPGetProvParam_fn CPGetProvParam;
extern KCSP_CPReleaseContext_fn CPReleaseContext;
extern KCSP_CPSetProvParam_fn CPSetProvParam;
extern KCSP_CPDeriveKey_fn CPDeriveKey;
extern KCSP_CPDestroyKey_fn CPDestroyKey;
extern KCSP_CPDuplicateKey_fn CPDuplicateKey;
extern KCSP_CPExportKey_fn CPExportKey;
extern KCSP_CPGenKey_fn CPGenKey;
extern KCSP_CPGenRandom_fn CPGenRandom;
extern KCSP_CPGetKeyParam_fn CPGetKeyParam;
extern KCSP_CPGetUserKey_fn CPGetUserKey;
extern KCSP_CPImportKey_fn CPImportKey;
extern KCSP_CPSetKeyParam_fn CPSetKeyParam;
extern KCSP_CPDecrypt_fn CPDecrypt;
extern KCSP_CPEncrypt_fn CPEncrypt;
extern KCSP_CPCreateHash_fn CPCreateHash;
extern KCSP_CPDestroyHash_fn CPDestroyHash;
extern KCSP_CPDuplicateHash_fn CPDuplicateHash;
extern KCSP_CPGetHashParam_fn CPGetHashParam;
extern KCSP_CPHashData_fn CPHashData;
extern KCSP_CPHashSessionKey_fn CPHashSessionKey;
extern KCSP_CPSetHashParam_fn CPSetHashParam;
extern KCSP_CPSignHash_fn CPSignHash;
extern KCSP_CPVerifySignature_fn CPVerifySignature;

/* Size of the path buffer: paths of up to 267 characters fit. */
#define KCSP_PATH_BUFFER 268

/* Copies the fixed path of this build with its NUL into out (KCSP_PATH_BUFFER bytes); 0. */
int GetKcspPath(char* out);
/* Resolves the 25 names on handle in slot order; 0, or the slot of the first missing name
 * (earlier slots keep what was stored, later ones are not touched). */
int GetKcspFancs(void* handle);
int LoadKesraCSP(const char* path);
void FreeKesraCSP(void);

#ifdef __cplusplus
}
#endif

#endif
