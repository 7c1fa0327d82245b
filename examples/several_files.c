/* A secure message of several files through the archive API, and its receipt without a
 * certificate directory:
 *
 *   zelto_several_files <provider library> <PKI folder> <work folder> <file or folder>...
 *
 * The PKI folder is what `zelto-testpki --exch-key-oid 1.3.6.1.4.1.6801.1.8.1 --party alice
 * --party bob` makes. alice sends every file named (a folder: the files directly in it) to
 * bob as one message, <work folder>/<reference>.cms; bob checks it and extracts the files
 * into <work folder>/received. No directory is asked: bob's certificate reaches the host-wide
 * certificate cache from his file, and alice's certificates travel in the message (bob
 * receives with a cache made afresh, as on a host of his own).
 * Every failure is printed with the library's own text of its code; the exit status is 0
 * only when bob extracted every file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "carch_api.h"
#include "cert_cache.h"
#include "kcsp_binding.h"
#include "pki_utility.h"
#include "read_file.h"
#include "report.h"

#define STANDIN_PP_ROOT 0x5A01u /* the stand-in provider's container folder */
#define PATH_LEN 4096

/* A certificate file of the PKI folder into cert / *len (room for CARCH_CERT_MAX bytes). */
static int load_cert(const char* pki, const char* name, unsigned char* cert, long* len) {
    char path[PATH_LEN];
    unsigned char* data;
    snprintf(path, sizeof path, "%s/%s", pki, name);
    if (!(data = read_file(path, len)) || *len > CARCH_CERT_MAX) return free(data), fprintf(stderr, "%s?\n", path), 1;
    memcpy(cert, data, (size_t)*len);
    free(data);
    return 0;
}

/* alice: a signed message encrypted for bob, holding the files; its reference into ref. */
static int send_message(const char* pki, char* message, char** files, int nfiles, char* bob, char* ref) {
    static unsigned char aliceCert[CARCH_CERT_MAX], bobCert[CARCH_CERT_MAX];
    char alice[CARCH_DN_MAX + 1], *recipients[1];
    long aliceLen = 0, bobLen = 0;
    int flags = 3, rc, i, j, n;
    ArchListItem* items;
    void* h = NULL;

    if (load_cert(pki, "alice-sig.der", aliceCert, &aliceLen) || load_cert(pki, "bob-exch.der", bobCert, &bobLen))
        return 1;
    /* 1. A writing handle: type 3 = enveloped (bit 0) and signed (bit 1). */
    if ((rc = CArchCreate(&h, 3, message, "two reports", 11)) != 0) return report("CArchCreate", rc, CArchLastError(NULL));
    /* 2. Certificates into the message: bit 0 alice's signature certificate, bit 1 her
     *    exchange certificate in the envelope. A receiver without a directory needs both. */
    if ((rc = CArchSetParam(h, CARCH_PARAM_INC_CERT, &flags, 4, 0)) != 0) goto out;
    /* 3. The DNs as the library reads them from the certificates (leaf first, ";"). */
    if ((rc = CArchGetCert(h, 7, NULL, aliceCert, &aliceLen, alice, NULL, NULL, NULL, NULL, NULL, NULL)) != 0 ||
        (rc = CArchGetCert(h, 7, NULL, bobCert, &bobLen, bob, NULL, NULL, NULL, NULL, NULL, NULL)) != 0)
        goto out;
    /* 4. bob's exchange certificate, verified, into the host-wide cache, where the recipient
     *    lookup finds it without a directory (its key OID is one the cache keeps). */
    if ((rc = CArchAddCertificate(h, bobCert, bobLen)) != 0) goto out;
    /* 5. alice's provider session (her key container), then the envelope for bob. */
    if ((rc = CArchInitCrypt(h, "alice", alice)) != 0) goto out;
    recipients[0] = bob;
    if ((rc = CArchSetRecipients(h, recipients, 1)) != 0) goto out;
    /* 6. Each file: a listing (a file lists itself), then its items added. The next listing
     *    replaces the items of this one, so they are added before it. */
    for (i = 0; i < nfiles; ++i) {
        if ((rc = CArchListDir(h, files[i], false, &items, &n)) != 0) goto out;
        for (j = 0; j < n; ++j)
            if (items[j].kind == 1 && (rc = CArchAddListFile(h, &items[j])) != 0) goto out;
    }
    /* 7. The reference (the message's name), the priority, and the close that signs. */
    if ((rc = CArchGetReferens(h, ref)) != 0 || (rc = CArchSetPriority(h, 2)) != 0) goto out;
    rc = CArchClose(h);
    if (rc != 0) return report("CArchClose", rc, CArchLastError(NULL));
    printf("alice -> %s: %s\n", bob, message);
    return 0;
out:
    report("sending", rc, CArchLastError(h));
    CArchClose(h); /* the unfinished file: removed, or left for us without an envelope */
    remove(message);
    return 1;
}

/* bob: every signature checked, the envelope read, every file extracted into folder. */
static int receive_message(char* message, char* bob, char* folder) {
    int flags = 3, type = 0, rc, i, n = 0, verified = 0;
    SignData* signers = NULL;
    ArchListItem* items = NULL;
    char *author, **names;
    void* h = NULL;

    if ((rc = CArchOpen(&h, &type, message)) != 0) return report("CArchOpen", rc, CArchLastError(NULL));
    /* The same flag word: the signer's certificate (bit 0) and the author's (bit 1) are taken
     * from the message, so no directory is asked. */
    if ((rc = CArchSetParam(h, CARCH_PARAM_INC_CERT, &flags, 4, 0)) != 0) goto out;
    if ((rc = CArchInitCrypt(h, "bob", bob)) != 0) goto out;
    if ((rc = CArchGetSignInfo(h, &signers, &n)) != 0) goto out;
    for (i = 0; i < n; ++i) verified += signers[i].verified;
    if (n == 0 || verified < n) {
        fprintf(stderr, "refused: %d of %d signatures valid\n", verified, n);
        CArchClose(h);
        return 1;
    }
    if ((rc = CArchGetEnvelopInfo(h, &author, &names, &n)) != 0) goto out;
    printf("bob: signed by %s, envelope for %s\n", signers[0].sender, names[0]);
    if ((rc = CArchListArchFile(h, &items, &n)) != 0) goto out;
    for (i = 0; i < n; ++i) {
        if ((rc = CArchExtrListFile(h, &items[i], folder, false)) != 0) goto out;
        printf("  %s (%u bytes)\n", items[i].name, (unsigned)items[i].origSize);
    }
    /* Everything handed out above (signers, author, names, items) goes with the handle. */
    return CArchClose(h);
out:
    report("receiving", rc, CArchLastError(h));
    CArchClose(h);
    return 1;
}

int main(int argc, char** argv) {
    char containers[PATH_LEN], message[PATH_LEN], finished[PATH_LEN + 40], folder[PATH_LEN];
    char bob[CARCH_DN_MAX + 1], ref[33];
    unsigned char* crl;
    long crlLen = 0;
    int ext = 0, rc, owner;

    if (argc < 5) return fprintf(stderr, "usage: %s <provider> <PKI folder> <work folder> <file>...\n", argv[0]), 2;
    if (LoadKesraCSP(argv[1]) != 0) return fprintf(stderr, "cannot bind %s\n", argv[1]), 1;
    snprintf(containers, sizeof containers, "%s/containers", argv[2]);
    CPSetProvParam(0, STANDIN_PP_ROOT, (const uint8_t*)containers, 0);
    /* The verifier: the CA kept with alice's signature key and the CA's CRL. */
    snprintf(message, sizeof message, "%s/crl.der", argv[2]);
    if (!(crl = read_file(message, &crlLen))) return fprintf(stderr, "%s?\n", message), 1;
    rc = SetVerify("alice", crl, (unsigned long)crlLen, 1, &ext);
    free(crl);
    if (rc != 0) return report("SetVerify", rc, ext);
    owner = InitCertCache() == 0;

    mkdir(argv[3], 0700);
    snprintf(message, sizeof message, "%s/draft.tbz", argv[3]);
    snprintf(folder, sizeof folder, "%s/received", argv[3]);
    mkdir(folder, 0700);
    rc = send_message(argv[2], message, argv + 4, argc - 4, bob, ref);
    /* bob's host has a cache of its own: nothing that alice's sending put there (her exchange
     * certificate among it) helps him. */
    if (owner) {
        DelCertCache();
        owner = InitCertCache() == 0;
    }
    if (rc == 0) {
        snprintf(finished, sizeof finished, "%s/%s.cms", argv[3], ref);
        rc = rename(message, finished) != 0 ? 1 : receive_message(finished, bob, folder);
    }
    if (owner) DelCertCache();
    return rc;
}
