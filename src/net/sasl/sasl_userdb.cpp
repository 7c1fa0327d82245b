// The property plugin behind server sessions. The library looks a user up in its property
// plugins after each name canonicalisation and refuses users that no plugin knows. A session
// answers for its users itself: canon_user stores the password the caller's lookup function
// gives as "*userPassword", and check_pass checks passwords through the caller's function.
// This plugin only tells the library whether the session knows the user.
//
// This file sees the library's own headers; the bound function pointers, which carry the
// library's function names, are kept out of it.
#include "net/sasl/sasl_userdb.h"

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#include <cstring>
#include <mutex>

#include "tsasl.h"

namespace zelto::sasl {

const char kSessionUserDb[] = "zelto-session";

namespace {

// The session of a server connection: the context of its canon_user callback.
TSASL* sessionOf(sasl_server_params_t* sparams) {
    sasl_callback_ft proc = nullptr;
    void* context = nullptr;
    if (!sparams || !sparams->utils || !sparams->utils->getcallback) return nullptr;
    if (sparams->utils->getcallback(sparams->utils->conn, SASL_CB_CANON_USER, &proc, &context) != SASL_OK)
        return nullptr;
    if (reinterpret_cast<void (*)(void)>(proc) != reinterpret_cast<void (*)(void)>(&canon_user)) return nullptr;
    return static_cast<TSASL*>(context);
}

bool hasPassword(sasl_server_params_t* sparams) {
    const propval* vals = sparams->utils->prop_get ? sparams->utils->prop_get(sparams->propctx) : nullptr;
    for (; vals && vals->name; ++vals)
        if (std::strcmp(vals->name, "*userPassword") == 0 && vals->values && vals->values[0]) return true;
    return false;
}

int lookup(void*, sasl_server_params_t* sparams, unsigned flags, const char*, unsigned) {
    // Authorisation ids carry no properties here.
    if (flags & SASL_AUXPROP_AUTHZID) return SASL_OK;
    TSASL* s = sessionOf(sparams);
    if (!s) return SASL_NOUSER;
    // A password from the lookup function, or a check function that will judge the password.
    return (hasPassword(sparams) || s->checkPassFunc) ? SASL_OK : SASL_NOUSER;
}

sasl_auxprop_plug_t g_plugin = {0, 0, nullptr, nullptr, lookup, const_cast<char*>(kSessionUserDb), nullptr};

int pluginInit(const sasl_utils_t*, int maxVersion, int* outVersion, sasl_auxprop_plug_t** plug, const char*) {
    if (maxVersion < SASL_AUXPROP_PLUG_VERSION) return SASL_BADVERS;
    *outVersion = SASL_AUXPROP_PLUG_VERSION;
    *plug = &g_plugin;
    return SASL_OK;
}

}  // namespace

namespace {
std::once_flag g_once;
int g_result = -1;
}  // namespace

int registerSessionUserDb(void* addPlugin) {
    using AddFn = int (*)(const char*, sasl_auxprop_init_t*);
    std::call_once(g_once, [addPlugin] {
        if (addPlugin) g_result = reinterpret_cast<AddFn>(addPlugin)(kSessionUserDb, pluginInit);
    });
    return g_result;
}

bool sessionUserDbReady() { return g_result == SASL_OK; }

}  // namespace zelto::sasl
