// A secure message sent and received through the test message server on loopback, beside
// its anchor in the same run:
//   SendReceive:       alice's handle copies a 64 MiB message (made once from a document
//                      that does not compress, encrypted for bob, signed by alice) to the
//                      server and reads and checks the server's confirmation; bob's handle
//                      copies it from the server (the received file flushed to the disk),
//                      verifies its signature (OpenCArchSignInfoEx) and writes his signed
//                      confirmation; the time includes the test server's own work (it stores
//                      the upload, copies it into bob's folder, reads it for the download);
//   SocatPlusVerify:   the same file moved twice over loopback TCP by socat (up and down, raw
//                      bytes, no protocol) and then checked with OpenCArchSignInfoEx.
// The ratio is the cost of the exchange protocol (commands, MACs, confirmations, the server's
// delivery) over moving and checking the bytes. ZELTO_EXCHANGE_BENCH_MIB changes the size.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carch_composite.h"
#include "cert_cache.h"
#include "exchange_api.h"
#include "msgserver/msgserver.h"
#include "support/peers/peer_process.h"
#include "support/env/standin_env.h"
#include "tcertificate.h"
#include "testpki/testpki.h"
#include "crt_verify.h"

namespace {

namespace tp = zelto::testpki;

const char* const kServerDn = "C=KZ;O=Zelto Test;CN=srv";
const char* const kAliceDn = "C=KZ;O=Zelto Test;CN=alice";
const char* const kBobDn = "C=KZ;O=Zelto Test;CN=bob";

char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

struct Setup {
    zelto::test::TempDir dir;
    std::unique_ptr<zelto::msgserver::MsgServer> server;
    std::string name;     // the message's file name in out/
    std::string error;
};
Setup* g = nullptr;

bool cache(const char* dn, const char* oid, const tp::Bytes& der) {
    TCertificate cert;
    unsigned char* sn = nullptr;
    long n = 0;
    if (cert.SetCertificate(const_cast<unsigned char*>(der.data()), static_cast<long>(der.size())) != 0 ||
        cert.GetSerialNumber(&sn, &n) != 0)
        return false;
    std::vector<unsigned char> serial(sn, sn + n);
    return AddCertNode(serial.data(), static_cast<int>(n), c(dn), c(oid), nullptr, 0,
                       const_cast<unsigned char*>(der.data()), static_cast<int>(der.size()),
                       static_cast<unsigned long>(time(nullptr))) == 0;
}

std::string prepare(Setup& s, size_t mib) {
    if (unshare(CLONE_NEWIPC) != 0) return "unshare(CLONE_NEWIPC) needs root";
    const std::string& root = s.dir.path();
    for (const char* d : {"/pki", "/server", "/out", "/bob", "/anchor"}) mkdir((root + d).c_str(), 0700);
    tp::TestPki pki(root + "/pki");
    tp::Bytes ca;
    std::map<std::string, tp::UserCerts> certs;
    if (pki.MintCA(tp::CaSpec{}, &ca)) return pki.lastError();
    // Logins, signers and confirmations are verified, which takes the CA that issued them.
    if (cert_vrf->SetCA(ca.data(), ca.size()) != 0) return "the verifier refused the CA";
    for (const char* n : {"srv", "alice", "bob"}) {
        tp::UserSpec spec;
        spec.container = n;
        if (pki.MintUser(spec, &certs[n])) return pki.lastError();
    }
    // bob's exchange certificate for the envelope, alice's signature certificate for the
    // checks of both runs.
    DelCertCache();  // nothing attached from before the namespace changed
    if (InitCertCache() != 0 || !cache(kBobDn, tp::kSystemExchKeyOid, certs["bob"].exch) ||
        !cache(kAliceDn, tp::kSystemSignKeyOid, certs["alice"].sig))
        return "certificate cache";

    zelto::msgserver::Config cfg;
    cfg.root = root + "/server";
    cfg.server = {"srv", kServerDn};
    cfg.users = {{"alice", kAliceDn}, {"bob", kBobDn}};
    s.server = std::make_unique<zelto::msgserver::MsgServer>(cfg);
    if (s.server->Start() != 0) return s.server->error();
    // Content that does not compress (as an already compressed document), so that the
    // message is as large as the document.
    const std::string src = root + "/document.bin";
    {
        FILE* f = std::fopen(src.c_str(), "wb");
        if (!f) return "cannot write the document";
        std::vector<uint64_t> block(1 << 14);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t written = 0; written < (mib << 20); written += block.size() * sizeof(uint64_t)) {
            for (uint64_t& v : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
            std::fwrite(block.data(), sizeof(uint64_t), block.size(), f);
        }
        std::fclose(f);
    }
    char ref[33] = "";
    char* to[] = {const_cast<char*>(kBobDn)};
    const int rc = CreateCMSFromFile(c(root), c(src), c("alice"), c(kAliceDn), c(""), 0, c(""), 3600, to, 1,
                                     c(root + "/out"), ref, 3, c("bench"), 0, false);
    if (rc) return "CreateCMSFromFile " + std::to_string(rc) + "/" + std::to_string(CArchSmpLastError);
    s.name = std::string(ref) + ".cms";

    return "";
}

int open_remote(void** h, const char* user, const char* dn, int dirtype) {
    char reply[VC_DN_SIZE];
    return vcOpenRemote(h, c(g->server->ip()), c(std::to_string(g->server->port())), c(user), c(dn), dirtype, 60, 600,
                        reply, c("ldap://"), 0, 3600, 0, c(""), 0, c(""), c(""), c(""));
}

void SendReceive(benchmark::State& state) {
    if (!g->error.empty()) return state.SkipWithError(g->error.c_str());
    const std::string& root = g->dir.path();
    char text[VC_PATH_SIZE];
    for (auto _ : state) {
        state.PauseTiming();
        std::remove((root + "/bob/" + g->name).c_str());
        std::remove((g->server->folder("alice", "upl") + "/" + g->name).c_str());
        state.ResumeTiming();
        void *local = nullptr, *remote = nullptr;
        int rc = vcOpenLocal(&local, c(root + "/out"));
        if (rc == 0) rc = open_remote(&remote, "alice", kAliceDn, 1);
        if (rc == 0) rc = vcCopyMessage(remote, c(g->name), local, nullptr, nullptr, text);
        vcClose(remote);
        vcClose(local);
        local = remote = nullptr;
        if (rc == 0) rc = vcOpenLocal(&local, c(root + "/bob"));
        if (rc == 0) rc = open_remote(&remote, "bob", kBobDn, 0);
        if (rc == 0) rc = vcCopyMessage(local, c(g->name), remote, nullptr, nullptr, text);
        const int detail = rc == 0 ? vcGetLastError(local) : 0;
        vcClose(remote);
        vcClose(local);
        if (rc != 0 || detail != 0) return state.SkipWithError(("copy failed: " + std::to_string(rc)).c_str());
    }
    struct stat st;
    if (stat((root + "/out/" + g->name).c_str(), &st) == 0)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size * 2);
}

void SocatPlusVerify(benchmark::State& state) {
    if (!g->error.empty()) return state.SkipWithError(g->error.c_str());
    if (zelto::test::find_program("socat").empty()) return state.SkipWithError("socat is not installed");
    const std::string& root = g->dir.path();
    const std::string msg = root + "/out/" + g->name, up = root + "/anchor/up", down = root + "/anchor/down";
    // One raw transfer: a listening socat writes what the other one sends.
    auto transfer = [](const std::string& from, const std::string& to) {
        const int port = zelto::test::free_loopback_port();
        const std::string p = std::to_string(port);
        const std::string cmd = "socat -u TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr OPEN:'" + to +
                                "',creat,trunc & socat -u OPEN:'" + from + "' TCP:127.0.0.1:" + p +
                                ",retry=200,interval=0.01; wait";
        return std::system(cmd.c_str()) == 0;
    };
    for (auto _ : state) {
        if (!transfer(msg, up) || !transfer(up, down)) return state.SkipWithError("socat failed");
        void* h = nullptr;
        SignData* signers = nullptr;
        int count = 0;
        const int rc = OpenCArchSignInfoEx(&h, c(down), c("bob"), c(kBobDn), c("ldap://"), 0, c(""), 3600, 0,
                                           nullptr, &signers, &count);
        if (rc != 0 || count != 1 || !signers[0].verified) return state.SkipWithError("the check failed");
        CloseCArchSignInfo(h);
    }
    struct stat st;
    if (stat(msg.c_str(), &st) == 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size * 2);
}

BENCHMARK(SendReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(SocatPlusVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("ZELTO_EXCHANGE_BENCH_MIB");
    const size_t mib = env ? static_cast<size_t>(std::atol(env)) : 64;
    Setup setup;
    g = &setup;
    setup.error = prepare(setup, mib ? mib : 64);
    if (!setup.error.empty()) std::fprintf(stderr, "setup: %s\n", setup.error.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
