/* Complete tasks built from the archive API (carch_api.h): opening a received message with
 * its signatures checked, creating a secure message from one file, backing a folder up into
 * a plain archive and restoring it, and the name-pattern matcher of the backup.
 *
 * Results are archive API codes, passed on unchanged from the step that failed; 262 answers
 * a message without a signature, 263 and 264 a backup of a tree that cannot be read whole.
 * OpenCArchSignInfoEx, OpenCArchSignInfo and CreateCMSFromFile leave the detail code of the
 * failing step in CArchSmpLastError (zelto_startup.h) on every failure; no failure leaves a
 * handle open. DNs (myDN, recipients) are best given as the library prints a certificate's
 * subject, leaf first with ";" (see carch_api.h).
 *
 * OpenCArchSignInfo(Ex) and CreateCMSFromFile reach the directory of storeHost/storePort for
 * the certificates the host-wide cache and the message do not give (the signers'; the
 * recipients' and the own exchange and signature certificates when the key container keeps
 * none). Their handles are their own and get no store time-out: a directory that accepts and
 * never answers holds each fetch 600 seconds, with no way to shorten it. A store that names
 * no directory (storeHost "" or "ldap://", storePort 0) is never waited for. */
#ifndef ZELTO_CARCH_COMPOSITE_H
#define ZELTO_CARCH_COMPOSITE_H

#include <stdbool.h>

#include "carch_api.h"

#define CARCH_ERR_NOT_SIGNED 262 /* "Message is not signed" */
/* CreateCArchBackup: a part of the tree cannot be read (a nested folder that cannot be
 * opened or read, an entry whose status cannot be read, a path beyond 511 bytes); no
 * archive is made. */
#define CARCH_ERR_TREE_UNREAD 263 /* "Backup: a part of the folder tree cannot be read" */
/* CreateCArchBackup: the tree holds a link whose owner may not read what it leads to; no
 * archive is made. */
#define CARCH_ERR_FOREIGN_LINK 264 /* "Backup: a link whose owner may not read its target" */

#ifdef __cplusplus
extern "C" {
#endif

/* Detail code of the last failed composite operation (process-wide, no lock). In a program
 * with several threads it may hold another thread's code: a failure on another thread can
 * replace it between this thread's failure and its read. */
extern int CArchSmpLastError;

/* Opens fname, sets the store (host, port, validTime; proxy when not empty; nodeSession, a
 * TVNodes*, as the signature store's fallback when non-NULL) and the include-certificate flag
 * word (CArchSetParam 10), opens the provider session of container for myDN and checks every
 * signature. 0: *ph stays open and *out / *count (the handle's signer report, see SignData in
 * carch_api.h) stay valid until CloseCArchSignInfo(*ph); a signer may still read as not
 * verified (verified 0), and SignData says what that covers: no call reports why. Any
 * failure: *ph is NULL. 262 (detail 0): the message's type has no signature bit. 11: the
 * signed data changed. 12: a signed message without a signature entry (its signing failed
 * when it was made: detail 0), or a signer's certificate the store could not give (detail 2
 * no store reachable, 5 not found, or the verifier's code). flags bit 0 takes the signers'
 * certificates from the message, so a receiver without a directory sets it, and the sender
 * must have included them (its flags bit 0). */
int OpenCArchSignInfoEx(void** ph, char* fname, char* container, char* myDN, char* storeHost, int storePort,
                        char* proxy, int validTime, unsigned int flags, void* nodeSession, SignData** out,
                        int* count);
/* OpenCArchSignInfoEx without a node store. */
int OpenCArchSignInfo(void** ph, char* fname, char* container, char* myDN, char* storeHost, int storePort,
                      char* proxy, int validTime, unsigned int flags, SignData** out, int* count);
/* CArchClose(h) when h is non-NULL, else 0. */
int CloseCArchSignInfo(void* h);

/* Creates a secure message (enveloped and signed; marked with 0x10 when mark is true) of the
 * one file srcFile for the recipients, signed with container for myDN, with the comment
 * ("Vnode message" when NULL or empty) and priority; flags as CArchSetParam 10 (bit 0 puts the
 * signer's certificate into the message, bit 1 the sender's exchange certificate into the
 * envelope: a receiver without a directory needs them); proxy a proxy URL ("" none).
 * srcFile must name a regular file (or a link to one): a folder or any other kind of file
 * answers 2 before anything is written. A relative srcFile is taken from the current folder,
 * not from workDir (a name the current folder lacks: 6, detail 122); the entry is named by its
 * last component. The message is written under workDir, in a hidden folder of the call's own
 * (two calls sharing workDir never meet, whatever their process ids; what a killed call left
 * there is removed by a later call) and, complete, moved to outDir/<reference>.cms
 * (ref receives the 32-character reference and its NUL: 33 bytes), copied when the two
 * folders lie on different file systems; 0 is answered only once outDir is flushed (an outDir
 * its user may write and search but not read, a drop box, cannot be flushed by that user and
 * is passed over), and a work copy is removed only then. A message that cannot be moved, or whose outDir cannot be
 * flushed, waits complete in workDir as <reference>.cms and answers 4 with the detail 122
 * (outDir cannot be opened) or 123 (the move or a flush failed); ref names it. A message
 * that replaced a file of its name in outDir, or may have (a file system without an
 * exclusive rename), stays there, whole, when outDir cannot be flushed: 4 with the detail
 * 123, and nothing waits. A later call
 * for the same send (the same file by its whole path, its size and time, recipients, signer,
 * comment, priority and mark) makes its message from the file as it is then and, once that
 * message is delivered, removes every one of that send left waiting, or once it waits in its
 * turn, every one but the one made last, its own too when a later one waits (ref names the
 * new one): retries never leave a second copy, two calls that meet (also where the lock
 * excludes only within one host, and whatever another process does meanwhile to a waiting
 * message: its mode, an attribute, a link) leave the later one's message, and a message of
 * another send is never removed (when workDir is outDir itself, nothing waits there: every
 * call makes its own message). A waiting message carries its send's label and the time it
 * was finished as user extended attributes, set before it waits; on
 * a file system that keeps none, nothing is superseded and each waiting message stays until
 * its caller removes it. Calls that supersede take turns through a lock (flock) on workDir,
 * waited for a few seconds at most: where another process holds it longer (a stopped call,
 * a job run under flock(1)), the call answers as it would and leaves the older messages
 * waiting. Any other failure removes the unfinished message. */
int CreateCMSFromFile(char* workDir, char* srcFile, char* container, char* myDN, char* storeHost, int storePort,
                      char* proxy, int validTime, char** recipients, int recipientCount, char* outDir, char* ref,
                      int priority, char* comment, unsigned int flags, bool mark);

/* Backs srcDir up into the plain archive file archive (comment "ZELTO CArch Backup"): the
 * listed items (all levels when recursive) whose path relative to srcDir matches pattern by
 * GlobTest. The archive is written aside and replaces a regular file of that name (last
 * night's backup) only once it is whole, at the final close, as CArchCreate and CArchClose
 * do: a failure or a kill at any step leaves what stood under the name (when the folder's
 * flush fails after the rename, the name keeps the new, whole archive and the call fails). A
 * name that leads to anything but a regular file is not replaced (CArchCreate's code).
 * A backup is whole or is not made: 0 only when nothing of the tree was left out. A nested
 * folder the caller cannot open or read (no permission, no descriptor left), an entry whose
 * status cannot be read or a path beyond 511 bytes fails it with 263, and a symbolic link
 * in the tree that is neither the caller's own (effective user's), nor root's, nor made by
 * the owner of the file or folder it leads to fails it with 264 (a link another user
 * planted in a folder that user may write never carries a file that user may not read into
 * the archive; every link of a chain, and every link on the way to an entry, must pass).
 * Either way last night's backup stays. Names beginning with "." are left out, as are links
 * that lead nowhere (a missing target, a loop): they hold nothing to back up. Links on
 * srcDir's own path are the caller's and are followed. CArchSmpLastError is not changed. */
int CreateCArchBackup(char* srcDir, char* archive, bool recursive, char* pattern);
/* Restores a backup below destDir (created when missing). Every entry name is checked before
 * anything is written (no absolute name, no ".." component, no link, non-folder or entry of
 * another kind below destDir on its way: 10); the entries are extracted into a hidden work
 * folder under destDir and then moved into place, replacing files of the same names, so a
 * failure never leaves a removed file without its replacement. Restored folders take their
 * stored modes within the process umask. Every folder that received a new name (destDir and
 * the folders made above it included) is flushed to the disk before 0 (a folder its user may
 * not read, a drop box, cannot be flushed by that user and is passed over); a flush that fails
 * is 10. A work folder that a restore killed midway left is removed by the next restore into
 * destDir. CArchSmpLastError is not changed. */
int RestoreCArchBackup(char* archive, char* destDir);
/* 1 when name matches pattern, else 0: '?' one character, '*' any run (also across '/'),
 * "[...]" / "[!...]" a character class with ranges; "*" and "*.*" match every name; letter
 * case counts. Its work is at most the name's length times the pattern's, however many '*'
 * the pattern has and whatever the name holds (a file another user put in a backed-up tree). */
int GlobTest(char* pattern, char* name);

#ifdef __cplusplus
}
#endif

#endif
