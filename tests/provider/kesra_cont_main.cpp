// kesra-cont: makes and inspects key containers of the stand-in provider.
//
//   kesra-cont [--root DIR] create NAME
//   kesra-cont [--root DIR] genkey NAME ALG [PUBKEY.pem]   new request key (ALG hex, e.g.
//                                                           aa3a); prints its record number
//   kesra-cont [--root DIR] request NAME RECORD SIGNER OUT.der   certificate request
//   kesra-cont [--root DIR] bind NAME CERT                  keep a certificate (DER or PEM)
//                                                           with the container key it names
//   kesra-cont [--root DIR] ca NAME CERT                    keep a CA certificate with the
//                                                           current signature key
//   kesra-cont [--root DIR] serial-only NAME RECORD         keep only the bound serial
//   kesra-cont [--root DIR] status NAME RECORD N            fix the certificate status (-1 derives it)
//   kesra-cont [--root DIR] current NAME RECORD             make a key the container's current one
//   kesra-cont [--root DIR] list NAME
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kcsp_entry.h"
#include "standin.h"
#include "standin_container.h"

extern "C" {
// Entry points of the provider linked into this tool, declared here with C linkage.
KCSP_BOOL CPAcquireContext(KCSP_HANDLE*, const char*, uint32_t, void*);
KCSP_BOOL CPReleaseContext(KCSP_HANDLE, uint32_t);
KCSP_BOOL CPGenKey(KCSP_HANDLE, uint32_t, uint32_t, KCSP_HANDLE*);
KCSP_BOOL CPExportKey(KCSP_HANDLE, KCSP_HANDLE, KCSP_HANDLE, uint32_t, uint32_t, uint8_t*, uint32_t*);
KCSP_BOOL CPSetKeyParam(KCSP_HANDLE, KCSP_HANDLE, uint32_t, const uint8_t*, uint32_t);
KCSP_BOOL CPGetUserKey(KCSP_HANDLE, uint32_t, KCSP_HANDLE*);
KCSP_BOOL CPGetProvParam(KCSP_HANDLE, uint32_t, uint8_t*, uint32_t*, uint32_t);
}

namespace {

// Root of all containers; --root replaces it before it is handed to the provider and used by the
// direct container edits.
std::string g_root = "/tmp/kesra-standin";

// Exit code 2 marks bad arguments, apart from 1 for a failed operation.
int usage() {
    fprintf(stderr,
            "usage: kesra-cont [--root DIR] create NAME | genkey NAME ALG [PUB.pem] | request NAME RECORD SIGNER "
            "OUT | bind NAME CERT | ca NAME CERT | serial-only NAME RECORD | status NAME RECORD N | current NAME "
            "RECORD | list NAME\n");
    return 2;
}

int fail(const char* what) {
    // len 4 matches the u32 the provider writes; err stays 0 if the query itself fails.
    uint32_t err = 0, len = 4;
    // Context 0 asks for the last error without an open context.
    CPGetProvParam(0, KCSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&err), &len, 0);
    fprintf(stderr, "kesra-cont: %s failed (error 0x%x)\n", what, err);
    return 1;
}

bool readCertificate(const char* path, std::vector<uint8_t>& der) {
    // Files without a PEM header are taken as DER as they are, without parsing; an empty file is
    // refused.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (text.find("-----BEGIN") == std::string::npos) {
        der.assign(text.begin(), text.end());
        return !der.empty();
    }
    // PEM text is parsed with OpenSSL and re-encoded with i2d_X509, so only the first certificate
    // in the file is kept.
    BIO* b = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    if (!x) return false;
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    X509_free(x);
    if (n <= 0) return false;
    der.assign(p, p + n);
    OPENSSL_free(p);
    return true;
}

// Builds a key handle from a decimal record number: "3" gives kRecordIdBase | 3, and text that is
// not a number gives record 0.
uint64_t recordId(const char* num) { return standin::kRecordIdBase | strtoul(num, nullptr, 10); }

// Container edits that have no entry point: done on the container itself.
int edit(const std::string& name, const char* record, const char* what, int value) {
    // Runs the edits that no entry point offers directly on the shared Container under its mutex,
    // then saves; the record is chosen by its decimal number.
    uint32_t err = 0;
    auto c = standin::Container::open(g_root, name, false, &err);
    if (!c) return fail("open");
    std::lock_guard<std::mutex> lock(c->mutex);
    standin::Record* r = c->byNum(static_cast<uint32_t>(strtoul(record, nullptr, 10)));
    if (!r) {
        fprintf(stderr, "kesra-cont: no record %s\n", record);
        return 1;
    }
    if (!strcmp(what, "serial-only")) {
        // Only a record with a serial can drop to serial-only; clearing cert makes save write the
        // serial file and remove the certificate file.
        if (r->serial.empty()) {
            fprintf(stderr, "kesra-cont: record %s has no certificate\n", record);
            return 1;
        }
        r->cert.clear();
        r->notBefore.clear();
        r->notAfter.clear();
        r->subject.clear();
    } else if (!strcmp(what, "status")) {
        // Stored as given; -1 goes back to deriving the status from the certificate.
        r->statusOverride = value;
    } else {
        // Only selectable keys (flag 0) that have a kind can become current; the number goes into
        // that kind's slot.
        if (r->flag != 0 || r->kind() == standin::kNoKind) {
            fprintf(stderr, "kesra-cont: record %s is not a selectable key\n", record);
            return 1;
        }
        c->current[r->kind()] = r->num;
    }
    return c->save() ? 0 : fail("save");
}

// The key OID of a kept certificate's SubjectPublicKeyInfo; "-" without one.
std::string keyOid(const std::vector<uint8_t>& cert) {
    // Parses the DER again and prints the key algorithm OID in dotted form, or '-' when there is
    // no certificate, it does not parse, or no OID comes back.
    if (cert.empty()) return "-";
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    const ASN1_OBJECT* oid = nullptr;
    char text[128] = "-";
    if (x && X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&oid), nullptr, nullptr, nullptr,
                                    X509_get_X509_PUBKEY(x)) == 1 && oid)
        OBJ_obj2txt(text, sizeof text, oid, 1);
    X509_free(x);
    return text;
}

int list(const std::string& name) {
    uint32_t err = 0;
    auto c = standin::Container::open(g_root, name, false, &err);
    if (!c) return fail("open");
    std::lock_guard<std::mutex> lock(c->mutex);
    // One line per record; cert shows yes for a kept certificate, serial when only the serial is
    // kept, and none otherwise.
    for (const auto& r : c->records) {
        printf("%u alg=%04x flag=%u status=%u cert=%s current=%s subject=%s notAfter=%s ca=%s keyOid=%s\n", r.num,
               r.alg, r.flag, r.status(), r.cert.empty() ? (r.serial.empty() ? "none" : "serial") : "yes",
               c->current[r.kind()] == r.num ? "yes" : "no", r.subject.c_str(), r.notAfter.c_str(),
               r.ca.empty() ? "no" : "yes", keyOid(r.cert).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    // --root is recognised only as the first argument.
    if (i + 1 < argc && !strcmp(argv[i], "--root")) {
        g_root = argv[i + 1];
        i += 2;
    }
    // A command and a container name are always needed.
    if (argc - i < 2) return usage();
    // Passes the root to the provider so that contexts open the same directories that edit and
    // list use.
    standin_set_root(g_root.c_str());
    std::string cmd = argv[i], name = argv[i + 1];
    char** a = argv + i + 2;
    int n = argc - i - 2;

    // These commands edit or read the container object directly and never acquire a provider
    // context.
    if (cmd == "serial-only" && n == 1) return edit(name, a[0], "serial-only", 0);
    if (cmd == "status" && n == 2) return edit(name, a[0], "status", atoi(a[1]));
    if (cmd == "current" && n == 1) return edit(name, a[0], "current", 0);
    if (cmd == "list" && n == 0) return list(name);

    KCSP_HANDLE ctx = 0;
    if (cmd == "create" && n == 0) {
        // KCSP_NEW_KEYSET makes the container; the context is released at once since nothing else
        // is done with it.
        if (!CPAcquireContext(&ctx, name.c_str(), KCSP_NEW_KEYSET, nullptr)) return fail("create");
        CPReleaseContext(ctx, 0);
        return 0;
    }
    if (!CPAcquireContext(&ctx, name.c_str(), 0, nullptr)) return fail("open");
    int rc = 0;
    if (cmd == "genkey" && (n == 1 || n == 2)) {
        KCSP_HANDLE key = 0;
        // ALG is read as hex: "aa3a" gives 0xAA3A.
        uint32_t alg = static_cast<uint32_t>(strtoul(a[0], nullptr, 16));
        if (!CPGenKey(ctx, alg, 1, &key)) {
            rc = fail("genkey");
        } else {
            // The handle is kRecordIdBase | n, so its low 32 bits print as the record number n.
            printf("%u\n", static_cast<uint32_t>(key));
            uint8_t blob[1280];
            uint32_t len = sizeof blob;
            if (n == 2) {
                if (!CPExportKey(ctx, key, 0, KCSP_BLOB_PUBLIC, 0, blob, &len)) {
                    rc = fail("export");
                } else {
                    // The first 8 bytes of the exported blob are a header; the
                    // SubjectPublicKeyInfo DER after them is written out as PEM.
                    const unsigned char* p = blob + 8;
                    EVP_PKEY* pk = d2i_PUBKEY(nullptr, &p, len - 8);
                    FILE* f = fopen(a[1], "w");
                    // Succeeds only when the key parsed, the file opened and the PEM write
                    // returned true.
                    rc = pk && f && PEM_write_PUBKEY(f, pk) ? 0 : fail("write public key");
                    if (f) fclose(f);
                    EVP_PKEY_free(pk);
                }
            }
        }
    } else if (cmd == "request" && n == 3) {
        // len goes in as the buffer size and comes back as the request's length.
        std::vector<uint8_t> out(8192);
        uint32_t len = static_cast<uint32_t>(out.size());
        // RECORD names the key to put in the request and SIGNER the key that signs it; both are
        // turned into record ids.
        if (!CPExportKey(ctx, recordId(a[0]), recordId(a[1]), KCSP_BLOB_REQUEST, 0, out.data(), &len)) {
            rc = fail("request");
        } else {
            std::ofstream(a[2], std::ios::binary).write(reinterpret_cast<char*>(out.data()), len);
        }
    } else if ((cmd == "bind" || cmd == "ca") && n == 1) {
        std::vector<uint8_t> der;
        KCSP_HANDLE key = 0;
        if (!readCertificate(a[0], der)) {
            fprintf(stderr, "kesra-cont: cannot read certificate %s\n", a[0]);
            rc = 1;
        } else if (cmd == "bind") {
            // The provider binds the certificate to whichever key of the container it names.
            uint8_t rec[KCSP_KEY_RECORD_SIZE];
            uint32_t len = sizeof rec;
            // KCSP_ENUM_FIRST returns the container's first key record, and its first 8 bytes are
            // used as the key handle.
            if (!CPGetProvParam(ctx, KCSP_PP_KEY_RECORDS, rec, &len, KCSP_ENUM_FIRST)) {
                rc = fail("no key in container:");
            } else {
                memcpy(&key, rec, 8);
                // Length 0 is passed, so the provider reads the certificate's extent from the DER
                // itself.
                rc = CPSetKeyParam(ctx, key, KCSP_KP_CERTIFICATE, der.data(), 0) ? 0 : fail("bind");
            }
        } else {
            // The CA certificate goes with whatever key CPGetUserKey returns as the current
            // signature key.
            rc = CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &key) &&
                         CPSetKeyParam(ctx, key, KCSP_KP_CA_CERTIFICATE, der.data(), 0)
                     ? 0
                     : fail("ca");
        }
    } else {
        rc = usage();
    }
    // The context acquired above is released on every path, including usage errors.
    CPReleaseContext(ctx, 0);
    return rc;
}
