// A session's protected lines and signed confirmations against their anchors, measured in
// the same run with the stand-in provider (bound by its path in the build tree):
//  - TauthProtectedLine: a command protected by one side (GetAuthMessForSend) and checked by
//    the other (CheckResponderMess), beside RawMacLine, the provider's own 0x801F calls for
//    the same texts (add to the running MAC, duplicate, read, on both sides) without the
//    suffix text, its parsing or the comparison;
//  - TauthConfirmation: CreateMessage and CheckMessage of a confirmation (a test-PKI signer,
//    its certificate included in the message and checked by the verifier), beside OpensslCmsSignVerify, CMS_sign and CMS_verify of the
//    same content with a GOST R 34.10-2012 key through the gost engine.
// The ratio of each pair is the session layer's cost over its anchor.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "openssl_cms_anchor.h"
#include "support/properties/auth_reply_fuzz_properties.h"
#include "support/pki/gost_pki.h"
#include "testpki/testpki.h"
#include "crt_verify.h"

namespace {

const char* const kCommand = "RETR CONFIRMATION::msg-0001.tbz";
const char* const kContent = "msg-0001.tbz\r\nOK";

zelto::test::AuthPair* pair() {
    static zelto::test::AuthPair* p =
        new zelto::test::AuthPair(std::string(ZELTO_BINARY_DIR) + "/tests/provider/libkesra-standin.so");
    return p->ready() ? p : nullptr;
}

void TauthProtectedLine(benchmark::State& state) {
    zelto::test::AuthPair* p = pair();
    if (!p) return state.SkipWithError("stand-in not available");
    p->restart();
    char line[256];
    for (auto _ : state) {
        std::strcpy(line, kCommand);
        if (p->server.GetAuthMessForSend(line) != 0 || p->client.CheckResponderMess(line) != 0)
            return state.SkipWithError("protected line failed");
        benchmark::DoNotOptimize(line);
    }
}

// One running MAC step: add the text, read the value from a duplicate.
bool mac_step(KCSP_HANDLE prov, KCSP_HANDLE mac, const char* text, uint8_t* value, uint32_t* n) {
    KCSP_HANDLE dup = 0;
    *n = 64;
    const bool ok = CPHashData(prov, mac, reinterpret_cast<const uint8_t*>(text), std::strlen(text), 0) &&
                    CPDuplicateHash(prov, mac, nullptr, 0, &dup) &&
                    CPGetHashParam(prov, dup, KCSP_HP_HASHVAL, value, n, 0);
    if (dup) CPDestroyHash(prov, dup);
    return ok;
}

void RawMacLine(benchmark::State& state) {
    zelto::test::AuthPair* p = pair();
    if (!p) return state.SkipWithError("stand-in not available");
    KCSP_HANDLE send = 0, recv = 0;
    if (!CPCreateHash(p->server.hProv, KCSP_ALG_MAC, p->server.hPeerSessKey, 0, &send) ||
        !CPCreateHash(p->client.hProv, KCSP_ALG_MAC, p->client.hOwnSessKey, 0, &recv))
        return state.SkipWithError("MAC not available");
    uint8_t a[64], b[64];
    uint32_t na = 0, nb = 0;
    for (auto _ : state) {
        if (!mac_step(p->server.hProv, send, kCommand, a, &na) || !mac_step(p->client.hProv, recv, kCommand, b, &nb) ||
            na != nb || std::memcmp(a, b, na) != 0)
            return state.SkipWithError("raw MAC failed");
    }
    CPDestroyHash(p->server.hProv, send);
    CPDestroyHash(p->client.hProv, recv);
}

// A signer of the test PKI (its certificate passes the verifier), in a root of its own, made
// once: the benchmark function runs more than once, and the verifier keeps the first CA it
// is given.
struct ConfirmationPki {
    std::string root;
    std::unique_ptr<zelto::testpki::TestPki> pki;
    zelto::testpki::Bytes ca;
    zelto::testpki::UserCerts user;
    bool ok = false;
    ConfirmationPki() {
        char tmpl[] = "/tmp/zelto-auth-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        pki = std::make_unique<zelto::testpki::TestPki>(root);
        ok = pki->MintCAAndUser("bench-signer", &ca, &user) == 0 && cert_vrf->SetCA(ca.data(), ca.size()) == 0;
    }
    ~ConfirmationPki() {
        if (root.empty()) return;
        const std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "temporary folder %s left\n", root.c_str());
    }
};

void TauthConfirmation(benchmark::State& state) {
    if (!pair()) return state.SkipWithError("stand-in not available");
    static ConfirmationPki signerPki;
    TAUTH signer, checker;
    if (!signerPki.ok || signer.InitCSP(const_cast<char*>("bench-signer"), nullptr) != 0 ||
        checker.InitCSP(nullptr, nullptr) != 0)
        return state.SkipWithError("test PKI not available");
    signer.UseIncCert(true);
    checker.UseIncCert(true);
    std::vector<unsigned char> content(kContent, kContent + std::strlen(kContent));
    std::vector<unsigned char> msg(8192);
    char dn[] = "C=KZ;O=Zelto Test;CN=bench-signer";
    for (auto _ : state) {
        unsigned long len = msg.size();
        CMS_SIGN_INFO* info = nullptr;
        if (signer.CreateMessage(dn, content.data(), content.size(), msg.data(), &len) != 0 ||
            checker.CheckMessage(dn, msg.data(), len, &info) != 0)
            return state.SkipWithError("confirmation failed");
    }
}

void OpensslCmsSignVerify(benchmark::State& state) {
    zelto::bench::OpensslCmsAnchor anchor;
    if (!anchor.ready()) return state.SkipWithError("gost engine not available");
    for (auto _ : state)
        if (!anchor.signVerify(kContent, -1, false)) return state.SkipWithError("CMS_sign or CMS_verify failed");
}

}  // namespace

BENCHMARK(TauthProtectedLine);
BENCHMARK(RawMacLine);
BENCHMARK(TauthConfirmation);
BENCHMARK(OpensslCmsSignVerify);
BENCHMARK_MAIN();
