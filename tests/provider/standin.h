/* Settings and test hooks of the stand-in provider (tests/provider), besides its 25 entry
 * points. Tests bind the stand-in by path and look these up with dlsym on the same handle;
 * the container tool links the stand-in directly.
 *
 * What the stand-in does (details in the sources):
 *  - contexts: CPAcquireContext(&h, name, 0, NULL) opens <root>/<name>; NULL or "" opens the
 *    default container (setting below, "default" at start); flag 8 creates the container;
 *    0xF0000000 gives a context without container (hashes, public-key imports, signature
 *    checks and session keys only). A name holding "sn=<hex>" (several allowed, e.g.
 *    "alice;sn=1A2B") opens the container named by the text before the first "sn=" (trailing
 *    ';' ',' or blanks removed; empty: the default container) and makes current, in that
 *    context, the key whose certificate has that serial (hex of the INTEGER value, as
 *    `openssl x509 -serial` prints it); a serial that matches no key fails the call.
 *  - calls are serialised by one lock, so contexts may be used from several threads.
 *  - CPReleaseContext frees the context's keys and hashes; CPDestroyKey on a user-key handle
 *    (a record id) releases only the handle. Contexts still open when the process's static
 *    objects go are released before the GOST engine goes; one released after that is kept
 *    until the process ends.
 *  - signatures (CPSignHash, CPVerifySignature) are 64 bytes in the reverse byte order of
 *    `openssl pkeyutl` with the gost engine (r then s, each little-endian).
 *  - blob type 6: 8-byte header {6, 1, 0, 0, u32 algorithm LE} + SubjectPublicKeyInfo DER.
 *    blob type 1 (68 bytes): {1, 1, 0, 0, u32 0x681F LE}, UKM[8], recipient key fingerprint[8],
 *    IV[8], key[32] encrypted with GOST 28147-89 CFB under KEK (IV = UKM), MAC[4] = GOST
 *    28147-89 imitation insert under KEK over bytes 0..31 and the plain key; KEK =
 *    Streebog-256 of the VKO agreement of the sender's exchange key and the recipient's key
 *    with the UKM. blob type 53: a PKCS#10 request (DER) for hKey's public key, subject taken
 *    from the certificate kept with the signing key hPubKey (else with hKey, else empty),
 *    signed by hPubKey with GOST R 34.10-2012/Streebog-256 (so it proves the holder of the
 *    signature key, not possession of hKey; `openssl req -verify` fails unless they are one).
 *  - certificates and SubjectPublicKeyInfo with the system's key OIDs (any OID under
 *    1.3.6.1.4.1.6801. or 1.2.398.3.10.) carry a GOST R 34.10-2012 256-bit key in the
 *    standard layout: parameters SEQUENCE { paramSet OID [, digest OID] } (or absent: the
 *    curve is found from the point), subjectPublicKey an OCTET STRING of 64 bytes (x then y,
 *    little-endian). Bare subjectPublicKey bits (04 40 ...) or 64 raw bytes import too.
 *  - digests: 0x8023 Streebog-256, 0x8022 GOST R 34.11-94, 0x801D runs both side by side and
 *    the verifying key picks (GOST R 34.10-2001 keys GOST R 34.11-94, others Streebog-256,
 *    the other one tried second); its value read alone is the Streebog-256 one. Reading a
 *    value, signing or setting it ends the hash (later CPHashData fails); a signature check
 *    never changes it. 0x801F: GOST 28147-89 MAC (4 bytes) keyed by a session key.
 *  - 0x681F: GOST 28147-89 CFB with CryptoPro key meshing, random key and IV; encryption
 *    and decryption each carry their state across calls and restart from the key's start
 *    state after a call with final set.
 *  - CPSetKeyParam 52 data has no length: it is compared byte by byte with the serials and
 *    record values of the context's keys of hKey's kind, stopping at the first difference
 *    or at the shortest complete match (so no more bytes are read than the matching value
 *    has); the match becomes the context's current key of that kind. The container is not
 *    changed (neither by 67). CPSetKeyParam 26 binds the certificate to the container key
 *    with the same public key (refused when there is none); a request key so bound becomes
 *    a selectable key and the container's current key of its kind.
 *  - provider parameter 5 answers the version setting (0x400 at start).
 */
#ifndef ZELTO_TESTS_STANDIN_H
#define ZELTO_TESTS_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stand-in provider parameters for CPSetProvParam (any context, also 0). */
#define STANDIN_PP_ROOT 0x5A01u              /* NUL-terminated container root directory */
#define STANDIN_PP_VERSION 0x5A02u           /* u32 answered for provider parameter 5 */
#define STANDIN_PP_DEFAULT_CONTAINER 0x5A03u /* NUL-terminated default container name */

void standin_set_root(const char* dir);
void standin_set_version(uint32_t version);
void standin_set_default_container(const char* name);

/* Makes the entry point `name` fail with `error` after `skip` further successful calls,
 * `times` times (-1: until cleared). */
void standin_fault(const char* name, uint32_t error, int skip, int times);
void standin_clear_faults(void);

/* Makes every successful CPGetKeyParam of key parameter `param` state `len` as the length it
 * wrote, whatever it wrote (a provider that misstates its lengths); a negative len ends it,
 * as does standin_clear_faults. */
void standin_misstate_length(uint32_t param, int64_t len);

/* Call log: one line per entry-point call, "<name> <arguments> -> ok [results]" or
 * "-> error 0x<n>". Off at start. */
void standin_log_enable(int on);
void standin_log_clear(void);
size_t standin_log_count(void);
/* Copies line i (NUL-terminated, cut to n) and answers its full length; 0 when none. */
size_t standin_log_line(size_t i, char* buf, size_t n);

/* Key and hash handles alive in all contexts (record ids are not counted). */
size_t standin_live_handles(void);

typedef void (*standin_set_root_fn)(const char*);
typedef void (*standin_set_version_fn)(uint32_t);
typedef void (*standin_set_default_container_fn)(const char*);
typedef void (*standin_fault_fn)(const char*, uint32_t, int, int);
typedef void (*standin_clear_faults_fn)(void);
typedef void (*standin_misstate_length_fn)(uint32_t, int64_t);
typedef void (*standin_log_enable_fn)(int);
typedef void (*standin_log_clear_fn)(void);
typedef size_t (*standin_log_count_fn)(void);
typedef size_t (*standin_log_line_fn)(size_t, char*, size_t);
typedef size_t (*standin_live_handles_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
