/* TCRTSIMPLE: the client of a certificate store, a C++ class with no C interface: C programs
 * reach the store through the archive, CMS message and PKI utility APIs, which make clients
 * of their own (docs/recipes.md shows the class used directly). It finds a correspondent's certificate by
 * the OID of its key, by its serial number or by its common name: first in the host-wide
 * certificate cache (cert_cache.h), then in an LDAP directory through its certificate
 * client, and, when the directory cannot be reached, in a node store (TVNodes) set with
 * SetSFTP. A second LDAP client (the CRL client), bound for one operation at a time, reads
 * the directory's CA certificate and CRL. Certificates the caller already holds are checked
 * and cached with SetCert.
 *
 * Results are the extended codes 0-15 below, the codes of cert_vrf.Verify (crt_verify.h) and
 * of the node store. A successful operation hands out the object's result buffer (when out
 * is given), valid until the next call on the object; a successful fetch may leave it empty
 * (the own DN set with SetMyDn is never looked up in the directory).
 *
 * What verification means here: with verify non-zero a certificate passes cert_vrf.Verify.
 * Without a complete, unexpired CA loaded into cert_vrf nothing is verified: Verify answers
 * 285 (crt_verify.h), so a fetch with verify non-zero that finds the certificate in the
 * directory or the node store answers 285 and hands out nothing (a cache hit is not used, see
 * below); with verify 0 the certificate is handed out unchecked. Any process of the cache
 * owner's user or group can plant records under any key, and SetCert type 7000 and the
 * node-store path cache without verifying: a cache hit is used only when its certificate
 * answers the fetch as a directory entry must (serial, subject of the DN, key OID, CN) and,
 * when verification is asked, passes it; any other hit is treated as a miss. The CA record
 * that GetCA serves from the cache is not verified: it is the anchor the verifier is loaded
 * with.
 *
 * A search stopped after ten entries is abandoned and the certificate client unbound, so no
 * later operation reads its remaining responses. Trace lines (single-threaded debug build
 * only) never show a password: the store URL and proxy URLs are masked.
 *
 * One object serves one thread at a time. */
#ifndef ZELTO_TCRTSIMPLE_H
#define ZELTO_TCRTSIMPLE_H

#include <time.h>

#include "cert_cache.h"

/* Result codes. */
#define CRTS_OK 0
#define CRTS_ERR_CATALOGUE 1     /* a fetch by key OID without DN; node store: no DN or a mode it
                                    cannot serve; GetCRL: bad URL */
#define CRTS_ERR_CONNECT 2       /* the store could not be bound */
#define CRTS_ERR_READ 3          /* the store answered an error, or more than ten entries */
#define CRTS_ERR_NOT_FOUND 5     /* no certificate */
#define CRTS_ERR_STRUCTURE 6     /* a certificate field could not be read */
#define CRTS_ERR_DN_SIZE 7       /* a certificate's Name of 4096 octets or more */
#define CRTS_ERR_NAME 8          /* dn2str: the Name does not parse */
#define CRTS_ERR_LOAD 11         /* a certificate does not parse */
#define CRTS_ERR_CRL_NOT_FOUND 12
#define CRTS_ERR_VALIDITY 14     /* only certificates outside their validity matched */
#define CRTS_ERR_DN_NOT_EQUAL 15 /* a certificate of another subject than the DN asked for */

/* Fetch modes of getCertificate and getCertificateSFTP. */
#define CRTS_BY_KEY_OID 2
#define CRTS_BY_SERIAL 3
#define CRTS_BY_CN 4

#define CRTS_DEFAULT_PORT 62102
#define CRTS_MAX_ENTRIES 10
/* Key OIDs whose certificates are put into the cache, matched as a part of the certificate's
 * key OID: after a directory fetch only CRTS_CACHE_OID_STORE (the system's exchange keys,
 * 1.2.398.3.10.1.4.x), after the node store or SetCert (types other than 0) only
 * CRTS_CACHE_OID_GIVEN (1.3.6.1.4.1.6801.1.8.x). A certificate of any other key OID (a
 * signature certificate of the system's OIDs among them) is never cached: each fetch asks
 * the directory again. */
#define CRTS_CACHE_OID_STORE "1.2.398.3.10.1.4"
#define CRTS_CACHE_OID_GIVEN "1.3.6.1.4.1.6801.1.8"
/* The keyOID value that marks the CRL GetCRL takes. */
#define CRTS_CRL_KEY_OID "1.2.398.3.10.1.1.2.3.2"

#ifdef __cplusplus

#include <vector>

class TCertificate;
class TLDAPCLIENT;
class TVNodes;
struct ATTR;

/* One candidate certificate of a fetch: an owned byte array and its size. */
class CCharBuffer {
public:
    explicit CCharBuffer(unsigned n);
    CCharBuffer(CCharBuffer&& other) noexcept;
    ~CCharBuffer();
    CCharBuffer(const CCharBuffer&) = delete;
    CCharBuffer& operator=(const CCharBuffer&) = delete;
    CCharBuffer& operator=(CCharBuffer&&) = delete;

    unsigned char* data; /* NULL when the allocation failed */
    unsigned size;
};

class TCRTSIMPLE {
public:
    TCRTSIMPLE();
    ~TCRTSIMPLE();
    TCRTSIMPLE(const TCRTSIMPLE&) = delete;
    TCRTSIMPLE& operator=(const TCRTSIMPLE&) = delete;

    /* Settings. A NULL URL is ignored; a URL other than the one set ends the certificate
     * client's live connection (unbound), so the next fetch binds to the new URL, while the
     * same URL again keeps it. The proxy, time-out and SASL settings go to both clients;
     * SetSSL to the certificate client (StartTLS on its live connection; on a live TLS
     * connection 314, the session kept, yet the new context taken for every later
     * connection), then the CRL client unless the certificate client's context could not be
     * made (so also after a failed handshake), in which case the CRL client's earlier
     * context is dropped as the certificate client's was (neither keeps checks older than
     * the last SetSSL); the first non-zero answer or 0.
     * SetSSL on a store that has been connected to its URL (StartTLS when the connection
     * is still live) asks for TLS on the store, whatever it answers: from then on every
     * connection of either client, reconnects and resends included, has TLS with that
     * context and its checks before any bind, simple or SASL (StartTLS on an ldap URL), or
     * binds nothing and its operation fails (2 for a fetch), until the caller sets another
     * store URL. A live connection that StartTLS left plain is ended, and so is one that
     * read bytes in clear behind the StartTLS success (no handshake on it). An abort
     * (SetSockStatus) ends the call it lands in and never turns a TLS connection into a
     * plain one. On a store never connected to its URL SetSSL only makes the context, which
     * an ldaps URL uses; an ldap URL then binds as before. */
    void SetStoreURL(char* url);
    void SetStoreVTime(int seconds);
    void SetProxy(int type, char* host, int port, char* user, char* pass, char* exclude, int remoteDns, int loop,
                  char* telnetCommand);
    void SetProxy(char* proxyUrl);
    /* 0 when the last proxy setting (either form) was applied to both clients, or none was
     * made; else the client's code of its refusal: 204 settings the socket cannot take (a
     * text longer than its field), 205 a URL that does not parse, names no host or a scheme
     * other than http, https, socks4, socks5 and telnet (an empty URL too). While a setting
     * stands refused the store makes no connection at all: every fetch that would reach the
     * directory answers 2 (so a fetch falls back to the node store, a connection of its own),
     * getDataFromLdap answers this code. Either form of SetProxy ends the certificate
     * client's live connection: every later connection goes as the proxy was set last. */
    int ProxyError() const;
    void SetTimeOut(int seconds);
    void SetLibSASL(char* dir);
    int SetSSL(char* key, char* cert, char* caFile, char* caDir, int verify, int depth);
    /* NULL or "" clears the own DN. */
    void SetMyDn(char* dn);
    /* The fallback node store (not owned). */
    void SetSFTP(void* store);

    /* The fetches; a store that cannot be reached (2) falls back to the node store. Once
     * the node store delivered a certificate its verdict stands: the verifier's code when
     * the verifier refuses it (278 revoked, ...), 6 or 7 when it does not parse, 15 for a
     * certificate of another subject than the DN, 5 for one without the serial or key OID
     * asked for (the party's other certificate). The 2 stands only when the node store
     * delivered none (no node, no node store, mode 4).
     * A search the directory ended without answering it (the connection closed or reset
     * under it, or a notice of disconnection in the answer's place, as directories do with
     * idle connections) is sent once more after a new bind, within the same call; a
     * directory that cannot be reached again, or ends the search unanswered again, answers
     * 2, never 5. A time-out is not such an end: it is not sent again.
     * A fetch by key OID (mode 2) needs the DN of its party: a NULL or empty DN answers 1
     * before the cache, the directory or the node store is asked. Fetches by serial and by
     * CN name their certificate by the key itself and may go without a DN.
     * In modes 2 and 3 a fetch for a DN takes only a certificate issued to that DN (15
     * otherwise) and carrying the key OID or serial asked for, from the cache, the
     * directory or the node store alike. The CN of a
     * fetch by CN (strict UTF-8, or 8-bit text of the default code page) is searched for in
     * UTF-8, and only a certificate whose whole CN is that text is taken. */
    /* dn names the party's entry as an LDAP DN, leaf first, with "," or ";" between the parts:
     * "CN=bob;O=Zelto Test;C=KZ" as certificates print their subjects (and zelto-testpki its
     * parties), or "cn=bob,o=Zelto Test,c=KZ". The directory reads one entry, the one so named;
     * a root-first DN ("C=KZ;O=Zelto Test;CN=bob") names no entry there (5). The cache
     * matches dn against each certificate's own Name, in any order. */
    int GetCertByKeyOID(int verify, const char* dn, const char* keyOid, unsigned char** out, long* len);
    /* serial as the library reads it from a certificate (a serial of up to four octets as four
     * little-endian octets). With a dn, the entry so named (as above); with NULL or "", the
     * whole directory, whose entries carry that serial in a serialNumber value. */
    int GetCertBySerial(int verify, const char* dn, unsigned char* serial, long serialLen, unsigned char** out,
                        long* len);
    /* The whole CN of the subject. The cache serves only a CN of 5 characters or more: a
     * shorter one ("bob") always goes to the directory, whose search takes the CN as the start
     * of the entries' cn values. */
    int GetCertByCN(int verify, const char* cn, unsigned char** out, long* len);
    int getCertificate(int verify, const char* dn, int mode, unsigned char* key, long keyLen, unsigned char** out,
                       long* len);
    int getCertificateSFTP(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                           unsigned char** out, long* len);

    /* Parses a certificate into the fields below: 0, 6, 7. */
    int load_Certificate(unsigned char* der, long len);
    /* A DER Name (length from its own header) as a new DN text (free()): 0 or 8. */
    int dn2str(unsigned char* nameDer, char** text);
    /* Subtree search for userCertificate with filter (DER, NULL for none); the values of the
     * first attribute of at most ten entries are appended to candidates. The last SearchNext
     * answer: 0 the search ended, -1 more than ten entries (the search is abandoned); 2 when
     * the directory ended the search unanswered and could not be reached again. */
    int getDataFromLdap2(const char* base, const unsigned char* filter, std::vector<CCharBuffer>& candidates);

    /* The CA certificate of the root entry of ldapUrl (cached under the serial 0x00). */
    int GetCA(char* ldapUrl, unsigned char** out, long* len);
    /* The CRL of the entry named by ldapUrl's DN (without its store part). */
    int GetCRL(char* ldapUrl, unsigned char** out, long* len);
    /* A certificate the caller holds: type 0 neither verified nor cached; 7000 cached without
     * verification; others verified and, when of a cached key OID, cached. */
    int SetCert(int type, unsigned char* cert, long len, unsigned char** out, long* outLen);
    int SetCert(unsigned char* cert, long len, unsigned char** out, long* outLen);
    /* Equality search (attrName=value) for attrs on the certificate client; the attribute
     * count of the last entry goes to count (the attributes themselves are not handed out).
     * Sent once more after a new bind when the directory ended it unanswered, as the fetches
     * do; the client's code (the new bind's when that failed). */
    int getDataFromLdap(const char* attrs, const char* attrName, const char* value, ATTR* attrsOut, int* count);
    /* dn without its store part ("t=" element) as a new text (free()), or NULL. */
    static char* dn_dup_clear_store(char* dn, char* second);

    /* The last parsed certificate; pointers without "owned" point into the parser. */
    int version;
    char* subject; /* owned */
    char* issuer;  /* owned */
    time_t notBefore;
    time_t notAfter;
    unsigned char* serial;
    long serialLen;
    char* keyOid;
    unsigned char* pubKey;
    long pubKeyLen;
    char* signAlgorithm;
    unsigned char* signature;
    long signatureLen;
    /* What the last operation hands out: owned, one spare zero byte after it. */
    unsigned char* result;
    long resultLen;
    bool bound;
    KEYSLIST cacheRecord;
    TCertificate* parser;
    TLDAPCLIENT* certClient;
    TLDAPCLIENT* crlClient;
    char* storeURL;
    char* myDn;
    TVNodes* nodeStore;

private:
    /* How a certificate search went. */
    struct SearchOutcome {
        bool sent = false;         /* SearchStart accepted the search */
        bool withAttrs = false;    /* an entry with attributes arrived */
        bool unreachable = false;  /* the directory ended the search unanswered and could not be
                                      reached again */
    };

    /* SetSSL made StartTLS on a live connection: TLS before any bind on every connection of
     * the store, until another store URL is set. */
    bool tlsAsked = false;
    /* The certificate client has been bound to the store URL (it may have ended since). */
    bool boundOnce = false;
    /* ProxyError(): the code of the last proxy setting, when it was refused. */
    int proxyRefused = 0;

    /* Ends the live connections and keeps the outcome of a proxy setting. */
    void takeProxy(int certRc, int crlRc);

    /* The certificate client's connection is live and, when TLS was asked, has it. */
    bool liveAsAsked();
    void clearFields();
    void freeResult();
    int setResult(const unsigned char* data, long len);
    int handOut(unsigned char** out, long* len);
    int cacheHit(int verify, const char* dn, int mode, unsigned char* key, long keyLen);
    int ensureBound();
    int searchEntries(const char* base, int scope, const unsigned char* filter,
                      std::vector<CCharBuffer>& candidates, SearchOutcome* outcome);
    int readEntries(std::vector<CCharBuffer>& candidates, SearchOutcome* outcome, bool* answered);
    int choose(int mode, const char* dn, const unsigned char* key, long keyLen,
               std::vector<CCharBuffer>& candidates, const CCharBuffer** chosen);
    /* The last parsed certificate (cert, its DER) carries the key of a fetch in mode (serial, key
     * OID, its whole CN). */
    bool keyMatches(int mode, const unsigned char* cert, long certLen, const unsigned char* key, long keyLen) const;
    /* The certificate cert is not issued to dn, in a mode that fetches for a DN. */
    bool ofAnotherSubject(int mode, const char* dn, const unsigned char* cert, long certLen) const;
    int fetchWithFallback(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                          unsigned char** out, long* len);
    int fetchFromNodeStore(int verify, const char* dn, int mode, unsigned char* key, long keyLen,
                           unsigned char** out, long* len, bool* delivered);
    /* Adds the parsed certificate under its serial, or under sn when given. */
    int addToCache(const char* dn, const unsigned char* cert, long certLen, const unsigned char* sn = nullptr,
                   long snLen = 0);
};

#endif /* __cplusplus */

#endif
