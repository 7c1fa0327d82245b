// The bound functions of the SASL library. The pointers carry the names of the library's
// functions; a process may also load the real library through libldap, so they stay out of
// the dynamic symbol table (hidden) and never stand in for the library's own symbols.
#pragma once

#include "tsasl.h"

#define ZELTO_SASL_HIDDEN __attribute__((visibility("hidden")))

// Result codes and ids of the Cyrus SASL interface used here.
namespace zelto::sasl {
constexpr int kOk = 0;
constexpr int kContinue = 1;
constexpr int kFail = -1;
constexpr int kNoMem = -2;
constexpr int kBadParam = -7;
constexpr int kNotInit = -12;
constexpr int kBadAuth = -13;

constexpr unsigned long kCbListEnd = 0;
constexpr unsigned long kCbGetOpt = 1;
constexpr unsigned long kCbLog = 2;
constexpr unsigned long kCbGetPath = 3;
constexpr unsigned long kCbUser = 0x4001;
constexpr unsigned long kCbAuthName = 0x4002;
constexpr unsigned long kCbPass = 0x4004;
constexpr unsigned long kCbCheckPass = 0x8005;
constexpr unsigned long kCbSetPass = 0x8006;
constexpr unsigned long kCbCanonUser = 0x8007;
constexpr unsigned long kCbFreeMem = 0x21;

constexpr unsigned kCuAuthId = 0x01;
constexpr int kPropAuthUser = 16;  // sasl_getprop: the authentication id
constexpr int kLogDebug = 5;

// sasl_secret_t: the length, then the bytes (a NUL follows them here).
struct Secret {
    unsigned long len;
    unsigned char data[1];
};

// The library's global callback tables: they must outlive every session, so they carry no
// session as context (see sasl_callbacks.cpp).
const TSASL_CALLBACK* initClientCallbacks();
const TSASL_CALLBACK* initServerCallbacks();

// Plugin folder answered when a session names none (the build's SASL plugin folder).
const char* defaultPluginPath();
}  // namespace zelto::sasl

using sasl_version_fn = void (*)(const char** implementation, int* version);
using sasl_dispose_fn = void (*)(sasl_conn** pconn);
using sasl_client_init_fn = int (*)(const TSASL_CALLBACK* callbacks);
using sasl_client_new_fn = int (*)(const char* service, const char* serverFqdn, const char* ipLocalPort,
                                   const char* ipRemotePort, const TSASL_CALLBACK* callbacks, unsigned flags,
                                   sasl_conn** pconn);
using sasl_client_start_fn = int (*)(sasl_conn* conn, const char* mechList, void** promptNeed,
                                     const char** out, unsigned* outLen, const char** mech);
using sasl_client_step_fn = int (*)(sasl_conn* conn, const char* in, unsigned inLen, void** promptNeed,
                                    const char** out, unsigned* outLen);
using sasl_server_init_fn = int (*)(const TSASL_CALLBACK* callbacks, const char* appName);
using sasl_server_new_fn = int (*)(const char* service, const char* serverFqdn, const char* userRealm,
                                   const char* ipLocalPort, const char* ipRemotePort,
                                   const TSASL_CALLBACK* callbacks, unsigned flags, sasl_conn** pconn);
using sasl_server_start_fn = int (*)(sasl_conn* conn, const char* mech, const char* in, unsigned inLen,
                                     const char** out, unsigned* outLen);
using sasl_server_step_fn = int (*)(sasl_conn* conn, const char* in, unsigned inLen, const char** out,
                                    unsigned* outLen);
using sasl_encode64_fn = int (*)(const char* in, unsigned inLen, char* out, unsigned outMax, unsigned* outLen);
using sasl_decode64_fn = int (*)(const char* in, unsigned inLen, char* out, unsigned outMax, unsigned* outLen);
// Public functions of the library that are bound when present: reading the authentication
// id of a connection and storing an auxiliary property of a server connection.
using sasl_getprop_fn = int (*)(sasl_conn* conn, int prop, const void** value);
using sasl_auxprop_getctx_fn = propctx* (*)(sasl_conn* conn);
using prop_set_fn = int (*)(propctx* ctx, const char* name, const char* value, int len);

extern ZELTO_SASL_HIDDEN sasl_version_fn sasl_version;
extern ZELTO_SASL_HIDDEN sasl_dispose_fn sasl_dispose;
extern ZELTO_SASL_HIDDEN sasl_client_init_fn sasl_client_init;
extern ZELTO_SASL_HIDDEN sasl_client_new_fn sasl_client_new;
extern ZELTO_SASL_HIDDEN sasl_client_start_fn sasl_client_start;
extern ZELTO_SASL_HIDDEN sasl_client_step_fn sasl_client_step;
extern ZELTO_SASL_HIDDEN sasl_server_init_fn sasl_server_init;
extern ZELTO_SASL_HIDDEN sasl_server_new_fn sasl_server_new;
extern ZELTO_SASL_HIDDEN sasl_server_start_fn sasl_server_start;
extern ZELTO_SASL_HIDDEN sasl_server_step_fn sasl_server_step;
extern ZELTO_SASL_HIDDEN sasl_encode64_fn sasl_encode64;
extern ZELTO_SASL_HIDDEN sasl_decode64_fn sasl_decode64;

namespace zelto::sasl {
extern ZELTO_SASL_HIDDEN sasl_getprop_fn getprop;
extern ZELTO_SASL_HIDDEN sasl_auxprop_getctx_fn auxpropContext;
extern ZELTO_SASL_HIDDEN prop_set_fn propSet;
extern ZELTO_SASL_HIDDEN void* auxpropAddPlugin;  // sasl_auxprop_add_plugin
}  // namespace zelto::sasl
