/* The TLS layer of the socket: OpenSSL loaded at run time and bound function by function,
 * TLS contexts from files or from DER blocks, the connection information record and small
 * helpers. The handshakes are TSOCK::ssl_connect / ssl_accept / ssl_free (tsock.h) and
 * tsock_ssl_connect_host below. A handshake on a socket whose read-ahead queue holds bytes
 * (what came in clear behind a StartTLS success or a proxy's reply) is refused (48 or 49,
 * nothing sent, the socket left connected): no byte read before the handshake is ever
 * handed out as one of the session's.
 *
 * Codes: 8 the peer closed without a TLS close, 40 cipher list refused, 41 no context,
 * 43 CA certificates missing or not loadable, 44 own certificate, 45 private key,
 * 47 the peer closed the TLS session, 48 client handshake failed, 49 server handshake
 * failed, 50 no context or no connection object, 51 the descriptor was refused, 52 TLS I/O
 * error, 53 the TLS library cannot be loaded or bound, 54 key and certificate do not match. */
#ifndef ZELTO_TLS_LAYER_H
#define ZELTO_TLS_LAYER_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Information on a TLS connection; every pointer owns its bytes. A field stays NULL or 0
 * when the side has no certificate. */
typedef struct SSL_CONNECT_INFO {
    char protocol[16]; /* "SSL/2.0" ... "TLS/1.3" or "Latest" */
    char* cipher;
    char* peerSubject; /* "C=KZ;O=Org;CN=Name" */
    unsigned char* peerSerial; /* content octets of the serial's DER INTEGER */
    long peerSerialLen;
    unsigned char* peerCert; /* DER */
    long peerCertLen;
    char* ownSubject;
    unsigned char* ownSerial;
    long ownSerialLen;
    unsigned char* ownCert;
    long ownCertLen;
} SSL_CONNECT_INFO;

/* Handle of the loaded library; NULL while not loaded. Published after every function
 * pointer is bound, so a non-NULL handle means a complete binding. */
extern void* InstanceSSL;

/* The bound OpenSSL functions (OpenSSL objects as void*). */
extern int (*p_SSL_library_init)(void);
extern void (*p_SSL_load_error_strings)(void);
extern const void* (*p_TLSv1_server_method)(void);
extern const void* (*p_TLSv1_client_method)(void);
extern const void* (*p_TLSv1_1_server_method)(void);
extern const void* (*p_TLSv1_1_client_method)(void);
extern const void* (*p_TLS_server_method)(void);
extern const void* (*p_TLS_client_method)(void);
extern const void* (*p_SSLv23_server_method)(void);
extern const void* (*p_SSLv23_client_method)(void);
extern void* (*p_SSL_CTX_new)(const void* method);
extern void (*p_SSL_CTX_free)(void* ctx);
extern int (*p_SSL_CTX_set_cipher_list)(void* ctx, const char* list);
extern int (*p_SSL_CTX_load_verify_locations)(void* ctx, const char* file, const char* dir);
extern int (*p_SSL_CTX_use_certificate_ASN1)(void* ctx, int len, const unsigned char* der);
extern int (*p_SSL_CTX_use_certificate_file)(void* ctx, const char* file, int type);
extern int (*p_SSL_CTX_use_PrivateKey_ASN1)(int type, void* ctx, const unsigned char* der, long len);
extern int (*p_SSL_CTX_use_PrivateKey_file)(void* ctx, const char* file, int type);
extern int (*p_SSL_CTX_check_private_key)(const void* ctx);
extern long (*p_SSL_CTX_ctrl)(void* ctx, int cmd, long larg, void* parg);
extern void (*p_SSL_CTX_set_verify)(void* ctx, int mode, int (*callback)(int, void*));
extern void (*p_SSL_CTX_set_verify_depth)(void* ctx, int depth);
extern int (*p_SSL_CTX_set_session_id_context)(void* ctx, const unsigned char* id, unsigned int len);
extern void* (*p_SSL_new)(void* ctx);
extern void (*p_SSL_free)(void* ssl);
extern int (*p_SSL_connect)(void* ssl);
extern int (*p_SSL_accept)(void* ssl);
extern int (*p_SSL_pending)(const void* ssl);
extern int (*p_SSL_version)(const void* ssl);
extern int (*p_SSL_set_fd)(void* ssl, int fd);
extern int (*p_SSL_read)(void* ssl, void* buf, int num);
extern int (*p_SSL_peek)(void* ssl, void* buf, int num);
extern int (*p_SSL_write)(void* ssl, const void* buf, int num);
extern int (*p_SSL_shutdown)(void* ssl);
extern int (*p_SSL_get_error)(const void* ssl, int ret);
extern void* (*p_SSL_get_certificate)(const void* ssl);
extern void* (*p_SSL_get_peer_certificate)(const void* ssl); /* a new reference */
extern const void* (*p_SSL_get_current_cipher)(const void* ssl);
extern const char* (*p_SSL_CIPHER_get_name)(const void* cipher);
extern char* (*p_ERR_error_string)(unsigned long e, char* buf);
extern unsigned long (*p_ERR_get_error)(void);
extern void* (*p_X509_get_issuer_name)(const void* x509);
extern void* (*p_X509_get_subject_name)(const void* x509);
extern void (*p_X509_free)(void* x509);
extern char* (*p_X509_NAME_oneline)(const void* name, char* buf, int size);
extern int (*p_i2d_X509)(const void* x509, unsigned char** out);
extern void* (*p_X509_get_serialNumber)(void* x509);
extern int (*p_i2c_ASN1_INTEGER)(void* integer, unsigned char** out);
extern void* (*p_SSL_CTX_get_cert_store)(const void* ctx);
extern void* (*p_X509_STORE_add_lookup)(void* store, void* method);
extern int (*p_X509_LOOKUP_ctrl)(void* lookup, int cmd, const char* arg, long argl, char** ret);
extern void* (*p_X509_LOOKUP_hash_dir)(void);
extern void* (*p_X509_LOOKUP_file)(void);
extern void (*p_OPENSSL_add_all_algorithms_noconf)(void);
/* Optional functions for peer checks and for reading integers (NULL when the library lacks
 * them): the platform trust store, the host name and IP checks, SNI, integer accessors. */
extern int (*p_SSL_CTX_set_default_verify_paths)(void* ctx);
extern int (*p_SSL_set1_host)(void* ssl, const char* host);
extern void* (*p_SSL_get0_param)(void* ssl);
extern int (*p_X509_VERIFY_PARAM_set1_ip_asc)(void* param, const char* ip);
extern long (*p_SSL_ctrl)(void* ssl, int cmd, long larg, void* parg);
extern int (*p_ASN1_STRING_length)(const void* s);
extern const unsigned char* (*p_ASN1_STRING_get0_data)(const void* s);
extern int (*p_ASN1_STRING_type)(const void* s);
/* Optional: empties the error queue before a handshake. */
extern void (*p_ERR_clear_error)(void);

/* Binds the library once per process ("libssl.so", then the versioned names of the
 * runtime packages): 0 bound (also when it already was), 1 the library cannot be opened,
 * 2 a required function is missing (a later call tries again). */
int ssl_load_lib(void);

/* A context from files: protocol 3 TLS 1.0, 4 TLS 1.1, any other the version-flexible
 * method. keyFile, certFile and caFile count only when they name an existing file, caDir
 * when not empty; a server needs all four. caDir is read in caFile's format (PEM without a
 * caFile). verify nonzero makes the handshake check the peer's chain against the CA
 * certificates with at most depth intermediates. *ctx receives the context; 0 or a code.
 * A file that counts but is not a regular file (a FIFO nobody writes, a device) is refused
 * at once as an unusable file of its kind (CA 43, certificate 44, key 45), never read. */
int Tsock_SSL_CTX_create(void** ctx, bool server, char* keyFile, char* certFile, char* caFile, char* caDir,
                         int verify, int depth);
int Tsock_SSL_CTX_create_ex(void** ctx, bool server, int protocol, char* keyFile, char* certFile, char* caFile,
                            char* caDir, int verify, int depth);
int Tsock_SSL_CTX_create_ex1(void** ctx, bool server, int protocol, char* keyFile, char* certFile, char* caFile,
                             char* caDir, int verify, int depth);
/* A context from a DER certificate and a DER private key of OpenSSL key type keyType.
 * Protocol: 4 TLS 1.1, 5 version-flexible; the server side also 3 TLS 1.0; any other value
 * (0 included) TLS 1.0, which OpenSSL 3 refuses at its default security level, so such a
 * handshake fails there. These contexts accept every peer certificate (the handshake never
 * depends on the peer's chain): the caller must check the peer's certificate itself, from
 * SSL_CONNECT_INFO.peerCert. */
int Tsock_SSL_CTX_create_mem(void** ctx, bool server, int keyType, unsigned char* key, int keyLen,
                             unsigned char* cert, int certLen);
int Tsock_SSL_CTX_create_mem_ex(void** ctx, bool server, int protocol, int keyType, unsigned char* key, int keyLen,
                                unsigned char* cert, int certLen);
/* Frees a context; NULL is ignored. */
void Tsock_SSL_CTX_free(void* ctx);
/* The verification callback of memory contexts: accepts every certificate. */
int ssl_verify_callback(int ok, void* store);
/* Loads trust anchors from caFile and the hashed directory caDir: 1 done, 0 failed or
 * nothing given (a caFile that is not a regular file fails without being read). */
int x_SSL_CTX_load_verify_locations(void* ctx, const char* caFile, const char* caDir);
/* Adds the platform's trust store to a context: 1 done, 0 not available or failed. */
int Tsock_SSL_CTX_use_default_paths(void* ctx);

/* Maps the result ret of a TLS read, peek or write: 0 done or retry, 8 the peer closed the
 * connection without a TLS close, 47 the peer closed the TLS session, 52 an I/O error
 * (*err and text, 320 bytes, tell which). */
int ssl_check_error(void* ssl, int ret, unsigned long* err, char* text);
/* Replaces *info by a new record for the connection ssl. */
void get_ssl_connect_info(void* ssl, SSL_CONNECT_INFO** info);
/* Frees a record with everything it points to; NULL is ignored. */
void free_ssl_connect_info(SSL_CONNECT_INFO* info);
/* One side's certificate data (peer nonzero: the peer's); every output is optional: 0 done,
 * 1 the side has no certificate. serial and cert receive malloc'ed buffers. */
int ssl_get_side_info(int peer, void* ssl, char* subject, int subjectMax, unsigned char** serial, long* serialLen,
                      unsigned char** cert, long* certLen);
/* Content octets of the DER INTEGER of an OpenSSL integer object; written at *pp (which
 * advances) when pp is not NULL; returns their count, 0 for NULL. */
int i2c_ASN1_INT(void* integer, unsigned char** pp);
/* Decodes the \xHH escapes of an OpenSSL one-line name and converts it from UTF-8 to the
 * local code page into out (strlen(in) + 1 bytes). Returns out. */
const char* convertHexStr(char* in, char* out);
/* The value of a hexadecimal digit, 32 for any other character. */
char sym2char(char c);
/* Writes "SSL_ERROR_SYSCALL: <text of errno>" into text (320 bytes); returns errno. */
int ssl_get_errno(char* text);
/* True for an existing path that is not a directory. */
bool file_exist(char* path);
/* 2 (DER) when the file is one whole DER element, else 1 (PEM). */
int ssl_filetype(char* path);

#ifdef __cplusplus
}

class TSOCK;
/* TSOCK::ssl_connect with a check of the peer's name: host (a DNS name, or an IPv4 or IPv6
 * literal) is what the caller connected to. A name is sent as SNI and matched against the
 * certificate's names; an IP literal gets the IP check and no SNI. The check decides the
 * handshake when ctx verifies the peer (verify nonzero); the host travels only as this
 * argument (TSOCK has no field for it). NULL or empty host: as ssl_connect. A library
 * without the check functions fails the handshake (48) rather than skip the check. */
int tsock_ssl_connect_host(TSOCK* sock, void* ctx, const char* host);
#endif

#endif
