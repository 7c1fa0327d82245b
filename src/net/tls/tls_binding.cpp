// Run-time binding of OpenSSL: the library is opened on first use and its functions are
// looked up one by one into the p_ pointers; the handle is published only after every
// pointer is bound, so a thread that sees InstanceSSL set sees a complete binding.
#include <dlfcn.h>
#include <syslog.h>

#include <memory>
#include <string>

#include "net/tls/tls_loader.h"
#include "tls_layer.h"
#include "tsock.h"

extern "C" {
// Handle of the opened library, null until every required pointer is bound. It is read only
// through loaded() with acquire and written only through publish() with release. UnloadForTest
// sets it back to null under the lock.
void* InstanceSSL = nullptr;

// bind_all fills these pointers from kBindings. Entries with code 0 are optional and may stay null
// even after a successful load, so callers test them before calling, as ssl_load_lib does for its
// three start-up calls.
int (*p_SSL_library_init)(void) = nullptr;
void (*p_SSL_load_error_strings)(void) = nullptr;
const void* (*p_TLSv1_server_method)(void) = nullptr;
const void* (*p_TLSv1_client_method)(void) = nullptr;
const void* (*p_TLSv1_1_server_method)(void) = nullptr;
const void* (*p_TLSv1_1_client_method)(void) = nullptr;
const void* (*p_TLS_server_method)(void) = nullptr;
const void* (*p_TLS_client_method)(void) = nullptr;
const void* (*p_SSLv23_server_method)(void) = nullptr;
const void* (*p_SSLv23_client_method)(void) = nullptr;
void* (*p_SSL_CTX_new)(const void*) = nullptr;
void (*p_SSL_CTX_free)(void*) = nullptr;
int (*p_SSL_CTX_set_cipher_list)(void*, const char*) = nullptr;
int (*p_SSL_CTX_load_verify_locations)(void*, const char*, const char*) = nullptr;
int (*p_SSL_CTX_use_certificate_ASN1)(void*, int, const unsigned char*) = nullptr;
int (*p_SSL_CTX_use_certificate_file)(void*, const char*, int) = nullptr;
int (*p_SSL_CTX_use_PrivateKey_ASN1)(int, void*, const unsigned char*, long) = nullptr;
int (*p_SSL_CTX_use_PrivateKey_file)(void*, const char*, int) = nullptr;
int (*p_SSL_CTX_check_private_key)(const void*) = nullptr;
long (*p_SSL_CTX_ctrl)(void*, int, long, void*) = nullptr;
void (*p_SSL_CTX_set_verify)(void*, int, int (*)(int, void*)) = nullptr;
void (*p_SSL_CTX_set_verify_depth)(void*, int) = nullptr;
int (*p_SSL_CTX_set_session_id_context)(void*, const unsigned char*, unsigned int) = nullptr;
void* (*p_SSL_new)(void*) = nullptr;
void (*p_SSL_free)(void*) = nullptr;
int (*p_SSL_connect)(void*) = nullptr;
int (*p_SSL_accept)(void*) = nullptr;
int (*p_SSL_pending)(const void*) = nullptr;
int (*p_SSL_version)(const void*) = nullptr;
int (*p_SSL_set_fd)(void*, int) = nullptr;
int (*p_SSL_read)(void*, void*, int) = nullptr;
int (*p_SSL_peek)(void*, void*, int) = nullptr;
int (*p_SSL_write)(void*, const void*, int) = nullptr;
int (*p_SSL_shutdown)(void*) = nullptr;
int (*p_SSL_get_error)(const void*, int) = nullptr;
void* (*p_SSL_get_certificate)(const void*) = nullptr;
void* (*p_SSL_get_peer_certificate)(const void*) = nullptr;
const void* (*p_SSL_get_current_cipher)(const void*) = nullptr;
const char* (*p_SSL_CIPHER_get_name)(const void*) = nullptr;
char* (*p_ERR_error_string)(unsigned long, char*) = nullptr;
unsigned long (*p_ERR_get_error)(void) = nullptr;
void* (*p_X509_get_issuer_name)(const void*) = nullptr;
void* (*p_X509_get_subject_name)(const void*) = nullptr;
void (*p_X509_free)(void*) = nullptr;
char* (*p_X509_NAME_oneline)(const void*, char*, int) = nullptr;
int (*p_i2d_X509)(const void*, unsigned char**) = nullptr;
void* (*p_X509_get_serialNumber)(void*) = nullptr;
int (*p_i2c_ASN1_INTEGER)(void*, unsigned char**) = nullptr;
void* (*p_SSL_CTX_get_cert_store)(const void*) = nullptr;
void* (*p_X509_STORE_add_lookup)(void*, void*) = nullptr;
int (*p_X509_LOOKUP_ctrl)(void*, int, const char*, long, char**) = nullptr;
void* (*p_X509_LOOKUP_hash_dir)(void) = nullptr;
void* (*p_X509_LOOKUP_file)(void) = nullptr;
void (*p_OPENSSL_add_all_algorithms_noconf)(void) = nullptr;
int (*p_SSL_CTX_set_default_verify_paths)(void*) = nullptr;
int (*p_SSL_set1_host)(void*, const char*) = nullptr;
void* (*p_SSL_get0_param)(void*) = nullptr;
int (*p_X509_VERIFY_PARAM_set1_ip_asc)(void*, const char*) = nullptr;
long (*p_SSL_ctrl)(void*, int, long, void*) = nullptr;
int (*p_ASN1_STRING_length)(const void*) = nullptr;
const unsigned char* (*p_ASN1_STRING_get0_data)(const void*) = nullptr;
int (*p_ASN1_STRING_type)(const void*) = nullptr;
void (*p_ERR_clear_error)(void) = nullptr;
}

namespace zelto::tls {
namespace {

// Opens libraries, looks up symbols and closes handles for this file. SetLoader replaces it, and a
// null argument brings back the system loader.
const Loader* g_loader = zelto::kcsp::SystemLoader();

// The name the layer asks for, then the versioned names that runtime packages ship without
// the development link (Debian's libssl3 has only "libssl.so.3").
const char* const kLibraryNames[] = {"libssl.so", "libssl.so.3", "libssl.so.1.1"};

// Turns the address of a typed function pointer into void**, so one table can hold pointers of
// every signature. bind_all then writes each looked-up symbol through it.
template <typename T>
void** slot(T& fn) {
    return reinterpret_cast<void**>(&fn);
}

// One lookup: the function (or its replacement in newer libraries) into its pointer; code 0
// marks an optional function.
struct Binding {
    // Symbol tried first.
    const char* name;
    // Second symbol tried only when name is absent; for example, TLS_client_method falls back to
    // TLSv1_2_client_method.
    const char* fallback;
    // Where the found function is stored; it points at one of the p_ globals.
    void** pointer;
    // Nonzero marks a required function, and this value is what bind_all returns when neither name
    // is found.
    int code;
};

// Table order matters. bind_all stops at the first missing required entry, so the code it reports
// belongs to the earliest such entry. Every pointer before that entry has already been written,
// which is why ssl_load_lib clears the table after a failure.
const Binding kBindings[] = {
    {"SSL_library_init", nullptr, slot(p_SSL_library_init), 0},
    {"SSL_load_error_strings", nullptr, slot(p_SSL_load_error_strings), 0},
    {"TLSv1_server_method", nullptr, slot(p_TLSv1_server_method), 16},
    {"TLSv1_client_method", nullptr, slot(p_TLSv1_client_method), 17},
    {"TLSv1_1_server_method", nullptr, slot(p_TLSv1_1_server_method), 161},
    {"TLSv1_1_client_method", nullptr, slot(p_TLSv1_1_client_method), 171},
    {"TLS_server_method", "TLSv1_2_server_method", slot(p_TLS_server_method), 162},
    {"TLS_client_method", "TLSv1_2_client_method", slot(p_TLS_client_method), 172},
    {"SSLv23_server_method", nullptr, slot(p_SSLv23_server_method), 0},
    {"SSLv23_client_method", nullptr, slot(p_SSLv23_client_method), 0},
    {"SSL_CTX_new", nullptr, slot(p_SSL_CTX_new), 20},
    {"SSL_CTX_free", nullptr, slot(p_SSL_CTX_free), 21},
    {"SSL_CTX_set_cipher_list", nullptr, slot(p_SSL_CTX_set_cipher_list), 22},
    {"SSL_CTX_load_verify_locations", nullptr, slot(p_SSL_CTX_load_verify_locations), 23},
    {"SSL_CTX_use_certificate_ASN1", nullptr, slot(p_SSL_CTX_use_certificate_ASN1), 24},
    {"SSL_CTX_use_certificate_file", nullptr, slot(p_SSL_CTX_use_certificate_file), 25},
    {"SSL_CTX_use_PrivateKey_ASN1", nullptr, slot(p_SSL_CTX_use_PrivateKey_ASN1), 26},
    {"SSL_CTX_use_PrivateKey_file", nullptr, slot(p_SSL_CTX_use_PrivateKey_file), 27},
    {"SSL_CTX_check_private_key", nullptr, slot(p_SSL_CTX_check_private_key), 28},
    {"SSL_CTX_ctrl", nullptr, slot(p_SSL_CTX_ctrl), 29},
    {"SSL_CTX_set_verify", nullptr, slot(p_SSL_CTX_set_verify), 30},
    {"SSL_CTX_set_verify_depth", nullptr, slot(p_SSL_CTX_set_verify_depth), 31},
    {"SSL_CTX_set_session_id_context", nullptr, slot(p_SSL_CTX_set_session_id_context), 32},
    {"SSL_new", nullptr, slot(p_SSL_new), 33},
    {"SSL_free", nullptr, slot(p_SSL_free), 34},
    {"SSL_connect", nullptr, slot(p_SSL_connect), 35},
    {"SSL_accept", nullptr, slot(p_SSL_accept), 36},
    {"SSL_pending", nullptr, slot(p_SSL_pending), 37},
    {"SSL_version", nullptr, slot(p_SSL_version), 38},
    {"SSL_set_fd", nullptr, slot(p_SSL_set_fd), 39},
    {"SSL_read", nullptr, slot(p_SSL_read), 40},
    {"SSL_peek", nullptr, slot(p_SSL_peek), 91},
    {"SSL_write", nullptr, slot(p_SSL_write), 41},
    {"SSL_shutdown", nullptr, slot(p_SSL_shutdown), 42},
    {"SSL_get_error", nullptr, slot(p_SSL_get_error), 43},
    {"SSL_get_certificate", nullptr, slot(p_SSL_get_certificate), 44},
    {"SSL_get_peer_certificate", "SSL_get1_peer_certificate", slot(p_SSL_get_peer_certificate), 45},
    {"SSL_get_current_cipher", nullptr, slot(p_SSL_get_current_cipher), 46},
    {"SSL_CIPHER_get_name", nullptr, slot(p_SSL_CIPHER_get_name), 47},
    {"ERR_error_string", nullptr, slot(p_ERR_error_string), 48},
    {"ERR_get_error", nullptr, slot(p_ERR_get_error), 49},
    {"X509_get_issuer_name", nullptr, slot(p_X509_get_issuer_name), 50},
    {"X509_get_subject_name", nullptr, slot(p_X509_get_subject_name), 51},
    {"X509_free", nullptr, slot(p_X509_free), 52},
    {"X509_NAME_oneline", nullptr, slot(p_X509_NAME_oneline), 53},
    {"i2d_X509", nullptr, slot(p_i2d_X509), 54},
    {"X509_get_serialNumber", nullptr, slot(p_X509_get_serialNumber), 55},
    {"i2c_ASN1_INTEGER", nullptr, slot(p_i2c_ASN1_INTEGER), 0},
    {"SSL_CTX_get_cert_store", nullptr, slot(p_SSL_CTX_get_cert_store), 57},
    {"X509_STORE_add_lookup", nullptr, slot(p_X509_STORE_add_lookup), 63},
    {"X509_LOOKUP_ctrl", nullptr, slot(p_X509_LOOKUP_ctrl), 64},
    {"X509_LOOKUP_hash_dir", nullptr, slot(p_X509_LOOKUP_hash_dir), 65},
    {"X509_LOOKUP_file", nullptr, slot(p_X509_LOOKUP_file), 66},
    {"OPENSSL_add_all_algorithms_noconf", nullptr, slot(p_OPENSSL_add_all_algorithms_noconf), 0},
    // Peer checks (trust store, host name, IP address, SNI) and integer accessors.
    {"SSL_CTX_set_default_verify_paths", nullptr, slot(p_SSL_CTX_set_default_verify_paths), 0},
    {"SSL_set1_host", nullptr, slot(p_SSL_set1_host), 0},
    {"SSL_get0_param", nullptr, slot(p_SSL_get0_param), 0},
    {"X509_VERIFY_PARAM_set1_ip_asc", nullptr, slot(p_X509_VERIFY_PARAM_set1_ip_asc), 0},
    {"SSL_ctrl", nullptr, slot(p_SSL_ctrl), 0},
    {"ASN1_STRING_length", nullptr, slot(p_ASN1_STRING_length), 0},
    {"ASN1_STRING_get0_data", nullptr, slot(p_ASN1_STRING_get0_data), 0},
    {"ASN1_STRING_type", nullptr, slot(p_ASN1_STRING_type), 0},
    {"ERR_clear_error", nullptr, slot(p_ERR_clear_error), 0},
};

// Nulls every pointer in the table, optional ones included, so no p_ global keeps an address
// inside a library that is about to be closed or was never published.
void clear_bindings() {
    for (const auto& b : kBindings) *b.pointer = nullptr;
}

struct CloseLibrary {
    // Closes through whatever g_loader is at the moment the handle is destroyed. An unreleased
    // handle from open_library is therefore closed automatically on every early return of
    // ssl_load_lib.
    void operator()(void* h) const { g_loader->close(h); }
};
using LibraryHandle = std::unique_ptr<void, CloseLibrary>;

// tsock_lock serialises binding: two threads binding at once would write the pointers
// together.
class BindLock {
public:
    // Holds tsock_lock for the object's whole scope. leave() runs on every return path, including
    // the failure returns of ssl_load_lib.
    BindLock() { tsock_lock.enter(); }
    ~BindLock() { tsock_lock.leave(); }
    BindLock(const BindLock&) = delete;
    BindLock& operator=(const BindLock&) = delete;
};

// The acquire load pairs with the release store in publish(). A thread that reads a non-null
// handle also sees every pointer write and start-up call made before that store.
void* loaded() { return __atomic_load_n(&InstanceSSL, __ATOMIC_ACQUIRE); }
void publish(void* h) { __atomic_store_n(&InstanceSSL, h, __ATOMIC_RELEASE); }

// The first of the library names that opens; the text of the first failure otherwise.
LibraryHandle open_library(std::string& error) {
    // Names are tried in kLibraryNames order, and the first one that opens wins. For example, if
    // "libssl.so" fails and "libssl.so.3" opens, the second handle is returned and the first
    // failure's text is left unused.
    for (const char* name : kLibraryNames) {
        LibraryHandle h(g_loader->open(name, RTLD_LAZY));
        if (h) return h;
        // Only the first failure is recorded, so later attempts cannot overwrite the reason the
        // preferred name failed.
        if (error.empty()) {
            const char* e = dlerror();
            error = e ? e : "cannot open";
        }
    }
    // No name opened. error holds the text of the first attempt, or "cannot open" when dlerror
    // gave nothing.
    return nullptr;
}

// Binds every function; answers the code of the first required one that is missing.
int bind_all(void* handle) {
    for (const auto& b : kBindings) {
        // The primary symbol is looked up first. The fallback is consulted only when the primary
        // is absent, and optional entries simply store null when both are absent.
        void* fn = g_loader->symbol(handle, b.name);
        if (!fn && b.fallback) fn = g_loader->symbol(handle, b.fallback);
        // Returns before storing anything for this entry. Earlier entries keep their freshly bound
        // values until the caller clears them.
        if (!fn && b.code) return b.code;
        *b.pointer = fn;
    }
    return 0;
}

}  // namespace

// Affects only later loads and closes. It does not re-bind a library that is already published.
void SetLoader(const Loader* loader) { g_loader = loader ? loader : zelto::kcsp::SystemLoader(); }

void UnloadForTest() {
    // Unpublishes first, then clears the pointers, then closes. Anyone checking loaded() stops
    // seeing a handle before the pointers it guards become null.
    BindLock lock;
    void* h = loaded();
    publish(nullptr);
    clear_bindings();
    if (h) g_loader->close(h);
}

}  // namespace zelto::tls

// Returns 0 when the library is bound, whether now or by an earlier call, 1 when no library name
// opens, and 2 when a required function is missing. Nothing is published on either failure, so a
// later call tries again.
extern "C" int ssl_load_lib(void) {
    using namespace zelto::tls;
    // Lock-free fast path for the common case of an already bound library. The check is repeated
    // under the lock below.
    if (loaded()) return 0;
    BindLock lock;
    if (loaded()) return 0;  // bound by another thread while this one waited

    std::string error;
    LibraryHandle handle = open_library(error);
    if (!handle) {
        // The message always names the first library name and carries the first failure's text,
        // even though several names were tried.
        log_line(LOG_ERR, "load_lib(%s): %s", kLibraryNames[0], error.c_str());
        return 1;
    }
    const int missing = bind_all(handle.get());
    if (missing) {
        // Whatever dlerror last recorded, likely from the failed lookup, or empty when nothing was
        // recorded. The numeric code identifies the missing function through kBindings.
        const char* e = dlerror();
        log_line(LOG_ERR, "Unable to load %s lib. error is %d - %s", kLibraryNames[0], missing, e ? e : "");
        clear_bindings();  // no pointer may outlive the closed library
        // handle leaves scope here and its deleter closes the library after the pointers were
        // cleared.
        return 2;
    }
    // The start-up calls are optional and are skipped when the library lacks them. They run before
    // publish, so no thread can use the binding before the library is initialised.
    if (p_SSL_library_init) p_SSL_library_init();
    if (p_SSL_load_error_strings) p_SSL_load_error_strings();
    if (p_OPENSSL_add_all_algorithms_noconf) p_OPENSSL_add_all_algorithms_noconf();
    // release() hands ownership to InstanceSSL, so the deleter no longer closes the library.
    // Publishing comes last, after every pointer is set.
    publish(handle.release());
    return 0;
}
