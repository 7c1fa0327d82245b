/* A secure message through a message server, end to end:
 *
 *   zelto_exchange_walkthrough <provider library> <PKI folder> <server address> <server port>
 *                              <file to send> <work folder>
 *
 * The PKI folder is what `zelto-testpki --party srv --party alice --party bob` makes (the CA,
 * the CRL, each party's certificates and key containers); the server is the test message
 * server serving alice and bob with the key of "srv". The program
 *   1. binds the provider and configures the certificate verifier with the CA kept in alice's
 *      container and the CRL, so that every login checks the server's certificate against it;
 *   2. caches bob's exchange certificate (for the envelope) and the server's signature
 *      certificate (to check the server's confirmations without a directory), both verified
 *      against the CA by CArchAddCertificate (the PKI gives both keys an OID the cache keeps
 *      for certificates given by a caller, 1.3.6.1.4.1.6801.1.8.x);
 *   3. as alice: makes the secure message for bob, sends it to the server's sending folder and
 *      checks the server's signed confirmation with vcCheckConfirm;
 *   4. as bob: lists his receiving folder and receives every message in it (each one's
 *      signature verified, his signed confirmation written back to the server) into
 *      <work folder>/bob, skipping the confirmation nodes the listing also holds.
 * Every failure is printed with the library's own text of its code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "carch_api.h"
#include "carch_composite.h"
#include "cert_cache.h"
#include "exchange_api.h"
#include "kcsp_binding.h"
#include "pki_utility.h"
#include "read_file.h"
#include "report.h"

/* The stand-in provider's setting of its container folder (a provider parameter). */
#define STANDIN_PP_ROOT 0x5A01u
#define PATH_LEN 4096

/* Leaf first, as the library prints a certificate's subject and every call takes it. */
static const char* kAlice = "CN=alice;O=Zelto Test;C=KZ";
static const char* kBob = "CN=bob;O=Zelto Test;C=KZ";

static int vc_report(const char* step, int code, int detail) {
    char text[512];
    vcGetErrorString(code, detail, text, sizeof text, 1);
    fprintf(stderr, "%s failed: %s\n", step, text);
    return 1;
}

/* A confirmation text on one line: its "\r\n" shown as " | ". */
static const char* one_line(char* text) {
    char* p;
    while ((p = strstr(text, "\r\n")) != NULL) memcpy(p, " |", 2);
    return text;
}

/* Step 2 for one certificate file of the PKI folder: its subject into subject (CARCH_DN_MAX + 1
 * bytes, leaf first); with keep, the certificate goes into the host-wide cache through the
 * archive API, which verifies it first. */
static int read_certificate(const char* pki, const char* file, const char* work, int keep, char* subject) {
    char path[PATH_LEN];
    long len = 0;
    void* h = NULL;
    unsigned char* cert;
    int rc;
    snprintf(path, sizeof path, "%s/%s", pki, file);
    if (!(cert = read_file(path, &len))) return fprintf(stderr, "cannot read %s\n", path), 1;
    /* A handle of an enveloped type takes recipient certificates; it is dropped unfinished. */
    snprintf(path, sizeof path, "%s/draft.tbz", work);
    rc = CArchCreate(&h, 1, path, NULL, 0);
    if (rc == 0)
        rc = CArchGetCert(h, 7, NULL, cert, &len, subject, NULL, NULL, NULL, NULL, NULL, NULL);
    if (rc == 0 && keep) rc = CArchAddCertificate(h, cert, len);
    if (rc != 0) rc = report(file, rc, CArchLastError(h));
    if (h) CArchClose(h);
    remove(path);
    free(cert);
    if (rc == 0 && keep) printf("cached and verified: %s of %s\n", file, subject);
    return rc;
}

static int prepare(const char* pki, const char* work, char* sender, char* recipient) {
    char server[CARCH_DN_MAX + 1];
    char path[PATH_LEN];
    long crlLen = 0;
    unsigned char* crl;
    int ext = 0, rc;
    snprintf(path, sizeof path, "%s/crl.der", pki);
    if (!(crl = read_file(path, &crlLen))) return fprintf(stderr, "cannot read %s\n", path), 1;
    rc = SetVerify("alice", crl, (unsigned long)crlLen, 1, &ext);
    free(crl);
    if (rc != 0) return report("SetVerify", rc, ext);
    printf("verifier: CA from alice's container and the CRL; server certificates are checked against it\n");
    if (InitCertCache() > 1) return fprintf(stderr, "the certificate cache is not available\n"), 1;
    return read_certificate(pki, "alice-sig.der", work, 0, sender) ||
           read_certificate(pki, "bob-exch.der", work, 1, recipient) ||
           read_certificate(pki, "srv-sig.der", work, 1, server);
}

/* A handle on the server as user, in folder dirtype (0 receiving, 1 sending). The certificate
 * store is the server itself ("ldap://" names no directory). */
static int open_server(void** h, const char* host, const char* port, const char* user, const char* dn, int dirtype,
                       char* serverId) {
    int rc = vcOpenRemote(h, (char*)host, (char*)port, (char*)user, (char*)dn, dirtype, 30, 300, serverId,
                          "ldap://", 0, 3600, 0, "", 0, "", "", "");
    if (rc != 0) return vc_report("vcOpenRemote", rc, vcGetLastError(NULL));
    printf("%s logged in to %s:%s, the server is %s\n", user, host, port, serverId);
    return 0;
}

static int send_message(const char* host, const char* port, const char* out, const char* name) {
    void *local = NULL, *remote = NULL;
    char serverId[VC_DN_SIZE], text[VC_PATH_SIZE];
    unsigned char* conf = NULL;
    long confLen = 0;
    CMS_SIGN_INFO* info = NULL;
    int rc = vcOpenLocal(&local, (char*)out);
    if (rc != 0) return vc_report("vcOpenLocal", rc, vcGetLastError(NULL));
    if (open_server(&remote, host, port, "alice", kAlice, 1, serverId)) return vcClose(local), 1;
    rc = vcCopyMessage(remote, (char*)name, local, &conf, &confLen, text);
    if (rc != 0) {
        vc_report("sending", rc, vcGetLastError(remote));
    } else {
        printf("sent %s; the server's confirmation (%ld bytes): \"%s\"\n", name, confLen, one_line(text));
        /* The confirmation block stays with the handle until its close: checked here. */
        rc = vcCheckConfirm(serverId, conf, (unsigned long)confLen, &info);
        if (rc == 0 && info->count > 0)
            printf("the confirmation is signed by %s at %s\n", info->signers[0]->senderDN,
                   info->signers[0]->signTimeText ? info->signers[0]->signTimeText : "?");
        else
            fprintf(stderr, "the server's confirmation does not check (%d)\n", rc);
    }
    vcClose(remote);
    vcClose(local);
    return rc != 0;
}

/* A listing of the receiving folder holds more than new messages: the messages received
 * before (until they are deleted) and confirmation nodes, named "CONFIRMATION::" and a
 * message's name (the receiver's own confirmations, and those its recipients sent back for
 * the messages it sent). A confirmation node is no message: received, it would be checked as
 * one, fail, and earn an ERROR confirmation of its own, so a receiver skips it. */
static int is_confirmation(const char* name) { return strncmp(name, "CONFIRMATION::", 14) == 0; }

/* Receives every message of bob's receiving folder into inbox. */
static int receive_messages(const char* host, const char* port, const char* inbox) {
    void *local = NULL, *remote = NULL;
    char serverId[VC_DN_SIZE], text[VC_PATH_SIZE];
    VcListItem* items = NULL;
    long confLen = 0;
    int n = 0, i, received = 0, rc = vcOpenLocal(&local, (char*)inbox);
    if (rc != 0) return vc_report("vcOpenLocal", rc, vcGetLastError(NULL));
    if (open_server(&remote, host, port, "bob", kBob, 0, serverId)) return vcClose(local), 1;
    /* P among the sort keys asks for each message's priority; without it every entry lists 3. */
    rc = vcList(remote, "NP", &items, &n);
    if (rc != 0) vc_report("vcList", rc, vcGetLastError(remote));
    if (rc == 0) printf("bob's receiving folder:\n");
    for (i = 0; rc == 0 && i < n; ++i) {
        printf("  %-40s %10u bytes, priority %u\n", items[i].name, items[i].size, items[i].priority);
        if (is_confirmation(items[i].name)) {
            printf("    a confirmation, not a message: skipped\n");
            continue;
        }
        /* The listing's names stay valid until the next vcList or vcClose on the handle. */
        rc = vcCopyMessage(local, items[i].name, remote, NULL, &confLen, text);
        if (rc != 0) {
            vc_report("receiving", rc, vcGetLastError(local));
        } else {
            const int detail = vcGetLastError(local);
            printf("    received into %s: %s\n    bob's signed confirmation went back to the server (%ld bytes): \"%s\"\n",
                   inbox, detail == 0 ? "its signature is valid" : "ITS CHECK FAILED", confLen, one_line(text));
            rc = detail != 0;
            ++received;
        }
    }
    vcClose(remote);
    vcClose(local);
    if (rc == 0 && received == 0) fprintf(stderr, "no message in bob's receiving folder\n");
    return rc != 0 || received == 0;
}

int main(int argc, char** argv) {
    char containers[PATH_LEN], out[PATH_LEN], inbox[PATH_LEN], name[64];
    char sender[CARCH_DN_MAX + 1], recipient[CARCH_DN_MAX + 1];
    char ref[33];
    char* recipients[1];
    int rc;
    if (argc != 7) {
        fprintf(stderr, "usage: %s <provider library> <PKI folder> <server address> <server port> <file> <work folder>\n",
                argv[0]);
        return 2;
    }
    if ((rc = LoadKesraCSP(argv[1])) != 0) return fprintf(stderr, "cannot bind the provider %s (%d)\n", argv[1], rc), 1;
    snprintf(containers, sizeof containers, "%s/containers", argv[2]);
    if (!CPSetProvParam(0, STANDIN_PP_ROOT, (const uint8_t*)containers, 0))
        return fprintf(stderr, "the provider refused the container folder %s\n", containers), 1;
    snprintf(out, sizeof out, "%s/out", argv[6]);
    snprintf(inbox, sizeof inbox, "%s/bob", argv[6]);
    mkdir(argv[6], 0700);
    mkdir(out, 0700);
    mkdir(inbox, 0700);
    if (prepare(argv[2], argv[6], sender, recipient)) return 1;

    recipients[0] = recipient;
    /* Flags 3: alice's signature certificate into the message and her exchange certificate
     * into the envelope, so that bob checks and opens it without a directory. */
    rc = CreateCMSFromFile(argv[6], argv[5], "alice", sender, "", 0, "", 3600, recipients, 1, out, ref, 2,
                           "zelto-core exchange example", 3, false);
    if (rc != 0) return report("CreateCMSFromFile", rc, CArchSmpLastError);
    snprintf(name, sizeof name, "%s.cms", ref);
    printf("alice made %s for bob from %s\n", name, argv[5]);

    if (send_message(argv[3], argv[4], out, name)) return 1;
    return receive_messages(argv[3], argv[4], inbox);
}
