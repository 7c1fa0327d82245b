// The archive writer and reader against the bzip2 tool on the same file, for compressible
// text and random bytes:
//   WriteType0         vs Bzip2Tool            (bzip2 -9 -c FILE > OUT)
//   WriteEnveloped     vs Bzip2ToolCipherHash  (the tool, then the stand-in provider's
//                                               cipher and hash over its output, 16 KiB
//                                               at a time, through TSCSP)
//   ExtractFile        vs Bzip2ToolDecompress  (bzip2 -dc FILE.bz2 > OUT)
//   ApiWrite           vs Bzip2ToolCipherHash  (through the archive API: create an enveloped,
//                                               signed archive, recipients from a private
//                                               slapd, list, add, close with its signature)
//   ApiRead            vs Bzip2ToolDecompress  (open, signer information with its checks,
//                                               extract the file as the recipient)
//   ApiCoSign          vs OpensslCoSign        (the recipient co-signs the ApiWrite message:
//                                               open, store, provider session, CArchAddSign,
//                                               which checks the archive hash and replaces
//                                               the file by a new, flushed version, close;
//                                               the anchor, in this process through the gost
//                                               engine: a CMS SignedData of the same source
//                                               with its content attached and one signer,
//                                               read, checked by CMS_verify without chain
//                                               checks, a second signer added reusing the
//                                               digest, written aside in the same folder,
//                                               flushed, renamed over the name, the folder
//                                               flushed)
// Each row reports the peak resident size of the process (peak_rss_MiB), which stays flat
// whatever the file size because everything moves in 16 KiB pieces, and the processor
// seconds per run of this process and the tools it started together (cpu_s): on a busy
// machine the ratio of cpu_s is steadier than the ratio of wall times. The co-signing rows
// work on a fresh copy of their message each run, made outside both figures, and report
// the size of the co-signed file (file_MiB): the archive is compressed, the CMS message is
// not, so for text the library rewrites a much smaller file than the anchor. OpenSSL holds
// the whole message in memory: the peak of OpensslCoSign, and of any later row that reports
// one, grows with the file size.
//
// ZELTO_ARCHIVE_BENCH_MIB sets the file size (default 8 MiB; 256 for the full run) and
// ZELTO_ARCHIVE_BENCH_DIR the working folder (default /dev/shm, else /tmp). The stand-in
// provider is found next to this program (../tests/provider/libkesra-standin.so).
//
// A folder of many files, as backups and folder messages bring: a tree generated at run time
// (ZELTO_ARCHIVE_BENCH_FILES files, 8000 by default, in about one folder per 20 files; half
// under 4 KiB, most of the rest under 16 KiB, one in 500 of 1 MiB; source-like text), the
// whole job of examples/pack_folder one step per row, each beside its tools:
//   ManyPack           vs ManyPackTarBzip2     (tar cf - TREE | bzip2 -9 > OUT)
//                      vs ManyPackLibbz2Loop   (each file compressed on its own by libbz2 at
//                                               block size 9, in a plain loop, into one file)
//   ManyCheck          vs ManyCheckBzip2Test   (bzip2 -t OUT; ours: open, CMS blocks, reference)
//   ManyList           vs ManyListTar          (tar tf OUT)
//   ManyExtract        vs ManyExtractTar       (tar xf OUT; ours lists, then extracts every
//                                               entry by name, each output written aside,
//                                               flushed to disk, given its name, and its
//                                               folder flushed)
//   ManyWholeJob       vs ManyWholeJobTools    (the four steps in a row)
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carch_api.h"
#include "crt_verify.h"
#include "kcsp_binding.h"
#include "openssl_cosign_anchor.h"
#include "process_usage.h"
#include "support/pki/cert_store_ldif.h"
#include "support/peers/slapd_peer.h"
#include "testpki/testpki.h"
#include "tarchive.h"
#include "tdearchive.h"
#include "tscsp.h"

namespace {

constexpr size_t kPiece = 16384;

size_t benchBytes() {
    const char* v = getenv("ZELTO_ARCHIVE_BENCH_MIB");
    const long mib = v ? atol(v) : 8;
    return static_cast<size_t>(mib > 0 ? mib : 8) << 20;
}

std::string exeDir() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string dir(exe, static_cast<size_t>(n));
    return dir.erase(dir.rfind('/'));
}

bool bound() {
    static const bool ok = LoadKesraCSP((exeDir() + "/../tests/provider/libkesra-standin.so").c_str()) == 0;
    return ok;
}

// A private working folder with the two source files, written in pieces so that the
// benchmark itself never holds a whole file.
struct Workspace {
    std::string dir;
    std::string text, random;
    Workspace() {
        const char* base = getenv("ZELTO_ARCHIVE_BENCH_DIR");
        struct stat st;
        std::string tmpl = std::string(base ? base : (stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp")) +
                           "/zelto-archive-bench-XXXXXX";
        if (!mkdtemp(&tmpl[0])) return;
        dir = tmpl;
        text = dir + "/text.txt";
        random = dir + "/random.bin";
        const size_t size = benchBytes();
        std::mt19937 gen(7);
        static const char* words[] = {"archive ", "message ", "certificate ", "signature ", "envelope ",
                                      "reference ", "digest ", "payment ", "order ", "2026-12-14 "};
        FILE* t = fopen(text.c_str(), "wb");
        FILE* r = fopen(random.c_str(), "wb");
        std::vector<unsigned char> piece(1 << 20);
        for (size_t done = 0; done < size; done += piece.size()) {
            std::string line;
            while (line.size() < piece.size()) line += words[gen() % 10];
            fwrite(line.data(), 1, piece.size(), t);
            for (auto& c : piece) c = static_cast<unsigned char>(gen());
            fwrite(piece.data(), 1, piece.size(), r);
        }
        fclose(t);
        fclose(r);
    }
    ~Workspace() {
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    const std::string& source(int which) const { return which ? random : text; }
};

Workspace& ws() {
    static Workspace w;
    return w;
}

using zelto::bench::CpuClock;
using zelto::bench::cpuSeconds;

void finish(benchmark::State& state, const CpuClock& clock) { zelto::bench::finishRow(state, clock, benchBytes()); }

int run(const std::string& cmd) { return system(cmd.c_str()); }

// Writes the source file (listed from its folder) into an archive of the given type.
int writeArchive(int which, unsigned char type, TSCSP* csp, const std::string& out) {
    const std::string src = ws().source(which);
    const std::string name = src.substr(src.rfind('/') + 1);
    TArchive w(type);
    if (int rc = w.Create(const_cast<char*>(out.c_str()), nullptr, 0)) return rc;
    w.tscsp = csp;
    ArchListItem* items;
    int n;
    if (int rc = w.ListDir(const_cast<char*>(src.c_str()), false, &items, &n)) return rc;
    if (int rc = w.AddFile(const_cast<char*>(name.c_str()))) return rc;
    return w.Close();
}

void WriteType0(benchmark::State& state) {
    const std::string out = ws().dir + "/w0.tbz";
    CpuClock clock;
    for (auto _ : state)
        if (writeArchive(static_cast<int>(state.range(0)), 0, nullptr, out) != 0) state.SkipWithError("write failed");
    finish(state, clock);
}

void Bzip2Tool(benchmark::State& state) {
    const std::string cmd = "bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + ws().dir +
                            "/tool.bz2'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

bool initCsp(TSCSP& csp) {
    return bound() && csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1) == 0;
}

void WriteEnveloped(benchmark::State& state) {
    TSCSP csp;
    if (!initCsp(csp)) return state.SkipWithError("stand-in provider not available");
    const std::string out = ws().dir + "/w3.tbz";
    CpuClock clock;
    for (auto _ : state) {
        csp.CreateHash(0);
        if (writeArchive(static_cast<int>(state.range(0)), ARCH_TYPE_ENVELOPED | ARCH_TYPE_SIGNED, &csp, out) != 0)
            state.SkipWithError("write failed");
    }
    finish(state, clock);
}

void Bzip2ToolCipherHash(benchmark::State& state) {
    TSCSP csp;
    if (!initCsp(csp)) return state.SkipWithError("stand-in provider not available");
    const std::string tool = ws().dir + "/tool.bz2";
    const std::string cmd = "bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + tool + "'";
    std::vector<unsigned char> piece(kPiece);
    CpuClock clock;
    for (auto _ : state) {
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
        csp.CreateHash(0);
        FILE* f = fopen(tool.c_str(), "rb");
        for (size_t n; f && (n = fread(piece.data(), 1, piece.size(), f)) > 0;) {
            csp.Encrypt(piece.data(), static_cast<int>(n), false);
            csp.HashData(0, piece.data(), static_cast<int>(n));
        }
        if (f) fclose(f);
        csp.Encrypt(piece.data(), 1, true);
    }
    finish(state, clock);
}

void ExtractFile(benchmark::State& state) {
    const std::string arch = ws().dir + "/r0.tbz";
    const std::string out = ws().dir + "/out";
    if (writeArchive(static_cast<int>(state.range(0)), 0, nullptr, arch) != 0)
        return state.SkipWithError("write failed");
    const std::string name = ws().source(static_cast<int>(state.range(0))).substr(ws().dir.size() + 1);
    CpuClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + out + "'");
        state.ResumeTiming();
        TDeArchive r;
        unsigned char type;
        if (r.Open(const_cast<char*>(arch.c_str()), &type) != 0 ||
            r.ExtractFile(const_cast<char*>(name.c_str()), const_cast<char*>(out.c_str()), false) != 0)
            state.SkipWithError("extract failed");
    }
    finish(state, clock);
}

void Bzip2ToolDecompress(benchmark::State& state) {
    const std::string tool = ws().dir + "/tool.bz2";
    if (run("bzip2 -9 -c '" + ws().source(static_cast<int>(state.range(0))) + "' > '" + tool + "'") != 0)
        return state.SkipWithError("bzip2 failed");
    const std::string cmd = "bzip2 -dc '" + tool + "' > '" + ws().dir + "/tool.out'";
    CpuClock clock;
    for (auto _ : state)
        if (run(cmd) != 0) state.SkipWithError("bzip2 failed");
    finish(state, clock);
}

// The parties of the API rows: a test PKI (alice the author, bob the recipient) in stand-in
// containers and a private slapd holding their certificates, made once per run.
struct ApiParties {
    std::string root;
    std::unique_ptr<zelto::test::SlapdPeer> slapd;
    std::string port;
    bool ok = false;
    ApiParties() {
        // Certificates fetched from the directory enter the host-wide certificate cache: the
        // rows run in an IPC namespace of their own (root only), never against the host's.
        if (!bound() || unshare(CLONE_NEWIPC) != 0) return;
        root = ws().dir + "/pki";
        if (::mkdir(root.c_str(), 0700) != 0) return;
        namespace tp = zelto::testpki;
        tp::TestPki pki(root);
        tp::Bytes ca;
        tp::UserCerts alice, bob;
        tp::UserSpec a, b;
        a.container = "alice";
        b.container = "bob";
        a.org = b.org = "Zelto";
        if (pki.MintCA(tp::CaSpec{}, &ca) || pki.MintUser(a, &alice) || pki.MintUser(b, &bob)) return;
        std::vector<zelto::test::StoreEntry> entries;
        for (auto [cn, u] : {std::pair{"alice", &alice}, {"bob", &bob}})
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", zelto::test::text_value(cn)},
                                {"userCertificate;binary", u->exch},
                                {"userCertificate;binary", u->sig}}});
        if (!zelto::test::write_cert_store(root, entries, ca)) return;
        // The recipients' certificates are verified, which takes the CA that issued them.
        if (cert_vrf->SetCA(ca.data(), ca.size()) != 0) return;
        slapd = std::make_unique<zelto::test::SlapdPeer>(root);
        port = std::to_string(slapd->ldapPort());
        ok = slapd->ok();
    }
};

ApiParties& parties() {
    static ApiParties p;
    return p;
}

// An enveloped, signed archive of the source file written through the archive API.
int apiWrite(int which, const std::string& out) {
    const std::string src = ws().source(which);
    void* h = nullptr;
    int rc = CArchCreate(&h, 3, const_cast<char*>(out.c_str()), nullptr, 0);
    if (rc) return rc;
    char* recipients[] = {const_cast<char*>("CN=bob,O=Zelto,C=KZ")};
    ArchListItem* items = nullptr;
    int n = 0;
    if ((rc = CArchSetStore(h, const_cast<char*>("127.0.0.1"), std::stoi(parties().port), 3600)) ||
        (rc = CArchInitCrypt(h, const_cast<char*>("alice"), "C=KZ;O=Zelto;CN=alice")) ||
        (rc = CArchSetRecipients(h, recipients, 1)) ||
        (rc = CArchListDir(h, const_cast<char*>(src.c_str()), false, &items, &n)) ||
        (rc = n == 1 ? CArchAddListFile(h, &items[0]) : 6)) {
        CArchClose(h);
        return rc;
    }
    return CArchClose(h);
}

void ApiWrite(benchmark::State& state) {
    if (!parties().ok) return state.SkipWithError("test PKI, slapd or a private IPC namespace not available");
    const std::string out = ws().dir + "/api.tbz";
    CpuClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        if (apiWrite(static_cast<int>(state.range(0)), out) != 0) state.SkipWithError("write failed");
    }
    finish(state, clock);
}

void ApiRead(benchmark::State& state) {
    if (!parties().ok) return state.SkipWithError("test PKI, slapd or a private IPC namespace not available");
    const std::string arch = ws().dir + "/api-read.tbz";
    const std::string out = ws().dir + "/api-out";
    unlink(arch.c_str());
    if (apiWrite(static_cast<int>(state.range(0)), arch) != 0) return state.SkipWithError("write failed");
    CpuClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + out + "'");
        state.ResumeTiming();
        void* h = nullptr;
        int type = 0;
        SignData* sd = nullptr;
        ArchListItem* items = nullptr;
        int n = 0, signers = 0;
        if (CArchOpen(&h, &type, const_cast<char*>(arch.c_str())) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        const bool ok = CArchSetStore(h, const_cast<char*>("127.0.0.1"), std::stoi(parties().port), 3600) == 0 &&
                        CArchInitCrypt(h, const_cast<char*>("bob"), "C=KZ;O=Zelto;CN=bob") == 0 &&
                        CArchGetSignInfo(h, &sd, &signers) == 0 && signers == 1 && sd[0].verified == 1 &&
                        CArchListArchFile(h, &items, &n) == 0 && n == 1 &&
                        CArchExtrListFile(h, &items[0], const_cast<char*>(out.c_str()), false) == 0;
        CArchClose(h);
        if (!ok) state.SkipWithError("read failed");
    }
    finish(state, clock);
}

char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Setup of an iteration outside the timing: neither its time nor its processor seconds count.
bool untimed(benchmark::State& state, CpuClock& clock, const std::function<bool()>& setup) {
    state.PauseTiming();
    const double start = cpuSeconds();
    const bool ok = setup();
    clock.start += cpuSeconds() - start;
    state.ResumeTiming();
    return ok;
}

// A fresh copy of from at to, flushed so that no write-back of it is left for the timing.
bool freshCopy(const std::string& from, const std::string& to) {
    unlink(to.c_str());
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> piece(1 << 20);
    for (ssize_t n; ok && (n = read(in, piece.data(), piece.size())) != 0;)
        ok = n > 0 && write(out, piece.data(), static_cast<size_t>(n)) == n;
    ok = ok && fsync(out) == 0;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

double fileMiB(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1 << 20) : 0;
}

// Opens the message at arch as bob, with the store and his provider session: 0 with the
// handle in *h, else the code of the call that failed (the handle closed).
int openAsBob(const std::string& arch, void** h) {
    int type = 0;
    int rc = CArchOpen(h, &type, text(arch));
    if (rc) return rc;
    if ((rc = CArchSetStore(*h, text("127.0.0.1"), std::stoi(parties().port), 3600)) == 0 &&
        (rc = CArchInitCrypt(*h, text("bob"), "C=KZ;O=Zelto;CN=bob")) == 0)
        return 0;
    CArchClose(*h);
    return rc;
}

// Bob co-signs alice's message.
int apiCoSign(const std::string& arch) {
    void* h = nullptr;
    if (int rc = openAsBob(arch, &h)) return rc;
    const int rc = CArchAddSign(h);
    const int closed = CArchClose(h);
    return rc ? rc : closed;
}

// Whether the message at arch holds alice's and bob's signatures, both verified.
bool apiTwoSigners(const std::string& arch) {
    void* h = nullptr;
    if (openAsBob(arch, &h) != 0) return false;
    SignData* sd = nullptr;
    int n = 0;
    const bool ok = CArchGetSignInfo(h, &sd, &n) == 0 && n == 2 && sd[0].verified == 1 && sd[1].verified == 1 &&
                    strncmp(sd[0].sender, "CN=alice;", 9) == 0 && strncmp(sd[1].sender, "CN=bob;", 7) == 0;
    CArchClose(h);
    return ok;
}

using CoSignStep = std::function<bool(const std::string&)>;

// One co-signing row: the original message of each source made once per run by make
// (source, path); each iteration co-signs a fresh copy of it with job, alone in a folder of
// its own; check tells once whether the last result holds both signatures.
void coSignRow(benchmark::State& state, const std::string& row,
               const std::function<bool(int, const std::string&)>& make, const CoSignStep& job,
               const CoSignStep& check) {
    const int which = static_cast<int>(state.range(0));
    const std::string original = ws().dir + "/" + row + "-" + std::to_string(which);
    const std::string folder = ws().dir + "/" + row;
    const std::string msg = folder + "/message";
    static std::vector<std::string> made;
    if (std::find(made.begin(), made.end(), original) == made.end()) {
        unlink(original.c_str());
        if (!make(which, original)) return state.SkipWithError("original message not made");
        made.push_back(original);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return state.SkipWithError("no folder");
    CpuClock clock;
    for (auto _ : state) {
        if (!untimed(state, clock, [&] { return freshCopy(original, msg); })) {
            state.SkipWithError("copy failed");
            break;
        }
        if (!job(msg)) {
            state.SkipWithError("co-signing failed");
            break;
        }
    }
    finish(state, clock);
    state.counters["file_MiB"] = fileMiB(msg);
    if (!state.error_occurred() && !check(msg)) state.SkipWithError("co-signed message does not check");
}

void ApiCoSign(benchmark::State& state) {
    if (!parties().ok) return state.SkipWithError("test PKI, slapd or a private IPC namespace not available");
    coSignRow(
        state, "api-cosign", [](int which, const std::string& out) { return apiWrite(which, out) == 0; },
        [](const std::string& arch) { return apiCoSign(arch) == 0; }, apiTwoSigners);
}

zelto::bench::OpensslCoSignAnchor& coSignAnchor() {
    static zelto::bench::OpensslCoSignAnchor a;
    return a;
}

void OpensslCoSign(benchmark::State& state) {
    if (!coSignAnchor().ready()) return state.SkipWithError("gost engine not available");
    coSignRow(
        state, "openssl-cosign",
        [](int which, const std::string& out) { return coSignAnchor().signFile(ws().source(which), out); },
        [](const std::string& msg) { return coSignAnchor().coSign(msg); },
        [](const std::string& msg) { return coSignAnchor().verifiedSigners(msg) == 2; });
}

// The many-files tree, generated once per run.
struct ManyTree {
    std::string dir, tree, archive, tarball, out;
    std::vector<std::string> files;  // paths below tree, in the order the generator wrote them
    uint64_t bytes = 0;
    ManyTree() {
        const char* v = getenv("ZELTO_ARCHIVE_BENCH_FILES");
        const long count = v && atol(v) > 0 ? atol(v) : 8000;
        dir = ws().dir + "/many";
        tree = dir + "/tree";
        archive = dir + "/many.tbz";
        tarball = dir + "/many.tar.bz2";
        out = dir + "/out";
        if (::mkdir(dir.c_str(), 0700) != 0 || ::mkdir(tree.c_str(), 0700) != 0) return;
        static const char* words[] = {"int",    "return", "const",  "struct", "static", "void",   "char",
                                      "if",     "else",   "for",    "while",  "size_t", "buffer", "offset",
                                      "header", "entry",  "archive", "name",  "len",    "rc",     "error",
                                      "std::string", "namespace", "#include", "{", "}", "(", ");", "=", "0"};
        std::mt19937 gen(11);
        std::vector<std::string> folders = {""};
        std::string text;
        for (long i = 0; i < count; ++i) {
            if (i % 20 == 0) {
                const std::string parent = folders[gen() % folders.size()];
                const std::string f = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i / 20);
                if (::mkdir((tree + "/" + f).c_str(), 0750) != 0) return;
                folders.push_back(f);
            }
            const uint32_t pick = gen() % 1000;
            const size_t size = pick < 2     ? size_t(1) << 20
                                : pick < 50  ? 16384 + gen() % 49152
                                : pick < 500 ? 4096 + gen() % 12288
                                             : 100 + gen() % 3996;
            text.clear();
            while (text.size() < size) {
                text.append(gen() % 4 * 4, ' ');
                for (uint32_t w = 2 + gen() % 9; w; --w) text.append(words[gen() % 30]).push_back(' ');
                text.append(";\n");
            }
            text.resize(size);
            const std::string& in = folders[folders.size() - 1 - gen() % std::min<size_t>(5, folders.size())];
            const std::string name = (in.empty() ? "" : in + "/") + "f" + std::to_string(i) + ".cpp";
            FILE* f = fopen((tree + "/" + name).c_str(), "wb");
            if (!f) return;
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
            files.push_back(name);
            bytes += size;
        }
    }
    bool ready() const { return !files.empty(); }
};

ManyTree& many() {
    static ManyTree t;
    return t;
}

int manyPack() {
    ManyTree& t = many();
    TArchive w(0);
    if (int rc = w.Create(text(t.archive), nullptr, 0)) return rc;
    ArchListItem* items = nullptr;
    int n = 0;
    if (int rc = w.ListDir(text(t.tree), true, &items, &n)) return rc;
    for (int i = 0; i < n; ++i)
        if (int rc = w.AddFile(items[i].name)) return rc;
    return w.Close();
}

int manyCheck() {
    TDeArchive r;
    unsigned char type;
    char ref[ARCH_REFERENCE_LEN + 1];
    if (int rc = r.Open(text(many().archive), &type)) return rc;
    if (int rc = r.CheckMess()) return rc;
    return r.GetReferens(ref);
}

int manyList() {
    TDeArchive r;
    unsigned char type;
    ArchListItem* items = nullptr;
    int n = 0;
    if (int rc = r.Open(text(many().archive), &type)) return rc;
    return r.List(&items, &n);
}

int manyExtract() {
    ManyTree& t = many();
    run("rm -rf '" + t.out + "'");
    TDeArchive r;
    unsigned char type;
    ArchListItem* items = nullptr;
    int n = 0;
    if (int rc = r.Open(text(t.archive), &type)) return rc;
    if (int rc = r.List(&items, &n)) return rc;
    // The names belong to the listing; extraction keeps the table, not the listing.
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(items[i].name);
    for (const auto& name : names)
        if (int rc = r.ExtractFile(text(name), text(t.out), true)) return rc;
    return 0;
}

int manyPackTool() { return run("tar cf - -C '" + many().tree + "' . | bzip2 -9 > '" + many().tarball + "'"); }
int manyCheckTool() { return run("bzip2 -t '" + many().tarball + "'"); }
int manyListTool() { return run("tar tf '" + many().tarball + "' > /dev/null"); }
int manyExtractTool() {
    const ManyTree& t = many();
    return run("rm -rf '" + t.out + "' && mkdir '" + t.out + "' && tar xf '" + t.tarball + "' -C '" + t.out + "'");
}

// Each file read whole and compressed on its own, the outputs appended to one file.
int manyLibbz2Loop() {
    const ManyTree& t = many();
    FILE* out = fopen((t.dir + "/loop.out").c_str(), "wb");
    if (!out) return -1;
    std::vector<char> in, packed;
    int rc = 0;
    for (const auto& name : t.files) {
        FILE* f = fopen((t.tree + "/" + name).c_str(), "rb");
        if (!f) {
            rc = -1;
            break;
        }
        fseek(f, 0, SEEK_END);
        in.resize(static_cast<size_t>(ftell(f)));
        fseek(f, 0, SEEK_SET);
        const bool whole = fread(in.data(), 1, in.size(), f) == in.size();
        fclose(f);
        packed.resize(in.size() + in.size() / 100 + 600);
        unsigned int n = static_cast<unsigned int>(packed.size());
        if (!whole || BZ2_bzBuffToBuffCompress(packed.data(), &n, in.data(), static_cast<unsigned int>(in.size()), 9,
                                               0, 30) != BZ_OK) {
            rc = -1;
            break;
        }
        fwrite(packed.data(), 1, n, out);
    }
    fclose(out);
    return rc;
}

// One row of the many-files job: the step needs the archive (and the tarball) of the steps
// before it, made once outside the timing.
void manyRow(benchmark::State& state, const std::function<int()>& step, bool needsArchives) {
    if (!many().ready()) return state.SkipWithError("tree not generated");
    static const bool packed = manyPack() == 0 && manyPackTool() == 0;
    if (needsArchives && !packed) return state.SkipWithError("packing failed");
    CpuClock clock;
    for (auto _ : state)
        if (step() != 0) state.SkipWithError("step failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(many().bytes));
    state.counters["files"] = static_cast<double>(many().files.size());
    state.counters["cpu_s"] = (cpuSeconds() - clock.start) / static_cast<double>(state.iterations());
}

int wholeJob() {
    for (auto step : {manyPack, manyCheck, manyList, manyExtract})
        if (int rc = step()) return rc;
    return 0;
}

int wholeJobTools() {
    for (auto step : {manyPackTool, manyCheckTool, manyListTool, manyExtractTool})
        if (int rc = step()) return rc;
    return 0;
}

void ManyPack(benchmark::State& s) { manyRow(s, manyPack, false); }
void ManyPackTarBzip2(benchmark::State& s) { manyRow(s, manyPackTool, false); }
void ManyPackLibbz2Loop(benchmark::State& s) { manyRow(s, manyLibbz2Loop, false); }
void ManyCheck(benchmark::State& s) { manyRow(s, manyCheck, true); }
void ManyCheckBzip2Test(benchmark::State& s) { manyRow(s, manyCheckTool, true); }
void ManyList(benchmark::State& s) { manyRow(s, manyList, true); }
void ManyListTar(benchmark::State& s) { manyRow(s, manyListTool, true); }
void ManyExtract(benchmark::State& s) { manyRow(s, manyExtract, true); }
void ManyExtractTar(benchmark::State& s) { manyRow(s, manyExtractTool, true); }
void ManyWholeJob(benchmark::State& s) { manyRow(s, wholeJob, false); }
void ManyWholeJobTools(benchmark::State& s) { manyRow(s, wholeJobTools, false); }

// Argument 0: compressible text, 1: random bytes.
BENCHMARK(WriteType0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Tool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteEnveloped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2ToolCipherHash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ExtractFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2ToolDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ApiWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ApiRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ApiCoSign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpensslCoSign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// A few seconds per run: one iteration a row (repeat with --benchmark_repetitions).
BENCHMARK(ManyPack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyPackTarBzip2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyPackLibbz2Loop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyCheck)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyCheckBzip2Test)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyList)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyListTar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyExtract)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyExtractTar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyWholeJob)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ManyWholeJobTools)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
