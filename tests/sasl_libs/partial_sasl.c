/* A library with only the first five functions of the SASL binding: binding it must stop
 * at sasl_client_step. */
void sasl_version(void) {}
void sasl_dispose(void) {}
int sasl_client_init(void) { return 0; }
int sasl_client_new(void) { return 0; }
int sasl_client_start(void) { return 0; }
