/* TAUTH: the provider-based security of one session with the message server. It logs in
 * with the serials of the user's certificates, exchanges session keys with the server, and
 * from then on appends a running MAC to every command and checks the running MAC of every
 * reply. The same object signs and checks delivery confirmations, reads and keeps the
 * certificates kept with the user keys, and loads a CA and a CRL into the global verifier.
 *
 * Login, in the order the server node store runs it:
 *   InitCSP(container)            context, own session key, public-key blobs
 *   GetMySN(0, ..), GetMySN(1, ..) Base64 serials sent as "PASS exch-sig"
 *   ExpSessKey(srvDN, srvSN, out) own session key wrapped for the server ("ACCT out")
 *   ImpSessKey(srvDN, srvSN, key) the server's session key unwrapped
 * ExpSessKey fetches the server's certificate by serial from the session's certificate
 * store with verification by the global verifier: without a CA loaded by the caller (SetCA
 * here, or TSVNodes::SetCA; a login never loads one) the verifier answers 285 and the login
 * fails. When the directory cannot be reached the store falls back to the node store of
 * SetSFTP. ExpSessKey keeps the certificate it checked, and ImpSessKey for the same DN and
 * serial imports that one without asking the store again, so a directory that stalls holds
 * the login for one store time-out; ImpSessKey for another server, or with none kept,
 * fetches its own. InitCSP forgets the kept certificate.
 *
 * Protected lines: GetAuthMessForSend appends " [<Base64 MAC>]" to a command, the MAC
 * (provider algorithm 0x801F keyed by the server's session key) running over every command
 * sent so far; CheckResponderMess checks and cuts the same suffix of a reply, the MAC keyed
 * by the own session key and running over every checked reply, also over one that failed.
 * A command or reply lost, changed or checked out of order makes every later MAC differ
 * (102). The MAC text is as long as the provider's MAC value in Base64 (8 characters for a
 * 4-byte MAC, 88 for the longest, 64-byte value), so a reply needs at least 19 characters
 * and a peer whose MAC is short pads its protected replies to that length.
 *
 * Results are 0 or an extended code (texts in ext_codes.h):
 *   83 the provider cannot be bound           95 no own session key (check)
 *   84 no provider context                    96 creating the receive MAC failed
 *   85 generating the session key failed      97 reply shorter than 19 or longer than 4095
 *   86 exporting a key failed                 98 no " [...]" suffix after some text
 *   87 importing a key failed                 99-101 hashing, duplicating, reading (check)
 *   88 a user key is missing                  102 the reply's MAC differs
 *   89 a serial or wrapped key is not Base64 of at most 128 / 2048 bytes
 *   90 no server session key (send)           109 invalid parameter
 *   91-94 creating, hashing, duplicating, reading the send MAC
 *   103-108 signed confirmations (see CreateMessage and CheckMessage)
 *   158 no such user key, 168 / 169 reading / setting a key parameter failed
 * ExpSessKey and ImpSessKey also pass on the certificate store's and the verifier's codes.
 * HashData, SignData and CheckData answer the small codes listed with them.
 *
 * An object belongs to one connection and is used by one thread at a time. */
#ifndef ZELTO_TAUTH_H
#define ZELTO_TAUTH_H

#include "kcsp_entry.h"
#include "tcms_simple.h"

/* Size of the public-key blob buffers. */
#define TAUTH_PUBLIC_BLOB 1280
/* Size of ExpSessKey's output: a wrapped key of up to 512 bytes as Base64 with its NUL. */
#define TAUTH_WRAPPED_TEXT 688
/* Size of GetMySN's output: a serial of up to 128 bytes as Base64 with its NUL. */
#define TAUTH_SERIAL_TEXT 176
/* Room GetAuthMessForSend needs after the command text: " [", 88 characters, "]". */
#define TAUTH_MAC_SUFFIX 91
/* Longest reply CheckResponderMess takes: one line of the protocol. */
#define TAUTH_MAX_REPLY 4095

#ifdef __cplusplus

#include <memory>

class TCRTSIMPLE;
class TCMS_SIGNED;
namespace zelto {
namespace auth {
class PeerCertificate;
}
}  // namespace zelto

class TAUTH {
public:
    TAUTH();
    /* Releases the main and the verify-only context. */
    ~TAUTH();
    TAUTH(const TAUTH&) = delete;
    TAUTH& operator=(const TAUTH&) = delete;

    /* Opens the provider: the named container, or a context without container when
     * container is NULL or "". A non-NULL container (also "") goes on with the key selection
     * (unless the name holds "sn="), the own session key and the two public-key blobs.
     * Calling it again starts over with a fresh context. user is not used. */
    int InitCSP(char* container, char* user);
    int InitCSPOLD(char* container);

    /* The automatic key selection of the foundation. */
    void set_gost_keys(KCSP_HANDLE hProv);
    /* Binds the user keys of hProv to the certificates of subject dn (kcsp_zelto_keys). */
    int set_zelto_keys(KCSP_HANDLE hProv, char* dn);

    /* Serial of the certificate of the signature key (which non-zero) or the exchange key;
     * *len is the size of out on entry and the length on return. 84, 158, 168, 109. */
    int GetMySNBin(int which, unsigned char* out, unsigned int* len);
    /* The same serial (at most 128 bytes) as Base64 with its NUL; out holds
     * TAUTH_SERIAL_TEXT bytes. */
    int GetMySN(int which, char* out);

    /* peerSerial is the Base64 serial of the server's certificate; peerDN, when not NULL,
     * must name its subject (109). ExpSessKey writes the own session key wrapped for the
     * server as Base64 into out (TAUTH_WRAPPED_TEXT bytes); ImpSessKey unwraps the server's
     * session key from its Base64 text. */
    int ExpSessKey(char* peerDN, char* peerSerial, char* out);
    int ImpSessKey(char* peerDN, char* peerSerial, char* wrapped);

    /* Appends " [MAC]" to the NUL-terminated command in place; cmd must have room for
     * TAUTH_MAC_SUFFIX more characters. 0, 90 to 94, 109. */
    int GetAuthMessForSend(char* cmd);
    /* Checks the " [MAC]" suffix of a reply and cuts it off in place: 0, 95 to 102, 109.
     * The reply is cut also when its MAC differs. */
    int CheckResponderMess(char* reply);

    /* The provider's last error for the main context; 1 when it cannot be asked. */
    unsigned int CSPLastError();

    /* Settings of the session's certificate store; a NULL URL is ignored. UseIncCert makes
     * CreateMessage include the signer's certificate in the message. */
    void SetStoreURL(char* url);
    void SetStoreVTime(int seconds);
    void SetStoreProxy(char* url);
    void UseIncCert(bool on);
    /* The node store (a TVNodes, not owned) the certificate store falls back to. */
    void SetSFTP(void* nodeStore);

    /* Digest 0x8023 of data on the main context, else on the verify-only context: 0; 1 no
     * context; 2 creating, 3 hashing, 4 reading the value (out holds 128 bytes). */
    int HashData(unsigned char* data, unsigned long len, unsigned char* out, unsigned long* outLen);
    /* Signature of the digest of data with the signature key; sig holds 2048 bytes: 0; 1 no
     * main context; 2 creating, 3 hashing, 4 signing. */
    int SignData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long* sigLen);
    /* 0 when sig is a valid signature of data by the key of the DER certificate cert; 1 no
     * context; 2 creating, 3 hashing, 4 importing the key, 5 the signature is invalid. */
    int CheckData(unsigned char* data, unsigned long len, unsigned char* sig, unsigned long sigLen,
                  unsigned char* cert, unsigned long certLen);

    /* A signed confirmation of content (a DER signedData with the content attached) into
     * out, *outLen being its size on entry and the DER's length on return. The signer's
     * certificate is the one kept with the signature key; without one it is fetched from
     * the store by ownDN and the key's serial (and verified), and kept with the key for the
     * next confirmations. 103 digest, 104 signature, the builder's and the store's codes;
     * 152 when out is too small (out and *outLen stay as they were). */
    int CreateMessage(char* ownDN, unsigned char* content, unsigned long len, unsigned char* out,
                      unsigned long* outLen);
    /* Checks a signed confirmation: the signer named by signer (a DN, or a host-like name
     * such as ivan.org.kz matching the CN of the signer's DN) must have signed the digest of
     * the content with the key of the certificate the store gives for it (the only
     * certificate fetched: the other signers' are not looked for). *info is the
     * loaded message, valid until the next CreateMessage or CheckMessage or the object's
     * end. 105 no such signer, 106 digest, 107 the content changed, 108 the signature does
     * not verify, 109 signer NULL; the loader's and the store's codes. */
    int CheckMessage(char* signer, unsigned char* msg, unsigned long len, CMS_SIGN_INFO** info);

    /* The certificate kept with the signature key (which non-zero) or the exchange key; out
     * NULL asks the size. 84, 158, 168, 109. */
    int GetCert(int which, unsigned char* out, unsigned int* len);
    /* Keeps cert (one complete DER element within len, else 109) with that key: 84, 158, 169. */
    int SetCert(int which, unsigned char* cert, unsigned int len);
    /* The CA certificate kept with the signature key; out NULL asks the size. 84, 158, 168. */
    int GetCertCA(unsigned char* out, unsigned int* len);

    /* Load the global verifier's CA and CRL while it has none in force: 0 at once when it
     * has. SetCA() takes the CA kept with the signature key; SetCRL(url) fetches the CRL
     * through the session's store. Both SetCRL forms have the CRL's issuer and signature
     * checked against the CA in force (without one, or with one that has expired, the CRL
     * is refused, 285; see crt_verify.h). A CRL is in force for SetCRL only when it is
     * the CA's complete CRL, checked under the CA in force, unexpired (CheckCRLUnderCA): one
     * loaded unchecked (SetVerify with verify 0), one scoped to a distribution point or to end
     * entities, or one checked under an expired CA is replaced by the session's.
     * A CRL that may not enter force (a delta CRL, one scoped to CA certificates or some
     * reasons, one with a critical extension the verifier does not process: 287, 288, see
     * crt_verify.h) is refused and leaves the verifier as it was. Empty arguments 109; else the callee's code. */
    int SetCA();
    int SetCA(unsigned char* der, long len);
    int SetCRL(char* url);
    int SetCRL(unsigned char* der, long len);

    unsigned int exchPubLen;
    unsigned char exchPub[TAUTH_PUBLIC_BLOB];
    unsigned int sigPubLen;
    unsigned char sigPub[TAUTH_PUBLIC_BLOB];
    TCMS_SIGNED* cmsSigned;
    KCSP_HANDLE hProv;        /* main context */
    KCSP_HANDLE hVerifyProv;  /* context without container, acquired on demand */
    KCSP_HANDLE hExchKey;     /* user key 1 */
    KCSP_HANDLE hSigKey;      /* user key 2 */
    KCSP_HANDLE hOwnSessKey;  /* sent to the server; keys the MAC of replies */
    KCSP_HANDLE hPeerSessKey; /* the server's; keys the MAC of commands */
    KCSP_HANDLE hRecvMac;     /* running MAC over the checked replies */
    KCSP_HANDLE hSendMac;     /* running MAC over the sent commands */

private:
    /* The server's key from its certificate: the one ExpSessKey kept when reuse is set and
     * it was kept for peerDN and peerSerial, else fetched (and kept). */
    int peerKey(char* peerDN, char* peerSerial, KCSP_HANDLE* pub, bool reuse);
    int signerAttributes(char* ownDN, unsigned char* digest, unsigned long digestLen, unsigned char** attrs,
                         long* attrsLen);
    int verifyContext(KCSP_HANDLE* out);
    KCSP_HANDLE digestContext();
    KCSP_HANDLE userKey(int which) const;
    /* The session's certificate store: the one of cmsSigned. */
    TCRTSIMPLE* store();

    /* The server's certificate of the current login (see ExpSessKey). */
    std::unique_ptr<zelto::auth::PeerCertificate> peerCert;
};

#endif /* __cplusplus */

#endif
