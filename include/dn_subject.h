/* Whether a DN names the same subject as another, by meaning rather than by spelling: both
 * are read with the certificate vocabulary (every attribute type a certificate name may
 * hold, every attribute of a multi-valued part), their C, O and CN values are brought to
 * UTF-8 (a value that is not UTF-8 is 8-bit text of the default code page), and the two
 * "C=..;O=..;CN=.." forms are compared by compare_dn. */
#ifndef ZELTO_DN_SUBJECT_H
#define ZELTO_DN_SUBJECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* compare_dn's codes for the two subject forms; a DN that does not parse, or lacks C or O,
 * takes part as written, so that compare_dn reports what it lacks. */
int compare_dn_subject(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif
