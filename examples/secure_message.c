/* A secure message from one party to another, end to end:
 *
 *   zelto_secure_message <provider library> <PKI folder> <file to send> <work folder>
 *   zelto_secure_message --receive <provider library> <PKI folder> <message> <work folder>
 *
 * The PKI folder is what `zelto-testpki --party alice --party bob` makes: the CA (ca.der), the
 * CRL (crl.der), each party's certificates (<name>-sig.der, <name>-exch.der) and their key
 * containers (containers/). The sender is alice, the recipient bob. The program
 *   1. binds the cryptographic provider by its path and points it at the containers;
 *   2. configures the certificate verifier with the CA kept in alice's container and the CRL;
 *   3. verifies bob's exchange certificate and adds it to the host-wide certificate cache,
 *      where the envelope finds it without asking a directory;
 *   4. creates the secure message (compressed, encrypted for bob, signed by alice with her
 *      certificate included) in <work folder>/out, named after its reference;
 *   5. as bob: verifies its signatures and, only when there is one and all are valid, names
 *      the signer as the sender, shows the envelope and entries, and extracts them into
 *      <work folder>/received; otherwise shows each signer's state and exits with 1.
 * With --receive, step 4 is left out and bob receives the message given, made elsewhere.
 * A signature covers the stored bytes of every file entry with data, nothing else: entry
 * names, the comment and the envelope's author are shown as unsigned.
 * Every failure is printed with the library's own text of its code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "carch_api.h"
#include "carch_composite.h"
#include "cert_cache.h"
#include "dn_norm.h"
#include "kcsp_binding.h"
#include "pki_utility.h"
#include "read_file.h"
#include "report.h"

/* The stand-in provider's setting of its container folder (a provider parameter). */
#define STANDIN_PP_ROOT 0x5A01u

#define PATH_MAX_LEN 4096

static void join(char* out, const char* dir, const char* name) { snprintf(out, PATH_MAX_LEN, "%s/%s", dir, name); }

/* Steps 2 and 3: the verifier, then bob's certificate checked into the cache. The parties'
 * subjects, read from their certificates, go to sender and recipient (CARCH_DN_MAX + 1
 * bytes each). */
static int prepare(const char* pki, const char* work, char* sender, char* recipient, int* cacheOwner) {
    char path[PATH_MAX_LEN];
    long crlLen = 0, certLen = 0, sigLen = 0;
    unsigned char* crl;
    unsigned char* cert;
    unsigned char* own;
    void* h = NULL;
    int ext = 0, rc;

    join(path, pki, "crl.der");
    if (!(crl = read_file(path, &crlLen))) return fprintf(stderr, "cannot read %s\n", path), 1;
    rc = SetVerify("alice", crl, (unsigned long)crlLen, 1, &ext);
    free(crl);
    if (rc != 0) return report("SetVerify", rc, ext);
    rc = ChkVerify();
    printf("verifier: CA from alice's container, CRL of %ld bytes; ChkVerify() = %d (%s)\n", crlLen, rc,
           rc ? "CA and CRL current" : "not ready");

    rc = InitCertCache();
    *cacheOwner = rc == 0;
    printf("certificate cache: InitCertCache() = %d (%s)\n", rc,
           rc == 0 ? "created, empty" : rc == 1 ? "kept by another live process, shared" : "not available");

    join(path, pki, "bob-exch.der");
    cert = read_file(path, &certLen);
    join(path, pki, "alice-sig.der");
    own = read_file(path, &sigLen);
    if (!cert || !own) return free(cert), free(own), fprintf(stderr, "cannot read the certificates in %s\n", pki), 1;
    /* A handle of an enveloped type takes recipient certificates. This one is only used for
     * that: it is dropped unfinished, and its file with it. */
    join(path, work, "draft.tbz");
    rc = CArchCreate(&h, 1, path, NULL, 0);
    if (rc != 0) return free(cert), free(own), report("CArchCreate", rc, CArchLastError(NULL));
    rc = CArchGetCert(h, 7, NULL, own, &sigLen, sender, NULL, NULL, NULL, NULL, NULL, NULL);
    if (rc == 0) rc = CArchGetCert(h, 7, NULL, cert, &certLen, recipient, NULL, NULL, NULL, NULL, NULL, NULL);
    if (rc == 0) rc = CArchAddCertificate(h, cert, certLen);
    ext = CArchLastError(h);
    free(cert);
    free(own);
    CArchClose(h);
    remove(path);
    if (rc != 0) return report("caching bob's certificate", rc, ext);
    printf("sender: %s\nrecipient: %s, exchange certificate verified and cached\n", sender, recipient);
    return 0;
}

/* The kind of message its main header names. */
static const char* type_text(unsigned type) {
    switch (type & 3u) {
    case 3: return "encrypted, signed";
    case 2: return "signed";
    case 1: return "encrypted";
    default: return "neither encrypted nor signed";
    }
}

/* Step 5: everything bob sees of the message. Its entries are extracted only when it has a
 * signer and every signature verified; otherwise each signer's state is shown and nothing
 * is written. The sender named is the signer: the envelope's author, like the entry names
 * and the comment, is not covered by the signature. */
static int receive(const char* message, char* me, const char* received) {
    void* h = NULL;
    SignData* signers = NULL;
    int count = 0, rc, i, n = 0, verified = 0, author_signed = 0;
    char* author = NULL;
    char** names = NULL;
    ArchMainInfo info;
    ArchListItem* items = NULL;
    unsigned char* memo = NULL;
    int memoLen = 0;

    /* No directory: the signer's certificate travels in the message. */
    rc = OpenCArchSignInfo(&h, (char*)message, "bob", me, "", 0, "", 3600, 1, &signers, &count);
    if (rc != 0) return report("OpenCArchSignInfo", rc, CArchSmpLastError);
    printf("\nreceived %s\n", message);
    for (i = 0; i < count; ++i) {
        printf("  signed by %s at %s: signature %s\n", signers[i].sender, signers[i].signTimeText,
               signers[i].verified ? "valid" : "NOT VALID");
        verified += signers[i].verified != 0;
    }
    if (count < 1 || verified < count) {
        fprintf(stderr, "refused: %s; nothing extracted\n",
                count < 1 ? "the message has no signature" : "not every signature is valid");
        CloseCArchSignInfo(h);
        return 1;
    }
    for (i = 0; i < count; ++i) printf("  sender: %s (signer, verified)\n", signers[i].sender);
    if ((rc = CArchGetMainInfo(h, &info)) != 0) goto failed;
    {
        time_t created = (time_t)info.created;
        char when[32];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&created));
        printf("  created %s UTC, priority %u, type %u (%s)\n", when, (unsigned)info.priority, (unsigned)info.type,
               type_text(info.type));
    }
    if (CArchGetComment(h, &memo, &memoLen) == 0)
        printf("  comment (not signed): \"%.*s\"\n", memoLen, (const char*)memo);
    if (info.type & 1u) {
        if ((rc = CArchGetEnvelopInfo(h, &author, &names, &n)) != 0) goto failed;
        for (i = 0; i < count; ++i) author_signed = author_signed || compare_dn(author, signers[i].sender) == 0;
        if (!author_signed) printf("  the envelope names %s as its author, who did not sign it\n", author);
        printf("  to");
        for (i = 0; i < n; ++i) printf(" %s", names[i]);
        printf("\n");
    }
    if ((rc = CArchListArchFile(h, &items, &n)) != 0) goto failed;
    for (i = 0; i < n; ++i) {
        if ((rc = CArchExtrListFile(h, &items[i], (char*)received, false)) != 0) goto failed;
        printf("  %s: %u bytes (%u stored) extracted into %s\n", items[i].name, (unsigned)items[i].origSize,
               (unsigned)items[i].size, received);
    }
    CloseCArchSignInfo(h);
    return 0;
failed:
    report("reading the message", rc, CArchLastError(h));
    CloseCArchSignInfo(h);
    return 1;
}

/* Step 4, then step 5. */
static int send_and_receive(char* work, const char* file, char* sender, char* recipient, char* out,
                            const char* received) {
    char message[PATH_MAX_LEN + 48];
    char ref[33];
    char* recipients[1];
    struct stat st;
    int rc;

    /* Encrypted for bob, signed by alice; flags 1: her certificate goes into the signature. */
    recipients[0] = recipient;
    rc = CreateCMSFromFile(work, (char*)file, "alice", sender, "", 0, "", 3600, recipients, 1, out, ref, 3,
                           "zelto-core example", 1, false);
    if (rc != 0) return report("CreateCMSFromFile", rc, CArchSmpLastError);
    snprintf(message, sizeof message, "%s/%s.cms", out, ref);
    if (stat(message, &st) != 0) return fprintf(stderr, "%s is missing\n", message), 1;
    printf("\nalice sent %s to bob: %s (%lld bytes)\n", file, message, (long long)st.st_size);

    return receive(message, recipient, received);
}

int main(int argc, char** argv) {
    char containers[PATH_MAX_LEN], out[PATH_MAX_LEN], received[PATH_MAX_LEN];
    char sender[CARCH_DN_MAX + 1], recipient[CARCH_DN_MAX + 1];
    const char* file;
    int rc, cacheOwner = 0, receiveOnly = 0;

    if (argc == 6 && strcmp(argv[1], "--receive") == 0) {
        receiveOnly = 1;
        ++argv;
    } else if (argc != 5) {
        fprintf(stderr,
                "usage: %s <provider library> <PKI folder> <file to send> <work folder>\n"
                "       %s --receive <provider library> <PKI folder> <message> <work folder>\n",
                argv[0], argv[0]);
        return 2;
    }
    file = argv[3];
    if ((rc = LoadKesraCSP(argv[1])) != 0) return fprintf(stderr, "cannot bind the provider %s (%d)\n", argv[1], rc), 1;
    join(containers, argv[2], "containers");
    if (!CPSetProvParam(0, STANDIN_PP_ROOT, (const uint8_t*)containers, 0))
        return fprintf(stderr, "the provider refused the container folder %s\n", containers), 1;
    printf("provider: %s, containers in %s\n", argv[1], containers);

    join(out, argv[4], "out");
    join(received, argv[4], "received");
    mkdir(argv[4], 0700);
    mkdir(out, 0700);
    rc = prepare(argv[2], argv[4], sender, recipient, &cacheOwner);
    if (rc == 0)
        rc = receiveOnly ? receive(file, recipient, received)
                         : send_and_receive(argv[4], file, sender, recipient, out, received);
    /* The cache this program made goes with it: the test PKI's serial numbers repeat from
     * one run to the next, and other programs on the host share the cache. */
    if (cacheOwner) DelCertCache();
    return rc;
}
