// What must hold for any line given to TAUTH::CheckResponderMess after a real key exchange
// with the stand-in provider. The fuzz target calls this, and the unit tests replay the
// committed corpus through it.
//
// AuthPair makes two containers with generated keys, certified by an openssl CA so that the
// provider lets them be used, under a temporary root, opens a client and a server TAUTH on them and exchanges the session keys
// through the provider the way ExpSessKey and ImpSessKey do.
//
// For a line (the input up to its first zero byte, at most 4095 bytes):
//  - checked by the client as a reply, it answers 0, 97, 98 or 102; 97 and 98 leave it as
//    it was, 0 and 102 cut it to a prefix of itself;
//  - the same text protected by the server and checked by the client answers 0 and comes
//    back as it was, whenever the protected line fits the protocol's 4095 characters and
//    reaches the 19-character minimum; otherwise 97.
// Every input starts from fresh running MACs, so that inputs do not depend on each other.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kcsp_binding.h"
#include "provider/standin.h"
#include "support/pki/gost_pki.h"
#include "tauth.h"

namespace zelto::test {

class AuthPair {
public:
    // standin: path of the stand-in provider library.
    explicit AuthPair(const std::string& standin) {
        char tmpl[] = "/tmp/zelto-auth-fuzz-XXXXXX";
        if (!loadGostEngine() || LoadKesraCSP(standin.c_str()) != 0 || !mkdtemp(tmpl)) return;
        root_ = tmpl;
        auto setRoot = reinterpret_cast<standin_set_root_fn>(dlsym(hKcspLib, "standin_set_root"));
        if (!setRoot) return;
        setRoot(root_.c_str());
        const GostCa ca("Reply Fuzz CA");
        if (!makeContainer("fz-client", ca, 10) || !makeContainer("fz-server", ca, 20)) return;
        if (client.InitCSP(const_cast<char*>("fz-client"), nullptr) != 0 ||
            server.InitCSP(const_cast<char*>("fz-server"), nullptr) != 0)
            return;
        ready_ = wrap(client, server) && wrap(server, client);
    }
    ~AuthPair() {
        if (!root_.empty()) {
            std::string cmd = "rm -rf '" + root_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    AuthPair(const AuthPair&) = delete;
    AuthPair& operator=(const AuthPair&) = delete;

    bool ready() const { return ready_; }

    // Forgets the running MACs of both sides.
    void restart() {
        for (TAUTH* t : {&client, &server}) {
            for (KCSP_HANDLE* h : {&t->hRecvMac, &t->hSendMac}) {
                if (*h) CPDestroyHash(t->hProv, *h);
                *h = 0;
            }
        }
    }

    TAUTH client, server;

private:
    static bool makeContainer(const char* name, const GostCa& ca, long serial) {
        KCSP_HANDLE ctx = 0;
        if (!CPAcquireContext(&ctx, name, KCSP_NEW_KEYSET, nullptr)) return false;
        bool ok = true;
        for (uint32_t alg : {KCSP_ALG_SIG_A, KCSP_ALG_EXCH_A}) {
            KCSP_HANDLE key = 0;
            std::vector<uint8_t> blob(TAUTH_PUBLIC_BLOB);
            uint32_t n = TAUTH_PUBLIC_BLOB;
            ok = ok && CPGenKey(ctx, alg, 1, &key) && CPExportKey(ctx, key, 0, KCSP_BLOB_PUBLIC, 0, blob.data(), &n);
            if (!ok) break;
            blob.resize(n);
            Pkey pub = keyFromPublicBlob(blob);
            CertSpec spec;
            spec.cn = name;
            spec.serial = serial++;
            const std::vector<uint8_t> cert = pub ? ca.issue(pub.get(), spec) : std::vector<uint8_t>();
            ok = !cert.empty() && CPSetKeyParam(ctx, key, KCSP_KP_CERTIFICATE, cert.data(), 0);
        }
        CPReleaseContext(ctx, 0);
        return ok;
    }

    // from's own session key wrapped for to's exchange key and unwrapped by to.
    static bool wrap(TAUTH& from, TAUTH& to) {
        constexpr uint32_t kHeader = 8;  // the public-key blob's header before the key info
        KCSP_HANDLE toPub = 0, fromPub = 0, key = 0;
        if (!CPImportKey(from.hProv, to.exchPub + kHeader, to.exchPubLen - kHeader, 0, 0, &toPub) ||
            !CPImportKey(to.hProv, from.exchPub + kHeader, from.exchPubLen - kHeader, 0, 0, &fromPub))
            return false;
        uint8_t blob[512];
        uint32_t n = sizeof blob;
        const bool ok = CPExportKey(from.hProv, from.hOwnSessKey, toPub, KCSP_BLOB_SESSION, 0, blob, &n) &&
                        CPImportKey(to.hProv, blob, n, fromPub, 0, &key);
        if (ok) to.hPeerSessKey = key;
        return ok;
    }

    std::string root_;
    bool ready_ = false;
};

inline bool auth_reply_properties(AuthPair& pair, const uint8_t* data, size_t size) {
    const size_t len = strnlen(reinterpret_cast<const char*>(data), size > TAUTH_MAX_REPLY ? TAUTH_MAX_REPLY : size);
    const std::string text(reinterpret_cast<const char*>(data), len);

    pair.restart();
    std::vector<char> reply(text.begin(), text.end());
    reply.push_back('\0');
    const int rc = pair.client.CheckResponderMess(reply.data());
    const std::string after(reply.data());
    bool ok;
    switch (rc) {
        case 97:
        case 98:
            ok = after == text;
            break;
        case 0:
        case 102:
            ok = after.size() < text.size() && text.compare(0, after.size(), after) == 0;
            break;
        default:
            ok = false;
    }

    pair.restart();
    std::vector<char> line(text.begin(), text.end());
    line.resize(text.size() + TAUTH_MAC_SUFFIX + 1, '\0');
    if (pair.server.GetAuthMessForSend(line.data()) != 0) return false;
    const size_t protectedLen = std::strlen(line.data());
    const int want = protectedLen >= 19 && protectedLen <= TAUTH_MAX_REPLY ? 0 : 97;
    const int back = pair.client.CheckResponderMess(line.data());
    if (back != want) return false;
    if (want == 0 && std::string(line.data()) != text) return false;
    return ok;
}

}  // namespace zelto::test
