// The callbacks a SASL session answers the library with, and their tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/sasl/sasl_binding.h"
#include "net/sasl/sasl_userdb.h"
#include "foundation/runtime/secure_wipe.h"

using namespace zelto::sasl;

namespace {

TSASL* sessionOf(void* ctx) { return static_cast<TSASL*>(ctx); }

// The answer to a password request without a session: an empty secret that nobody frees.
Secret g_emptySecret = {0, {0}};

// A new secret record { length, bytes, NUL } holding len bytes of text; nullptr when
// memory runs out.
Secret* newSecret(const char* text, size_t len) {
    auto* rec = static_cast<Secret*>(std::malloc(sizeof(Secret) + len));
    if (!rec) return nullptr;
    rec->len = len;
    if (len) std::memcpy(rec->data, text, len);
    rec->data[len] = 0;
    return rec;
}

void wipeSecret(Secret* rec) {
    zelto::secure_wipe(rec->data, rec->len);
    std::free(rec);
}

// Hands a new secret to the library and keeps it with the session, which wipes it at the
// end; -2 when memory runs out.
int handSecret(TSASL* s, const char* text, size_t len, sasl_secret** out) {
    Secret* rec = newSecret(text, len);
    if (!rec) return kNoMem;
    if (!s->keepSecret(reinterpret_cast<sasl_secret*>(rec))) {
        wipeSecret(rec);
        return kNoMem;
    }
    *out = reinterpret_cast<sasl_secret*>(rec);
    return kOk;
}

// Looks up a user's password through the session's lookup function into a 256-byte buffer;
// true when found. The caller wipes the buffer.
bool lookupPassword(TSASL* s, const char* user, char (&buf)[256]) {
    std::memset(buf, 0, sizeof buf);
    std::string name = user ? user : "";
    const int rc = s->getPassFunc(s->getPassCtx, name.data(), buf);
    buf[sizeof buf - 1] = 0;
    return rc == 0;
}

template <typename F>
int (*asProc(F* fn))(void) {
    // Through the generic function type, as the library's table rows hold every callback.
    return reinterpret_cast<int (*)(void)>(reinterpret_cast<void (*)(void)>(fn));
}

}  // namespace

int sasl_log(void* ctx, int level, const char* msg) {
    TSASL* s = sessionOf(ctx);
    if (!s || !s->logFunc) return kOk;
    std::string text = "SASL: [";
    text += msg ? msg : "";
    text += "]";
    s->logFunc(s->logCtx, level, text.data());
    return kOk;
}

// The plugin folder: the session's own, else the build's SASL plugin folder; never the
// current folder, from which anyone who can write there could plant a mechanism.
int getpath(void* ctx, const char** path) {
    TSASL* s = sessionOf(ctx);
    if (path) *path = (s && s->pluginPath) ? s->pluginPath : defaultPluginPath();
    return kOk;
}

int simple(void* ctx, int id, const char** result, unsigned int* len) {
    if (!result) return kBadParam;
    TSASL* s = sessionOf(ctx);
    const char* text = nullptr;
    if (static_cast<unsigned long>(id) == kCbUser)
        text = s ? s->user : "";
    else if (static_cast<unsigned long>(id) == kCbAuthName)
        text = s ? s->authName : "";
    else
        return kBadParam;
    if (!text) text = "";
    *result = text;
    if (len) *len = static_cast<unsigned int>(std::strlen(text));
    return kOk;
}

int getsecret(sasl_conn* conn, void* ctx, int id, sasl_secret** secret) {
    if (static_cast<unsigned long>(id) != kCbPass || !conn || !secret) return kBadParam;
    TSASL* s = sessionOf(ctx);
    if (!s) {
        *secret = reinterpret_cast<sasl_secret*>(&g_emptySecret);
        return kOk;
    }
    const char* pw = s->password ? s->password : "";
    return handSecret(s, pw, std::strlen(pw), secret);
}

int sgetsecret(sasl_conn* conn, void* ctx, int id, sasl_secret** secret) {
    if (static_cast<unsigned long>(id) != kCbPass || !conn || !ctx || !secret) return kBadParam;
    TSASL* s = sessionOf(ctx);
    const void* authId = nullptr;
    if (getprop && getprop(conn, kPropAuthUser, &authId) != kOk) authId = nullptr;
    const char* user = static_cast<const char*>(authId);
    std::string line = "GET_USER:[";
    line += user ? user : "";
    line += "]";
    sasl_log(ctx, kLogDebug, line.c_str());
    if (!s->getPassFunc) return kFail;
    char buf[256];
    int rc = kFail;
    if (lookupPassword(s, user, buf)) rc = handSecret(s, buf, std::strlen(buf), secret);
    zelto::secure_wipe(buf, sizeof buf);
    return rc;
}

int canon_user(sasl_conn* conn, void* ctx, const char* in, unsigned int inLen, unsigned int flags,
               const char* realm, char* out, unsigned int outMax, unsigned int* outLen) {
    TSASL* s = sessionOf(ctx);
    const std::string name(in ? in : "", in ? inLen : 0);
    if ((flags & kCuAuthId) && s && s->getPassFunc) {
        char buf[256];
        if (lookupPassword(s, name.c_str(), buf)) {
            propctx* props = (conn && auxpropContext) ? auxpropContext(conn) : nullptr;
            if (!props || !propSet) {
                zelto::secure_wipe(buf, sizeof buf);
                return kBadParam;
            }
            // Only a mechanism that asked for the password has the property; the others
            // check the password through check_pass, so a refusal here is not an error.
            propSet(props, "*userPassword", buf, static_cast<int>(std::strlen(buf)));
        }
        zelto::secure_wipe(buf, sizeof buf);
    }
    if (!out) return kBadParam;
    const unsigned int n = static_cast<unsigned int>(name.size()) < outMax ? static_cast<unsigned int>(name.size()) : outMax;
    std::memmove(out, name.data(), n);
    if (outLen) *outLen = n;
    return kOk;
}

int check_pass(sasl_conn* conn, void* ctx, const char* user, const char* pass, unsigned int passLen, propctx* props) {
    TSASL* s = sessionOf(ctx);
    if (!s || !s->checkPassFunc) return kFail;
    std::string name = user ? user : "";
    std::string secret(pass ? pass : "", pass ? passLen : 0);
    const int ok = s->checkPassFunc(s->checkPassCtx, name.data(), secret.data());
    zelto::secure_wipe(secret.data(), secret.size());
    return ok ? kOk : kBadAuth;
}

int set_pass(sasl_conn*, void*, const char*, const char*, unsigned int, propctx*, unsigned int) { return kOk; }

int get_opt(void* ctx, const char* plugin, const char* option, const char** result, unsigned int* len) {
    std::string line = "GETOPT:";
    line += plugin ? plugin : "NULL";
    line += "/";
    line += option ? option : "NULL";
    sasl_log(ctx, kLogDebug, line.c_str());
    if (result) *result = nullptr;
    if (len) *len = 0;
    if (!option || !result) return kOk;
    TSASL* s = sessionOf(ctx);
    const char* answer = nullptr;
    if (std::strcmp(option, "reauth_timeout") == 0)
        answer = "1";
    else if (std::strcmp(option, "ntlm_v2") == 0 && s && s->ntlmVersion == 2)
        answer = "y";
    else if (std::strcmp(option, "ntlm_server") == 0 && s)
        answer = s->authServer;
    else if (std::strcmp(option, "auxprop_plugin") == 0 && s && (s->getPassFunc || s->checkPassFunc) &&
             sessionUserDbReady())
        // A server session whose caller checks and looks up passwords is the user database;
        // the library's own database files are not consulted.
        answer = kSessionUserDb;
    if (!answer) return kOk;
    *result = answer;
    if (len) *len = static_cast<unsigned int>(std::strlen(answer));
    return kOk;
}

int free_mem(void*, void* ptr) {
    std::free(ptr);
    return kOk;
}

const TSASL_CALLBACK cmain_callbacks[8] = {
    {kCbLog, asProc(sasl_log), nullptr},      {kCbGetPath, asProc(getpath), nullptr},
    {kCbUser, asProc(simple), nullptr},       {kCbAuthName, asProc(simple), nullptr},
    {kCbPass, asProc(getsecret), nullptr},    {kCbGetOpt, asProc(get_opt), nullptr},
    {kCbFreeMem, asProc(free_mem), nullptr},  {kCbListEnd, nullptr, nullptr},
};

const TSASL_CALLBACK smain_callbacks[9] = {
    {kCbLog, asProc(sasl_log), nullptr},          {kCbGetPath, asProc(getpath), nullptr},
    {kCbCanonUser, asProc(canon_user), nullptr},  {kCbCheckPass, asProc(check_pass), nullptr},
    {kCbSetPass, asProc(set_pass), nullptr},      {kCbGetOpt, asProc(get_opt), nullptr},
    {kCbPass, asProc(sgetsecret), nullptr},       {kCbFreeMem, asProc(free_mem), nullptr},
    {kCbListEnd, nullptr, nullptr},
};

namespace zelto::sasl {

// The library keeps the tables given to its process-wide initialisation for the life of the
// process, so they are static and name no session: the plugin folder, the option answers
// without a session, and no log.
static const TSASL_CALLBACK kInitCallbacks[] = {
    {kCbGetPath, asProc(getpath), nullptr},
    {kCbGetOpt, asProc(get_opt), nullptr},
    {kCbListEnd, nullptr, nullptr},
};

const TSASL_CALLBACK* initClientCallbacks() { return kInitCallbacks; }
const TSASL_CALLBACK* initServerCallbacks() { return kInitCallbacks; }

}  // namespace zelto::sasl
