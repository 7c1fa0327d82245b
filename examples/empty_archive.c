/* Writes an empty, finished archive file and prints its reference string: the name under
 * which a message with no entries would be stored (with the ending ".cms").
 *
 *   zelto_empty_archive out.tbz
 */
#include <stdio.h>
#include <time.h>

#include "archive_format.h"
#include "vsha1.h"

int main(int argc, char** argv) {
    MAINHEADER header;
    unsigned char raw[ARCH_MAIN_HEADER_SIZE];
    unsigned char digest[20];
    char reference[ARCH_REFERENCE_LEN + 1];
    Sha1Ctx ctx;
    FILE* out;

    if (argc != 2) {
        fprintf(stderr, "usage: %s <archive file>\n", argv[0]);
        return 2;
    }

    arch_main_init(&header, 0, (uint32_t)time(NULL));
    arch_main_seal(&header);
    arch_main_encode(&header, raw);

    out = fopen(argv[1], "wb");
    if (!out || fwrite(raw, 1, sizeof raw, out) != sizeof raw || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (arch_main_check(raw, sizeof raw) != 0) {
        fprintf(stderr, "written header does not check\n");
        return 1;
    }

    /* The reference covers the digests of the non-empty file entries: none here. */
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    vsha1_final(&ctx, digest);
    Hash2Ref(digest, reference);
    printf("%s: %u bytes, reference %s\n", argv[1], (unsigned)sizeof raw, reference);
    return 0;
}
