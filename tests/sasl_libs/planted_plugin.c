/* A file named like a SASL mechanism plugin. Loading it leaves a marker file named
 * "planted-plugin-loaded" in the current folder, so a test can see whether it was loaded. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_mark(void) {
    int fd = open("planted-plugin-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
}

int sasl_client_plug_init(void) { return -1; }
int sasl_server_plug_init(void) { return -1; }
