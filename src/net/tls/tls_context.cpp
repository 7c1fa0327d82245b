// TLS contexts from files or from DER blocks in memory.
#include <memory>

#include "net/tls/tls_loader.h"
#include "tls_layer.h"
#include "tsock_codes.h"

namespace {

// OpenSSL control commands and values used as numbers, since the headers are not included.
constexpr int kCtrlOptions = 32;
constexpr long kOptionBit24 = 16777216;
constexpr int kCtrlMode = 33;
constexpr long kModeAcceptMovingWriteBuffer = 2;
constexpr int kCtrlReadAhead = 41;
constexpr int kVerifyPeer = 1;
constexpr int kLookupLoadFile = 1;
constexpr int kLookupAddDir = 2;
constexpr int kPem = 1;
// If the library accepts none of these suites, p_SSL_CTX_set_cipher_list fails and server creation
// from files stops with kCipherList.
const char kServerCiphers[] = "AES256-SHA:AES128-SHA:DES-CBC3-SHA";
// Set from characters with no terminator, so sizeof gives 5 and exactly five bytes become the
// session id context.
const unsigned char kSessionId[] = {'T', 'S', 'o', 'c', 'k'};

constexpr int kOk = TSOCK_OK;
constexpr int kCipherList = TSOCK_ERR_TLS_CIPHERS;
constexpr int kNoContext = TSOCK_ERR_TLS_NO_CONTEXT;
constexpr int kCa = TSOCK_ERR_TLS_CA;
constexpr int kCert = TSOCK_ERR_TLS_CERT;
constexpr int kKey = TSOCK_ERR_TLS_KEY;
constexpr int kNoLibrary = TSOCK_ERR_TLS_LOAD;
constexpr int kKeyMismatch = TSOCK_ERR_TLS_KEY_MISMATCH;

// The deleter lets every early return free the half-built context; release() is the only way a
// context leaves these functions.
struct FreeContext {
    void operator()(void* ctx) const { p_SSL_CTX_free(ctx); }
};
using Context = std::unique_ptr<void, FreeContext>;

// Protocol 3 gives the TLSv1 method, 4 the TLSv1.1 method, and any other value (0 from
// Tsock_SSL_CTX_create) the version-flexible TLS method.
const void* file_method(bool server, int protocol) {
    if (protocol == 3) return server ? p_TLSv1_server_method() : p_TLSv1_client_method();
    if (protocol == 4) return server ? p_TLSv1_1_server_method() : p_TLSv1_1_client_method();
    return server ? p_TLS_server_method() : p_TLS_client_method();
}

// The default differs from file_method: 4 gives TLSv1.1, 5 the flexible method, and any other
// value, 0 from Tsock_SSL_CTX_create_mem included, gives TLSv1 only.
const void* memory_method(bool server, int protocol) {
    if (protocol == 4) return server ? p_TLSv1_1_server_method() : p_TLSv1_1_client_method();
    if (protocol == 5) return server ? p_TLS_server_method() : p_TLS_client_method();
    return server ? p_TLSv1_server_method() : p_TLSv1_client_method();
}

// Every context gets the options call with bit 24, exactly as the layer always made it.
void set_common_options(void* ctx) { p_SSL_CTX_ctrl(ctx, kCtrlOptions, kOptionBit24, nullptr); }

// Applied to server contexts only, after their certificate and key have loaded.
void set_server_io(void* ctx) {
    p_SSL_CTX_ctrl(ctx, kCtrlReadAhead, 1, nullptr);
    p_SSL_CTX_ctrl(ctx, kCtrlMode, kModeAcceptMovingWriteBuffer, nullptr);
}

// Only regular files reach OpenSSL, which would wait for ever on a FIFO nobody writes:
// anything else is refused as an unusable file of its kind.
int use_files(void* ctx, char* keyFile, char* certFile) {
    // The certificate is loaded before the key, so the key check compares the pair just loaded;
    // each stage returns its own code at the first failure.
    if (!zelto::tls::regular_file(certFile) ||
        p_SSL_CTX_use_certificate_file(ctx, certFile, ssl_filetype(certFile)) != 1)
        return kCert;
    if (!zelto::tls::regular_file(keyFile) || p_SSL_CTX_use_PrivateKey_file(ctx, keyFile, ssl_filetype(keyFile)) != 1)
        return kKey;
    if (p_SSL_CTX_check_private_key(ctx) != 1) return kKeyMismatch;
    return kOk;
}

// Steps run in a fixed order: cipher list and session id (server only), common options, CA
// locations, then certificate and key. The first failing step's code is returned.
int fill_file_context(void* ctx, bool server, char* keyFile, char* certFile, char* caFile, char* caDir, bool key,
                      bool cert, bool ca_file, bool ca_dir) {
    if (server) {
        if (p_SSL_CTX_set_cipher_list(ctx, kServerCiphers) != 1) return kCipherList;
        p_SSL_CTX_set_session_id_context(ctx, kSessionId, sizeof kSessionId);
    }
    set_common_options(ctx);
    // A server always loads its CA locations. A client loads them only when it has a CA file or a
    // CA directory; with neither, nothing is loaded into its store here.
    if (server || ca_file || ca_dir) {
        if (x_SSL_CTX_load_verify_locations(ctx, ca_file ? caFile : nullptr, ca_dir ? caDir : nullptr) != 1) return kCa;
    }
    // A client with only a key or only a certificate goes without a client certificate.
    if (server || (key && cert)) return use_files(ctx, keyFile, certFile);
    return kOk;
}

}  // namespace

// Answers 1 or 0 as OpenSSL does. A CA file that is not a regular file fails before the store is
// touched. A directory that fails after the file has been added returns 0 with the file lookup
// left in place.
extern "C" int x_SSL_CTX_load_verify_locations(void* ctx, const char* caFile, const char* caDir) {
    if (!ctx || !InstanceSSL) return 0;
    // A null or empty string counts as absent.
    const bool file = caFile && *caFile, dir = caDir && *caDir;
    if (!file && !dir) return 0;
    if (file && !zelto::tls::regular_file(caFile)) return 0;
    void* store = p_SSL_CTX_get_cert_store(ctx);
    // The directory is read in the CA file's format (PEM when there is no CA file).
    const int type = file ? ssl_filetype(const_cast<char*>(caFile)) : kPem;
    if (file) {
        void* lookup = p_X509_STORE_add_lookup(store, p_X509_LOOKUP_file());
        if (!lookup || p_X509_LOOKUP_ctrl(lookup, kLookupLoadFile, caFile, type, nullptr) != 1) return 0;
    }
    if (dir) {
        void* lookup = p_X509_STORE_add_lookup(store, p_X509_LOOKUP_hash_dir());
        if (!lookup || p_X509_LOOKUP_ctrl(lookup, kLookupAddDir, caDir, type, nullptr) != 1) return 0;
    }
    return 1;
}

// Answers 0 when the library is not bound or lacks this entry point, else 1 only on OpenSSL's
// success.
extern "C" int Tsock_SSL_CTX_use_default_paths(void* ctx) {
    if (!ctx || !InstanceSSL || !p_SSL_CTX_set_default_verify_paths) return 0;
    return p_SSL_CTX_set_default_verify_paths(ctx) == 1;
}

// Ownership passes to the caller only on kOk: *ctx is written last and is left untouched on every
// failure, because the Context frees the half-built context at each early return. A context
// received here is released with Tsock_SSL_CTX_free.
extern "C" int Tsock_SSL_CTX_create_ex(void** ctx, bool server, int protocol, char* keyFile, char* certFile,
                                       char* caFile, char* caDir, int verify, int depth) {
    if (ssl_load_lib() != 0) return kNoLibrary;
    if (!ctx) return kNoContext;
    // file_exist accepts any path that stats and is not a directory. The stricter regular-file
    // test comes later, in use_files.
    const bool key = file_exist(keyFile), cert = file_exist(certFile), ca_file = file_exist(caFile);
    const bool ca_dir = caDir && *caDir;
    // The checks run in this order, so a server missing everything reports kCa first. A server
    // needs both a CA file and a CA directory.
    if (server) {
        if (!ca_file || !ca_dir) return kCa;
        if (!cert) return kCert;
        if (!key) return kKey;
    }
    Context c(p_SSL_CTX_new(file_method(server, protocol)));
    if (!c) return kNoContext;
    const int rc = fill_file_context(c.get(), server, keyFile, certFile, caFile, caDir, key, cert, ca_file, ca_dir);
    if (rc != kOk) return rc;
    if (server) set_server_io(c.get());
    // A zero verify leaves the context's default verification mode and depth unchanged.
    if (verify) {
        p_SSL_CTX_set_verify(c.get(), kVerifyPeer, nullptr);
        p_SSL_CTX_set_verify_depth(c.get(), depth);
    }
    *ctx = c.release();
    return kOk;
}

extern "C" int Tsock_SSL_CTX_create_ex1(void** ctx, bool server, int protocol, char* keyFile, char* certFile,
                                        char* caFile, char* caDir, int verify, int depth) {
    return Tsock_SSL_CTX_create_ex(ctx, server, protocol, keyFile, certFile, caFile, caDir, verify, depth);
}

// Protocol 0 selects the version-flexible method in file_method.
extern "C" int Tsock_SSL_CTX_create(void** ctx, bool server, char* keyFile, char* certFile, char* caFile, char* caDir,
                                    int verify, int depth) {
    return Tsock_SSL_CTX_create_ex(ctx, server, 0, keyFile, certFile, caFile, caDir, verify, depth);
}

// The certificate and key arrive as DER bytes. Unlike the file form, no cipher list is set and no
// CA store is loaded.
extern "C" int Tsock_SSL_CTX_create_mem_ex(void** ctx, bool server, int protocol, int keyType, unsigned char* key,
                                           int keyLen, unsigned char* cert, int certLen) {
    if (ssl_load_lib() != 0) return kNoLibrary;
    if (!ctx) return kNoContext;
    Context c(p_SSL_CTX_new(memory_method(server, protocol)));
    if (!c) return kNoContext;
    if (server) p_SSL_CTX_set_session_id_context(c.get(), kSessionId, sizeof kSessionId);
    set_common_options(c.get());
    // A null buffer or a length of zero or less fails with kCert before the library is asked.
    if (!cert || certLen <= 0 || p_SSL_CTX_use_certificate_ASN1(c.get(), certLen, cert) != 1) return kCert;
    if (!key || keyLen <= 0 || p_SSL_CTX_use_PrivateKey_ASN1(keyType, c.get(), key, keyLen) != 1) return kKey;
    if (p_SSL_CTX_check_private_key(c.get()) != 1) return kKeyMismatch;
    if (server) set_server_io(c.get());
    // The peer's certificate is requested and accepted whatever its chain: the caller checks
    // it from the connection information.
    p_SSL_CTX_set_verify(c.get(), kVerifyPeer, ssl_verify_callback);
    *ctx = c.release();
    return kOk;
}

// Protocol 0 maps to the TLSv1 method in memory_method.
extern "C" int Tsock_SSL_CTX_create_mem(void** ctx, bool server, int keyType, unsigned char* key, int keyLen,
                                        unsigned char* cert, int certLen) {
    return Tsock_SSL_CTX_create_mem_ex(ctx, server, 0, keyType, key, keyLen, cert, certLen);
}

// Nothing is done while the library is unbound.
extern "C" void Tsock_SSL_CTX_free(void* ctx) {
    if (ctx && InstanceSSL) p_SSL_CTX_free(ctx);
}
