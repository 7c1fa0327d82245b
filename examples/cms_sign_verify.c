/* A detached CMS signature over a document in two parts, and its check:
 *
 *   zelto_cms_sign_verify <provider library> <PKI folder> <store URL> <signer>
 *
 * The signer is a party of the test PKI whose certificates the directory at <store URL>
 * holds (examples/directory); its key container keeps its signature certificate, so signing
 * needs no directory. Checking does: the signer's certificate is looked up there by the DN
 * and serial the signature names, and verified. The program shows what each answer means:
 * 0 a valid signature, 12 a changed document, and 2 for a store that cannot be reached (as for
 * bad parameters). The exit status is 0 only when every answer is the one expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cms_message.h"
#include "kcsp_binding.h"
#include "pki_utility.h"
#include "read_file.h"

#define STANDIN_PP_ROOT 0x5A01u /* the stand-in provider's container folder */

static int expect(const char* what, int rc, int expected) {
    printf("%-40s %d%s\n", what, rc, rc == expected ? "" : "  (unexpected)");
    return rc != expected;
}

int main(int argc, char** argv) {
    char path[4096];
    unsigned char page1[] = "Contract, page 1. ", page2[] = "Page 2.", changed[] = "Page 3.";
    unsigned char* parts[2] = {page1, page2};
    int sizes[2] = {(int)strlen((char*)page1), (int)strlen((char*)page2)};
    unsigned char *crl, *cms = NULL;
    unsigned int cmsLen = 0;
    long crlLen = 0;
    int ext = 0, bad = 0;
    CMS_MESSAGE_PARAMS p;
    CMS_SIGN_INFO* info = NULL;
    void* holder = NULL;

    if (argc != 5) return fprintf(stderr, "usage: %s <provider> <PKI folder> <store URL> <signer>\n", argv[0]), 2;
    if (LoadKesraCSP(argv[1]) != 0) return 1;
    snprintf(path, sizeof path, "%s/containers", argv[2]);
    CPSetProvParam(0, STANDIN_PP_ROOT, (const uint8_t*)path, 0);
    /* A signer is verified only through a CA: the one kept with the signer's key, and the CRL. */
    snprintf(path, sizeof path, "%s/crl.der", argv[2]);
    if (!(crl = read_file(path, &crlLen))) return 1;
    if (SetVerify(argv[4], crl, (unsigned long)crlLen, 1, &ext) != 0) return free(crl), 1;
    free(crl);

    memset(&p, 0, sizeof p);
    p.size = CMS_MESSAGE_PARAMS_SIZE;
    p.container = argv[4];  /* signs with this key container */
    p.myDN = NULL;          /* the container keeps the signature certificate */
    p.storeURL = argv[3];   /* where the checking side finds the signer's certificate */
    p.validTime = 3600;
    p.encoding = 0;         /* DER; 1 gives Base64 text */

    /* The two parts are hashed as one stream: "Contract, page 1. Page 2." is signed. */
    if (expect("CMSMessageSign:", CMSMessageSign(&p, 2, parts, sizes, &cms, &cmsLen), 0)) return 1;
    bad += expect("CMSMessageVerifySign, the document:", CMSMessageVerifySign(&p, 0, cms, cmsLen, 2, parts, sizes), 0);
    /* The report of what the message claims, read for the signer just accepted. */
    if (CMSSignedInfo(&holder, cms, cmsLen, &info) == 0) {
        printf("  signed by %s\n", info->signers[0]->senderDN);
        FreeCMSSignedInfo(holder);
    }
    parts[1] = changed;
    bad += expect("  a changed document (12):", CMSMessageVerifySign(&p, 0, cms, cmsLen, 2, parts, sizes), 12);
    parts[1] = page2;
    p.storeURL = "ldap://127.0.0.1:1";
    bad += expect("  no store to find the signer in (2):", CMSMessageVerifySign(&p, 0, cms, cmsLen, 2, parts, sizes), 2);
    CMSMessageFreeRes(cms);
    return bad ? 1 : 0;
}
