/* Function types of the 25 entry points of the cryptographic service provider.
 *
 * Conventions shared by every entry point:
 *   - handles (contexts, keys, hashes) are unsigned 64-bit values, 0 meaning none;
 *   - the result is non-zero on success and 0 on failure (the provider's last error then
 *     tells why, provider parameter 55);
 *   - lengths are u32 in/out: the buffer size on entry, the number of bytes written (or
 *     needed) on return.
 *
 * The binding (kcsp_binding.h) keeps one pointer of each type; a provider library defines
 * functions of exactly these types under the entry points' names. */
#ifndef ZELTO_KCSP_ENTRY_H
#define ZELTO_KCSP_ENTRY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int KCSP_BOOL;
typedef uint64_t KCSP_HANDLE;

typedef KCSP_BOOL (*KCSP_CPAcquireContext_fn)(KCSP_HANDLE* phProv, const char* container, uint32_t flags,
                                              void* vtable);
typedef KCSP_BOOL (*KCSP_CPGetProvParam_fn)(KCSP_HANDLE hProv, uint32_t param, uint8_t* data, uint32_t* len,
                                            uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPReleaseContext_fn)(KCSP_HANDLE hProv, uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPSetProvParam_fn)(KCSP_HANDLE hProv, uint32_t param, const uint8_t* data,
                                            uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPDeriveKey_fn)(KCSP_HANDLE hProv, uint32_t alg, KCSP_HANDLE hHash, uint32_t flags,
                                         KCSP_HANDLE* phKey);
typedef KCSP_BOOL (*KCSP_CPDestroyKey_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey);
typedef KCSP_BOOL (*KCSP_CPDuplicateKey_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t* reserved,
                                            uint32_t flags, KCSP_HANDLE* phKey);
typedef KCSP_BOOL (*KCSP_CPExportKey_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hPubKey,
                                         uint32_t blobType, uint32_t flags, uint8_t* data, uint32_t* len);
typedef KCSP_BOOL (*KCSP_CPGenKey_fn)(KCSP_HANDLE hProv, uint32_t alg, uint32_t flags, KCSP_HANDLE* phKey);
typedef KCSP_BOOL (*KCSP_CPGenRandom_fn)(KCSP_HANDLE hProv, uint32_t len, uint8_t* buffer);
typedef KCSP_BOOL (*KCSP_CPGetKeyParam_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t param, uint8_t* data,
                                           uint32_t* len, uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPGetUserKey_fn)(KCSP_HANDLE hProv, uint32_t keySpec, KCSP_HANDLE* phKey);
typedef KCSP_BOOL (*KCSP_CPImportKey_fn)(KCSP_HANDLE hProv, const uint8_t* data, uint32_t len,
                                         KCSP_HANDLE hPubKey, uint32_t flags, KCSP_HANDLE* phKey);
typedef KCSP_BOOL (*KCSP_CPSetKeyParam_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t param,
                                           const uint8_t* data, uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPDecrypt_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hHash, KCSP_BOOL final,
                                       uint32_t flags, uint8_t* data, uint32_t* len);
typedef KCSP_BOOL (*KCSP_CPEncrypt_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hKey, KCSP_HANDLE hHash, KCSP_BOOL final,
                                       uint32_t flags, uint8_t* data, uint32_t* len, uint32_t bufLen);
typedef KCSP_BOOL (*KCSP_CPCreateHash_fn)(KCSP_HANDLE hProv, uint32_t alg, KCSP_HANDLE hKey, uint32_t flags,
                                          KCSP_HANDLE* phHash);
typedef KCSP_BOOL (*KCSP_CPDestroyHash_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash);
typedef KCSP_BOOL (*KCSP_CPDuplicateHash_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t* reserved,
                                             uint32_t flags, KCSP_HANDLE* phHash);
typedef KCSP_BOOL (*KCSP_CPGetHashParam_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t param, uint8_t* data,
                                            uint32_t* len, uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPHashData_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, const uint8_t* data, uint32_t len,
                                        uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPHashSessionKey_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, KCSP_HANDLE hKey,
                                              uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPSetHashParam_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t param,
                                            const uint8_t* data, uint32_t flags);
typedef KCSP_BOOL (*KCSP_CPSignHash_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, uint32_t keySpec,
                                        const char* description, uint32_t flags, uint8_t* signature,
                                        uint32_t* len);
typedef KCSP_BOOL (*KCSP_CPVerifySignature_fn)(KCSP_HANDLE hProv, KCSP_HANDLE hHash, const uint8_t* signature,
                                               uint32_t len, KCSP_HANDLE hPubKey, const char* description,
                                               uint32_t flags);

/* Values the system passes (the provider may know more). */
#define KCSP_VERIFY_CONTEXT 0xF0000000u /* CPAcquireContext: a context without a container */
#define KCSP_NEW_KEYSET 0x00000008u     /* CPAcquireContext: create the container */
#define KCSP_AT_EXCHANGE 1u             /* CPGetUserKey / CPSignHash key kinds */
#define KCSP_AT_SIGNATURE 2u

#define KCSP_ALG_SESSION 0x681Fu   /* session key */
#define KCSP_ALG_DIGEST 0x8023u    /* data digest, signed by the signature key */
#define KCSP_ALG_DIGEST_B 0x8022u  /* second fixed digest */
#define KCSP_ALG_DIGEST_K 0x801Du  /* digest whose kind follows the verifying key */
#define KCSP_ALG_MAC 0x801Fu       /* MAC keyed by a session key */
#define KCSP_ALG_SIG_A 0xAA3Au     /* signature key algorithms */
#define KCSP_ALG_SIG_B 0x2A4Cu
#define KCSP_ALG_EXCH_A 0xA045u    /* exchange key algorithms */
#define KCSP_ALG_EXCH_B 0xA04Bu

#define KCSP_BLOB_SESSION 1u       /* CPExportKey: session key wrapped for hPubKey */
#define KCSP_BLOB_PUBLIC 6u        /* CPExportKey: public key */
#define KCSP_BLOB_REQUEST 53u      /* CPExportKey: certificate request of hKey signed by hPubKey */

#define KCSP_PP_VERSION 5u         /* provider parameters */
#define KCSP_PP_KEY_RECORDS 45u
#define KCSP_PP_EXCH_CERT_RECORDS 51u
#define KCSP_PP_SIG_CERT_RECORDS 52u
#define KCSP_PP_LAST_ERROR 55u
#define KCSP_ENUM_FIRST 1u

#define KCSP_KP_ALGID 7u           /* key parameters */
#define KCSP_KP_CERTIFICATE 26u
#define KCSP_KP_SERIAL 52u
#define KCSP_KP_MAKE_CURRENT 67u
#define KCSP_KP_CA_CERTIFICATE 68u
#define KCSP_KP_NOT_BEFORE 104u
#define KCSP_KP_NOT_AFTER 105u
#define KCSP_KP_SUBJECT 107u

#define KCSP_HP_HASHVAL 2u         /* hash parameter */

#define KCSP_KEY_RECORD_SIZE 88u   /* provider parameter 45 */
#define KCSP_CERT_RECORD_SIZE 136u /* provider parameters 51 and 52 */

#ifdef __cplusplus
}
#endif

#endif
