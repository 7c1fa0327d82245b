// Messages the example receivers are tried on, beyond the one the example sends itself:
//
//   zelto-message-fixture signed PROVIDER PKI FILE OUT
//       alice's signed-only message of FILE (her certificate included), written to OUT;
//   zelto-message-fixture author MESSAGE CERTIFICATE OUT
//       MESSAGE with its envelope's author replaced by CERTIFICATE's subject, written to OUT.
//
// The envelope's author is an unprotected attribute of the envelope and the archive hash
// does not cover the envelope, so the rewritten message keeps every signature valid: only
// the envelope entry's header, the main header's envelope length and their checksums change.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_format.h"
#include "carch_api.h"
#include "kcsp_binding.h"
#include "tcms_simple.h"
#include "vsha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stand-in provider's setting of its container folder (a provider parameter).
constexpr unsigned kStandinRoot = 0x5A01u;

bool read_all(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<bool>(in) || in.eof();
}

bool write_all(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// A DER element kept as a tree, so that one element can be replaced and the lengths of
// everything around it follow.
struct Der {
    uint8_t tag = 0;
    Bytes value;             // primitive content
    std::vector<Der> parts;  // constructed content
};

bool parse(const Bytes& in, size_t& at, size_t end, Der& out) {
    if (end - at < 2) return false;
    out.tag = in[at++];
    if ((out.tag & 0x1f) == 0x1f) return false;  // no high tag numbers in these structures
    size_t len = in[at++];
    if (len & 0x80) {
        const size_t n = len & 0x7f;
        if (n < 1 || n > 4 || end - at < n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | in[at++];
    }
    if (len > end - at) return false;
    const size_t stop = at + len;
    if (out.tag & 0x20) {
        while (at < stop) {
            out.parts.emplace_back();
            if (!parse(in, at, stop, out.parts.back())) return false;
        }
    } else {
        out.value.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(stop));
        at = stop;
    }
    return true;
}

bool parse_all(const Bytes& in, Der& out) {
    size_t at = 0;
    return parse(in, at, in.size(), out) && at == in.size();
}

void encode(const Der& d, Bytes& out) {
    Bytes content;
    if (d.tag & 0x20) {
        for (const Der& p : d.parts) encode(p, content);
    } else {
        content = d.value;
    }
    out.push_back(d.tag);
    const size_t len = content.size();
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
    } else {
        Bytes n;
        for (size_t v = len; v; v >>= 8) n.insert(n.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | n.size()));
        out.insert(out.end(), n.begin(), n.end());
    }
    out.insert(out.end(), content.begin(), content.end());
}

// The DER of a dotted OID (every arc below 2^28, the first two combined below 128).
Bytes oid_value(const char* dotted) {
    std::vector<unsigned long> arcs;
    for (const char* p = dotted; *p;) {
        char* next = nullptr;
        arcs.push_back(std::strtoul(p, &next, 10));
        p = *next ? next + 1 : next;
    }
    Bytes out{static_cast<uint8_t>(arcs[0] * 40 + arcs[1])};
    for (size_t i = 2; i < arcs.size(); ++i) {
        Bytes arc;
        for (unsigned long v = arcs[i];; v >>= 7) {
            arc.insert(arc.begin(), static_cast<uint8_t>((v & 0x7f) | (arc.empty() ? 0 : 0x80)));
            if (v < 0x80) break;
        }
        out.insert(out.end(), arc.begin(), arc.end());
    }
    return out;
}

// The attribute of type oid among the set of attributes, or nullptr.
Der* attribute(Der& attrs, const Bytes& oid) {
    for (Der& a : attrs.parts)
        if (a.tag == 0x30 && !a.parts.empty() && a.parts[0].tag == 0x06 && a.parts[0].value == oid) return &a;
    return nullptr;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zelto-message-fixture signed PROVIDER PKI FILE OUT\n"
                 "       zelto-message-fixture author MESSAGE CERTIFICATE OUT\n");
    return 2;
}

int fail(const char* what) {
    std::fprintf(stderr, "zelto-message-fixture: %s\n", what);
    return 1;
}

int make_signed(const std::string& provider, const std::string& pki, const std::string& file, const std::string& out) {
    if (LoadKesraCSP(provider.c_str()) != 0) return fail("the provider cannot be bound");
    const std::string containers = pki + "/containers";
    if (!CPSetProvParam(0, kStandinRoot, reinterpret_cast<const uint8_t*>(containers.c_str()), 0))
        return fail("the provider refuses the container folder");
    Bytes cert;
    if (!read_all(pki + "/alice-sig.der", cert) || cert.empty()) return fail("alice's certificate cannot be read");
    char comment[] = "from alice";
    void* h = nullptr;
    if (CArchCreate(&h, 2, const_cast<char*>(out.c_str()), comment, static_cast<int>(std::strlen(comment))) != 0)
        return fail("the message cannot be created");
    static char alice[CARCH_DN_MAX + 1];
    long certLen = static_cast<long>(cert.size());
    int incCert = 1, n = 0;
    ArchListItem* items = nullptr;
    bool ok = CArchGetCert(h, 7, nullptr, cert.data(), &certLen, alice, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr) == 0 &&
              CArchSetParam(h, 10, &incCert, 0, 0) == 0 && CArchInitCrypt(h, const_cast<char*>("alice"), alice) == 0 &&
              CArchListDir(h, const_cast<char*>(file.c_str()), false, &items, &n) == 0 && n == 1 &&
              CArchAddListFile(h, &items[0]) == 0;
    if (!ok) std::fprintf(stderr, "zelto-message-fixture: archive code %d\n", CArchLastError(h));
    if (CArchClose(h) != 0) ok = false;
    if (!ok) std::remove(out.c_str());
    return ok ? 0 : fail("the signed message cannot be written");
}

int rewrite_author(const std::string& message, const std::string& certificate, const std::string& out) {
    Bytes file, cert;
    if (!read_all(message, file) || !read_all(certificate, cert)) return fail("an input cannot be read");
    // The new author: the certificate's subject (tbsCertificate's sixth field, its version
    // being present).
    Der c;
    if (!parse_all(cert, c) || c.parts.empty() || c.parts[0].parts.size() < 6) return fail("not a certificate");
    const Der subject = c.parts[0].parts[5];

    if (file.size() < ARCH_MAIN_HEADER_SIZE) return fail("not an archive");
    MAINHEADER mh;
    arch_main_decode(file.data(), &mh);
    uint64_t envAt = 0;
    if (arch_envelope_offset(file.size(), mh.envLen, mh.signLen, &envAt) != 0 || envAt < ARCH_CMS_ENTRY_OVERHEAD)
        return fail("the message has no envelope");
    const size_t headerAt = static_cast<size_t>(envAt) - ARCH_CMS_ENTRY_OVERHEAD;
    FILEHEADER fh;
    arch_file_decode(file.data() + headerAt, &fh);
    if (fh.type != ARCH_ENTRY_ENVELOPE || fh.storedSize != mh.envLen) return fail("the envelope entry is not found");

    // ContentInfo { type, [0] EnvelopedData { ..., [1] unprotectedAttrs } }.
    const Bytes envDer(file.begin() + static_cast<std::ptrdiff_t>(envAt),
                       file.begin() + static_cast<std::ptrdiff_t>(envAt + mh.envLen));
    Der env;
    if (!parse_all(envDer, env) || env.parts.size() < 2 || env.parts[1].parts.empty())
        return fail("the envelope does not parse");
    Der& data = env.parts[1].parts[0];
    if (data.parts.empty() || data.parts.back().tag != 0xa1) return fail("the envelope has no unprotected attributes");
    Der* author = attribute(data.parts.back(), oid_value(CMSS_OID_AUTHOR));
    if (!author || author->parts.size() < 2 || author->parts[1].parts.size() != 1)
        return fail("the envelope names no author");
    author->parts[1].parts[0] = subject;
    Bytes rewritten;
    encode(env, rewritten);

    fh.storedSize = fh.originalSize = static_cast<uint32_t>(rewritten.size());
    Sha1Ctx sha;
    vsha1_init(&sha);
    vsha1_reset(&sha);
    vsha1_update(&sha, rewritten.data(), rewritten.size());
    vsha1_final(&sha, fh.digest);
    arch_file_seal(&fh);
    mh.envLen = fh.storedSize;
    arch_main_seal(&mh);

    Bytes result(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerAt));
    arch_main_encode(&mh, result.data());
    uint8_t raw[ARCH_FILE_HEADER_SIZE];
    arch_file_encode(&fh, raw);
    result.insert(result.end(), raw, raw + ARCH_FILE_HEADER_SIZE);
    const auto name = file.begin() + static_cast<std::ptrdiff_t>(headerAt + ARCH_FILE_HEADER_SIZE);
    result.insert(result.end(), name, name + ARCH_CMS_NAME_LEN);
    result.insert(result.end(), rewritten.begin(), rewritten.end());
    result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(envAt + envDer.size()), file.end());
    return write_all(out, result) ? 0 : fail("the rewritten message cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "signed" && argc == 6) return make_signed(argv[2], argv[3], argv[4], argv[5]);
    if (command == "author" && argc == 5) return rewrite_author(argv[2], argv[3], argv[4]);
    return usage();
}
