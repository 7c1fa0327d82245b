/* A C99 client of the archive API: writes an encrypted, signed archive for two recipients,
 * then lists it, extracts it and reads its signer as each recipient.
 *
 *   zelto_carch_c_client PROVIDER CONTAINER_ROOT STORE_HOST STORE_PORT ARCHIVE
 *       AUTHOR_DN RECIPIENT1_DN RECIPIENT1_LDAP_DN RECIPIENT2_DN RECIPIENT2_LDAP_DN
 *
 * The containers are named after the common names "alice" (author), "bob" and "carol"; the
 * CA kept with alice's signature key is the verifier's.
 * Exit status 0 when every step gave what it should; otherwise a message on stderr. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "carch_api.h"
#include "kcsp_binding.h"
#include "pki_utility.h"

#define STANDIN_PP_ROOT 0x5A01u

static const char kText[] = "A secure message for two recipients.\n";

static int fail(const char* step, void* h, int rc) {
    char text[512];
    CArchGetErrorString(rc, CArchLastError(h), text, sizeof text, 1);
    fprintf(stderr, "%s: %d: %s\n", step, rc, text);
    return 1;
}

static int write_archive(char** argv) {
    void* h = NULL;
    char* recipients[2];
    ArchListItem item;
    int rc = CArchCreate(&h, 3, argv[5], "c client", 8);
    if (rc) return fail("CArchCreate", NULL, rc);
    if ((rc = CArchSetStore(h, argv[3], atoi(argv[4]), 3600))) return fail("CArchSetStore", h, rc);
    if ((rc = CArchInitCrypt(h, "alice", argv[6]))) return fail("CArchInitCrypt", h, rc);
    recipients[0] = argv[8];
    recipients[1] = argv[10];
    if ((rc = CArchSetRecipients(h, recipients, 2))) return fail("CArchSetRecipients", h, rc);
    memset(&item, 0, sizeof item);
    item.kind = 1;
    item.name = "letter.txt";
    item.size = (uint32_t)(sizeof kText - 1);
    item.mode = 0100640;
    if ((rc = CArchAddMemFile(h, &item, (unsigned char*)kText))) return fail("CArchAddMemFile", h, rc);
    if ((rc = CArchClose(h))) return fail("CArchClose", NULL, rc);
    return 0;
}

static int read_archive(char** argv, const char* container, const char* dn) {
    void* h = NULL;
    int type = 0, n = 0, signers = 0;
    ArchListItem* items = NULL;
    SignData* info = NULL;
    unsigned char out[sizeof kText];
    int rc = CArchOpen(&h, &type, argv[5]);
    if (rc) return fail("CArchOpen", NULL, rc);
    if (type != 3) return fail("archive type", h, 3);
    if ((rc = CArchSetStore(h, argv[3], atoi(argv[4]), 3600))) return fail("CArchSetStore", h, rc);
    if ((rc = CArchInitCrypt(h, (char*)container, dn))) return fail("CArchInitCrypt", h, rc);
    if ((rc = CArchListArchFile(h, &items, &n))) return fail("CArchListArchFile", h, rc);
    if (n != 1 || strcmp(items[0].name, "letter.txt") != 0 || items[0].origSize != sizeof kText - 1)
        return fail("listing", h, 9);
    if ((rc = CArchExtrMemFile(h, &items[0], out))) return fail("CArchExtrMemFile", h, rc);
    if (memcmp(out, kText, sizeof kText - 1) != 0) return fail("extracted text", h, 10);
    if ((rc = CArchGetSignInfo(h, &info, &signers))) return fail("CArchGetSignInfo", h, rc);
    if (signers != 1 || info[0].verified != 1) return fail("signer", h, 12);
    if ((rc = CArchClose(h))) return fail("CArchClose", NULL, rc);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 11) {
        fprintf(stderr, "usage: see the head of carch_c_client.c\n");
        return 2;
    }
    if (LoadKesraCSP(argv[1]) != 0) return fail("LoadKesraCSP", NULL, 13);
    if (!CPSetProvParam(0, STANDIN_PP_ROOT, (const uint8_t*)argv[2], 0)) return fail("container root", NULL, 13);
    /* Certificates are verified only through a CA: the one kept with alice's key. */
    if (SetVerify("alice", NULL, 0, 0, NULL) != 0) return fail("SetVerify", NULL, 17);
    if (write_archive(argv)) return 1;
    if (read_archive(argv, "bob", argv[7])) return 1;
    if (read_archive(argv, "carol", argv[9])) return 1;
    return 0;
}
