/* The exchange API: handles on message stores (a local directory or a message server),
 * listings, directory changes, parameters, message information, result texts.
 *
 * Every function takes a handle made by vcOpenLocal or vcOpenRemote and returns a result
 * code (0 success; 1000 + a store code from the opens; 2001 to 2032 below); the detail code
 * of a failure is kept in the handle (vcGetLastError). A handle is valid exactly while it is
 * registered, from its open to its vcClose. A handle is used by one thread at a time;
 * vcAbort is the one call meant for another thread.
 *
 * The login of vcOpenRemote fetches the server's certificate by the serial the server names
 * (from the certificate store, else from the server itself), wants the server's DN as its
 * subject and checks it with the process-wide verifier, which accepts a certificate only
 * when it was issued by the CA it holds. A login never loads a CA: a client loads it before
 * the first open (SetVerify of pki_utility.h with the user's key container). Without a CA
 * nothing is verified: the verifier answers 285 ("No CA certificate to verify the
 * certificate") and vcOpenRemote answers 1285 (vcGetLastError(NULL) 285). A server whose
 * certificate carries a critical extension the verifier does not recognise is refused the
 * same way (1288, 288) before the login sends its session key.
 *
 * DN forms. mydn is the user's own DN, best given leaf first as the library prints a
 * certificate's subject, "CN=alice;O=Zelto Test;C=KZ" (see carch_api.h). What comes back:
 * the server's identity (reply of vcOpenRemote, PIPE_STRUCT.serverId) is the text the server
 * gives at its login, unchanged: a DN in whatever form the server keeps it, or a host-like
 * name (the test message server gives root first, "C=KZ;O=Zelto Test;CN=srv"); give it to
 * vcCheckConfirm as it came. The DNs that vcGetEnvpInfo, vcGetSignInfo and vcCheckConfirm
 * (CMS_SIGNER.senderDN) hand out are the message's Names as the library prints them, leaf
 * first with ";": "CN=alice;O=Zelto Test;C=KZ", and the server's "CN=srv;O=Zelto Test;C=KZ".
 *
 * The certificate store and its time limits. A call that needs a certificate first asks the
 * host-wide cache (cert_cache.h) and, when the cache does not serve it, a certificate store:
 * an LDAP directory, then (for a server handle) the server's own certificate nodes. A
 * directory that accepts and never answers holds each such fetch for one store time-out,
 * 600 seconds unless set (the longest wait for the directory's next bytes, tldapclient.h);
 * a call that fetches several certificates may wait once for each. Which calls reach it:
 *   vcOpenRemote      the login fetches the server's certificate from the store of
 *                     store_host/store_port once, for both steps of its key exchange: a
 *                     directory that just timed out is not asked again within the login.
 *                     Its wait is 600 s, after which the server's own certificate node
 *                     serves: no parameter can be set before the open; only a store that
 *                     names no directory ("ldap://", "") spares the wait;
 *   vcCopyMessage     sending: the check of the server's confirmation, and receiving and
 *   vcDelMessage      vcDelMessage: the signing of the own confirmation when the key container
 *                     keeps no certificate, use the handle's session store, bounded by
 *                     vcSetParam parameter 12 on the server handle (600 s until set);
 *   vcCopyMessage     receiving: the check of the message's signers runs through an archive
 *                     handle of its own (OpenCArchSignInfoEx of carch_composite.h) with the
 *                     server handle's store host, port, proxy and validity time. Its store
 *                     waits 600 s per fetch: parameter 12 does not reach it, nor does anything
 *                     else;
 *   vcCheckConfirm    asks the default store (see there) and waits 600 s per fetch, with no
 *                     way to shorten it.
 * No other call of this API reaches a directory. */
#ifndef ZELTO_EXCHANGE_API_H
#define ZELTO_EXCHANGE_API_H

#include <stdint.h>
#include <time.h>

#include "archive_format.h"
#include "tcms_simple.h"

#ifdef __cplusplus
class TVNodes;
class TCMSSIMPLE;
extern "C" {
#else
typedef struct TVNodes TVNodes;
typedef struct TCMSSIMPLE TCMSSIMPLE;
#endif

/* Result codes. */
#define VC_OK 0
#define VC_ERR_CONNECT 1000           /* 1000 + the store's code from the opens */
#define VC_ERR_CHDIR 2001
#define VC_ERR_ABORTED 2002
#define VC_ERR_LIST 2003
#define VC_ERR_COPY 2004
#define VC_ERR_OPEN 2005
#define VC_ERR_READ 2006
#define VC_ERR_CLOSE 2007
#define VC_ERR_HEADER 2008
#define VC_ERR_CONF_COPY 2009
#define VC_ERR_CONF_OPEN 2010
#define VC_ERR_CONF_SIZE 2011
#define VC_ERR_CONF_READ 2012
#define VC_ERR_CONF_WRITE 2013
#define VC_ERR_CONF_CHECK 2014
#define VC_ERR_CONF_CREATE 2015
#define VC_ERR_BLOCKS_OPEN 2016
#define VC_ERR_BLOCKS_SIZE 2017
#define VC_ERR_BLOCKS_READ 2018
#define VC_ERR_BLOCKS_CLOSE 2019
#define VC_ERR_DELETE 2020
#define VC_ERR_CMD_CONF_CREATE 2021
#define VC_ERR_CMD_CONF_OPEN 2022
#define VC_ERR_CMD_CONF_WRITE 2023
#define VC_ERR_ENVELOPE 2024
#define VC_ERR_SIGNATURE 2025
#define VC_ERR_HANDLE 2026
#define VC_ERR_CHECK 2027
#define VC_ERR_PARAM 2028
#define VC_ERR_CONF_CLOSE 2029
#define VC_ERR_DELAYED 2030
#define VC_ERR_REPEATED 2031
/* A send whose server confirmation names another message: its text does not begin with the
 * sent message's name and "\r\n". */
#define VC_ERR_CONF_NAME 2032

/* Sizes of the handle's text fields (with their terminating zero). */
#define VC_DN_SIZE 4096
#define VC_PATH_SIZE 260
#define VC_BLOCK_SIZE 4096
#define VC_CONF_SIZE 8192
/* The caller's buffer for a comment of vcGetInfoMessageEx: 127 characters and a zero. */
#define VC_MEMO_SIZE 128

/* Server directories of serverDir. */
#define VC_DIR_RECEIVE 0 /* "dwn" */
#define VC_DIR_SENT 1    /* "upl" */
#define VC_DIR_DESKTOP 2 /* "$DESKTOP$" */

typedef void (*vc_progress_fn)(void* context, int to, long done, long total, const char* name);

/* One entry of vcList. name points into the store's listing and is valid until the next
 * vcList or vcClose on that handle; numbers are cut to 32 bits. */
typedef struct VcListItem {
    int kind; /* 0 directory, 1 any other node */
    char* name;
    uint32_t size;
    uint32_t mtime;
    uint32_t mode;
    uint32_t nlink;
    uint32_t priority; /* 1..5: the message's priority only in a priority listing (sort
                          keys with P or p); any other listing gives 3 for every entry */
} VcListItem;

/* The handle record. Clients read it (the connection information is kept for their
 * monitoring) but change it only through the functions below. */
typedef struct PIPE_STRUCT {
    int remote;             /* 0 local directory store, 1 message server */
    int detail;             /* detail code of the last failed operation */
    VcListItem* items;      /* array of the last vcList, owned */
    TVNodes* store;         /* the node store, owned */
    int aborted;            /* 1 after vcAbort (read and written atomically) */
    int serverDir;          /* VC_DIR_* the handle is in */
    char mydn[VC_DN_SIZE];  /* own DN given at a remote open */
    char serverId[VC_DN_SIZE]; /* the server's identity from the login */
    char prof[VC_PATH_SIZE];   /* key container given at a remote open */
    char location[VC_PATH_SIZE]; /* directory of a local store */
    vc_progress_fn progress;
    void* context;
    unsigned char copyBuffer[VC_BLOCK_SIZE];
    unsigned char* signCopy; /* signature block of the last vcGetInfoMessage, owned */
    long signLen;
    unsigned char* envCopy;  /* envelope block of the last vcGetInfoMessage, owned */
    long envLen;
    unsigned char* confBuffer; /* VC_CONF_SIZE bytes, owned */
    long confSize;
    TCMSSIMPLE* parser;     /* CMS parser of vcGetEnvpInfo and vcGetSignInfo, owned */
    int sockFd;             /* descriptor of the server connection */
    char peerIp[64];
    char peerName[VC_PATH_SIZE];
    uint64_t sentBytes;
    uint64_t receivedBytes;
    char storeHost[VC_PATH_SIZE]; /* certificate store host */
    int storePort;
    int validTime;          /* validity in seconds of cached certificates */
    int storeTimeOut;       /* certificate store time-out (parameter 12) */
    int includeCert;        /* include-certificate flags (parameter 10) */
    char proxyUrl[VC_PATH_SIZE];
    char repeatDir[VC_PATH_SIZE]; /* repeat directory of a local handle, "" for none */
    int repeatInterval;     /* seconds; 0 = no repeat check */
} PIPE_STRUCT;

/* Detail code of the last failed open (process-wide). */
extern int vcLastError;

/* Opens a local directory store: 0; 2026 (no registry, ph NULL); 1000 + the store's code. */
int vcOpenLocal(void** ph, char* location);
/* Opens a message server store and logs in.
 *   host, port      the server's address (a name or dotted address) and its port as text;
 *   prof            the user's key container (at most 259 characters);
 *   mydn            the user's DN (at most 4095 characters; see "DN forms" above);
 *   dirtype         0 enters "dwn" (messages to receive), 1 "upl" (messages sent), 2
 *                   "$DESKTOP$"; any other value enters none;
 *   timeout         1..1800 seconds: the connect's limit and the longest wait for the
 *                   server's next bytes in every later call on the handle;
 *   idle            60..3600 seconds: the idle time the login asks the server for ("SITE
 *                   IDLE"), after which the server may end a session that does nothing;
 *                   a timeout or idle outside its range answers 1121 (detail 121) and
 *                   nothing is sent;
 *   reply           receives the server's identity (VC_DN_SIZE bytes);
 *   store_host,     the session's certificate store: store_port not 0 makes the URL
 *   store_port      "ldap://store_host:store_port"; store_port 0 takes store_host as the
 *                   whole URL ("ldap://host:port", "ldaps://..."). "ldap://", "" and NULL
 *                   name no directory: the server's certificate nodes serve alone, at once
 *                   (no default store is asked). Certificates a directory does not give
 *                   (it cannot be reached) are read from the server. A store URL over 255
 *                   characters (CARCH_STORE_URL_MAX) answers 2028;
 *   valid_time      seconds a certificate in the host-wide cache counts as fresh (the
 *                   process-wide age limit of its lookups, SetCertValidTime);
 *   proxy_type      0 direct; 1 HTTP (CONNECT), 2 SOCKS4/4a, 3 SOCKS5, 4 telnet: the server
 *                   connection and the certificate store's go through the proxy at
 *                   proxy_host and proxy_port, with proxy_user and proxy_pass when it asks
 *                   for them ("" none); proxy_exclude lists the hosts reached directly
 *                   ("" none; names or addresses separated by blanks, "," or ";", each
 *                   matching from the start, "*x" at the end), and localhost and 127.0.0.1
 *                   are always reached directly. With proxy_type 0 the other five are not
 *                   used. A type outside 0..4, an empty proxy_host, or settings the socket
 *                   or the certificate store cannot take (a proxy_user or proxy_pass of 128
 *                   characters or more) answer 1130 (detail 130, the proxy's parameters)
 *                   before any connection. The handle keeps the proxy as a URL (proxyUrl,
 *                   user and password percent-encoded: every character other than letters,
 *                   digits and "-._~" takes three) for the signer checks of its receives:
 *                   a proxy whose URL would not fit it answers 2028 before anything is sent.
 * 0; 2026; 1000 + the login's code (vcGetLastError(NULL) gives it); 2001 when the directory
 * cannot be entered; 2028 for a text that does not fit its handle field. */
int vcOpenRemote(void** ph, char* host, char* port, char* prof, char* mydn, int dirtype, int timeout, int idle,
                 char* reply, char* store_host, int store_port, int valid_time, int proxy_type, char* proxy_host,
                 int proxy_port, char* proxy_user, char* proxy_pass, char* proxy_exclude);
/* Closes the handle; a local handle with a repeat directory then removes its expired entries
 * (repeat_clear_path), unless that directory has become the handle's own folder (a link
 * retargeted since it was set), whose files are the received messages themselves. */
int vcClose(void* h);
/* Marks the handle aborted and, for a server, stops its connection at once. */
int vcAbort(void* h);
int vcRegCallback(void* h, void* context, vc_progress_fn progress);
/* Lists the current directory sorted by sortkeys (see vn_sort_by). A P or p among the keys
 * makes it a priority listing: a local store reads each message's priority from its header,
 * a server is asked for them ("LIST P"; a server that refuses gives the plain listing).
 * Without P or p the priorities are not read and every entry lists 3, so "N" lists a
 * priority-2 message as 3 where "NP" lists it as 2. An empty listing gives *n 0 and *items
 * NULL. A local listing leaves out a symbolic link that another user made to a file that
 * user does not own (see vcCopyMessage), as it leaves out an entry it cannot read.
 * A listing holds every node of the directory, not only new messages: a server's receiving
 * directory also holds the messages received before (a receive leaves them there until
 * vcDelMessage) and confirmation nodes, named "CONFIRMATION::" + a message's name (the
 * user's own confirmations of what it received or deleted, and those its recipients sent
 * back for its messages), listed with priority 3. A receiver tells them by that prefix and
 * skips them: vcCopyMessage of a confirmation node checks it as a message, stores it, answers
 * 0 with detail 301 and sends an ERROR confirmation "CONFIRMATION::CONFIRMATION::<name>". */
int vcList(void* h, char* sortkeys, VcListItem** items, int* n);
int vcChangeDir(void* h, char* dir);
/* Parameter 14 (a local handle's repeat folder) refuses, with 2028, a folder that is the
 * handle's own folder (by name or through a link): a repeated message would be moved onto
 * itself, out of the folder. Parameter 12 (the store time-out) refuses 0 or less with 2028,
 * nothing changed: a socket takes no such time-out.
 * On a server handle parameter 1 (a store URL) and parameter 2 (a proxy URL; "" changes
 * nothing) reach the session's certificate store and the signer checks of later receives
 * (the handle's storeHost, storePort 0, and proxyUrl); a store URL over 255 characters
 * (CARCH_STORE_URL_MAX of carch_api.h) or a proxy URL over 259 answers 2028 with nothing
 * changed. A proxy URL the store cannot apply (one that does not parse or
 * of a scheme other than http, https, socks4, socks5, telnet: detail 205; settings the socket
 * cannot take: 204) answers 2028, and from then on neither the session's store nor a
 * receive's signer check makes any connection (a receive stores the message and answers
 * 2027, detail 2, without a confirmation) until a proxy URL the store takes is given. */
int vcSetParam(void* h, int param, void* value, int ivalue, int reserved);
int vcIsRemote(void* h);
/* NULL: vcLastError; a registered handle: its detail; else 2026. */
int vcGetLastError(void* h);
/* Text of a result in English (english non-zero) or Russian (Windows-1251), with the
 * detail: "%s (ext=%d (%s))". A code outside this API's table that is an extended code with
 * a text (as vcCheckConfirm answers: 38, 105, ...) takes that text; any other code reads
 * "Unknown error [code] (ext=...)". The detail 0 names no detail: its text is the extended
 * table's "Not specified", so a success prints "Success (ext=0 (Not specified))". Copied
 * only when bufsize exceeds its length; returns the length + 1 in every case. */
int vcGetErrorString(int code, int ext, char* buf, unsigned long bufsize, int english);

/* The envelope and signature blocks of a message, read from the end of its file; the
 * pointers stay valid until the next call on the handle or its close. A local message is
 * read through a link only as vcCopyMessage reads one (else its open fails, detail 146). */
int vcGetInfoMessage(void* h, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen);
/* The same, and the comment into memo (VC_MEMO_SIZE bytes; may be NULL). */
int vcGetInfoMessageEx(void* h, char* name, unsigned char** env, long* envlen, unsigned char** sign, long* signlen,
                       char* memo);
/* Decodes an envelope block: signing time, author DN and recipient DNs (caller buffers of
 * VC_DN_SIZE bytes; *count is the capacity in and the recipient count out). */
int vcGetEnvpInfo(void* h, unsigned char* cms, long len, time_t* signTime, char* author, char** names, int* count);
/* Decodes a signature block: signer DNs (VC_DN_SIZE-byte buffers, dns may be NULL) and
 * signing times (times may be NULL); *count is the capacity in and the signer count out. */
int vcGetSignInfo(void* h, unsigned char* cms, long len, char** dns, long** times, int* count);

/* Copies the message name from handle src to handle dst. The direction follows the kinds of
 * the two handles:
 *   local to local    a plain copy (2004 when it fails);
 *   local to server   sending: the server's signed confirmation is read back and checked
 *                     against the server's identity, and its text must begin with the name
 *                     and "\r\n" (2032 otherwise: a confirmation of another message, which
 *                     may be an old one played back); conftext receives its text, conf and
 *                     conflen the confirmation block (owned by dst, valid until its next copy
 *                     or close); detail 300 when the text reports an error; 2030 (detail 132)
 *                     when the server delays its check;
 *   server to local   receiving: the message's signatures are verified, a signed confirmation
 *                     ("<name>\r\nOK", or an ERROR text) is written back to the server and
 *                     its text put into conftext, its length into conflen (conf stays NULL); a
 *                     message that failed verification stays received with detail 301; 2027
 *                     (detail 2) when the certificate store cannot be reached (no
 *                     confirmation); 2031 when the repeat directory of dst holds the message
 *                     already (confirmed again: it is stored whole; see repeate_check for
 *                     where it stays); 2028 before anything is received when that repeat
 *                     directory has become dst's own folder;
 *   server to server  a relay; the destination server's confirmation is copied back to the
 *                     source server (2009 when that fails).
 * A local source is read through a symbolic link (in the name's place or on its way) only
 * when the link is the caller's (effective user's) own, root's, or made by the owner of the
 * file it leads to, every link of a chain included: another user's link planted in a shared
 * outbox to a file that user may not read is 2004, detail 146, and nothing is written for it.
 * The copy resumes a message the destination holds in part. A local destination has one writer
 * at a time: a copy or receive holds an exclusive lock (flock) on the file while it writes it
 * (a receive until its confirmation is written), and another one of the same name meanwhile,
 * from this or another process, fails at once with 2004, detail 127, leaving the file to the
 * writer; a writer that died leaves its cut file unlocked, for the next copy to complete.
 * Where the file system offers no locks at all (flock answers ENOLCK, as NFS without its lock
 * service) the copy goes on without one. A copy answers 0 only for a file of the source's
 * size whose data and name are on the disk: the file and its folder (and a folder made on its
 * way) are flushed first, before a receive writes its confirmation (a folder its user may
 * write and search but not read, a drop box, cannot be flushed by that user: the copy goes on
 * without that flush and answers 0 with the whole file), and a flush made that fails is
 * 2004, detail 123, with no confirmation written; a receive confirms only the message it
 * stored itself, checked through the file it wrote and holds (never its name opened again,
 * which another party may have replaced meanwhile), and one that resumed a file whose bytes fail the check fetches the whole
 * message again before it confirms anything. A name from a server must be one
 * plain file name (no "/", "." or ".."), and "CONFIRMATION::" + name must fit VC_PATH_SIZE
 * bytes: 2028 otherwise, before anything is sent or written. A receive also refuses a name
 * that holds '*', '?' or '[' (2028, detail 145, before anything is received or confirmed):
 * stored, such a name would read as a pattern to whatever later deletes or matches the
 * folder's files by name, one message's name taking the others. The message stays on the
 * server, unconfirmed, where vcDelMessage on the server handle removes it; names this library
 * gives its messages (a reference and ".cms") never hold such characters. conftext holds VC_PATH_SIZE
 * bytes (a longer text is signed whole and cut there); every output may be NULL. A copy that
 * either handle's vcAbort stopped returns 2002. */
int vcCopyMessage(void* dst, char* name, void* src, unsigned char** conf, long* conflen, char* conftext);
/* vcCopyMessage without the abort rule: the direction's own result. */
int vc_copy_message(void* dst, char const* name, void* src, unsigned char** conf, long* conflen, char* conftext);
/* Deletes a message; on a server a signed "<name>\r\nDELETE" confirmation follows it. 0;
 * 2020 (detail the store's code); 2021 to 2023 for the confirmation; 2002; 2026.
 * On a local handle a name is first taken as it stands: when something of the handle's folder
 * has that name, that alone is the node, whatever characters the name holds ("Q?.cms" removes
 * the message of that name, never "QA.cms" beside it). Only a name with '*' or '?' that names
 * nothing is a pattern, expanded below the folder as the shell's globbing expands it (detail
 * 128 when it matches nothing). Only regular files are removed (detail 127 when nothing was),
 * and nothing outside the handle's folder: an absolute name, or one with a ".." component, is
 * 2020 with detail 145 before anything is looked at, no pattern matches "." or ".." (an
 * escaped "\.\." neither), and a folder on the way that is a link is not followed (what lies
 * behind it stays; detail 127, or 128 for a pattern). A receive never stores a message under
 * a name with a pattern character (see vcCopyMessage), so a received message's own name always
 * removes that message alone.
 * On a server handle the name goes to the server (KILL), which decides what it names. */
int vcDelMessage(void* h, char* name);
/* Checks a confirmation block without a handle: signer is the expected DN or host-like name.
 * 0 when the confirmation is genuine, else the check's code, an extended code that
 * vcGetErrorString renders with its text. *out (when out is not NULL) receives the decoded
 * confirmation, a copy owned by the library that stays valid on this thread until its next
 * vcCheckConfirm. Only the signature and the signer are checked: the caller compares the
 * message name at the start of the text (the texts are "<name>\r\nOK", "<name>\r\nERROR=...",
 * "<name>\r\nDELETE"), since a genuine confirmation of another message, or an old one played
 * back, passes this check as well.
 * The signer's certificate: a certificate carried in the confirmation is not used. It is
 * looked up by the serial the confirmation names, first in the host-wide cache (a record is
 * taken only when the process-wide verifier accepts it, so load the CA first: SetVerify of
 * pki_utility.h), then in the directory at the store client's default URL,
 * "ldap://localhost:62102" (CRTS_DEFAULT_PORT of tcrtsimple.h), which this call cannot
 * change; with neither the answer is 2 (no store reachable), after a connect to
 * localhost:62102 that may wait 600 seconds (see the top of this header). A C program puts
 * the server's signature certificate into the cache, verified, with CArchAddCertificate on an
 * enveloped archive handle after SetVerify; the cache keeps it only when its key OID is one
 * it keeps for given certificates (CRTS_CACHE_OID_GIVEN, 1.3.6.1.4.1.6801.1.8.x): a
 * certificate of another key OID (the system's signature OIDs among them) is verified,
 * answered 0 and not kept, and is then found only in that directory. A server handle's own
 * fetches (the login, the check of a send's confirmation) also leave a certificate read from
 * the server in the cache when its key OID is of that kind. */
int vcCheckConfirm(char* signer, unsigned char* data, unsigned long len, CMS_SIGN_INFO** out);

/* The repeat directory of a local handle (vcSetParam parameter 14). check_create_file: 0
 * when a new file can be created and written in dir, else 1 (the test file, under a hidden
 * name of the call's own, is made exclusively, never through a link, and removed again). repeat_clear_path: removes the
 * files of dir whose status changed more than interval seconds ago (interval 0 or less, or
 * an empty dir, removes nothing). */
int check_create_file(char* dir);
void repeat_clear_path(char* dir, long interval);
/* After a message was received into location: 0 when it is new (a hard link of it is made
 * in repeatDir), 2031 when repeatDir holds a link of the same name and size made less than
 * interval seconds ago, 2005 when location holds no such message. On 2031 a message that is
 * that link's file itself (still in location from its first receive) stays in location
 * untouched; a new copy (the first one left location) is moved out of location into
 * repeatDir, replacing the entry. */
int repeate_check(char* name, char* location, char* repeatDir, long interval);
/* Hard link from -> to: 0, or 1 when it cannot be made. */
int link_file(char* from, char* to);

/* Checks the 48 file bytes of a main header held in header: 0, 1 wrong magic, 2 wrong CRC. */
int convMHead(MAINHEADER* header);
/* The archive format's CRC-32 and its table (built by V_InitCRC32, which both opens call). */
extern unsigned int crc_table[256];
void V_InitCRC32(void);
unsigned int V_CRC32(unsigned char* data, int len);

#ifdef __cplusplus
}

/* The resumable copy under vcCopyMessage: name from srcStore (srcH's) to dstStore (dstH's)
 * through buf in blocks of blockSize bytes; a destination node that is not longer than the
 * source is completed from its size on, a longer one overwritten. A local destination file is
 * created when missing and held under an exclusive lock (flock) from before its size is read
 * until the copy ends: VN_ERR_ACCESS (127), nothing written, while another writer holds it;
 * VN_ERR_WRITE when the completed file does not have the source's size. Progress goes to both
 * handles' callbacks after every block. dstRemote: the destination is a server. 0, 2026,
 * 2002, 2030 (a server delayed the check of an upload), or the store's code of the step that
 * failed, the close of the destination included. */
int CopyNodeEx(PIPE_STRUCT* dstH, PIPE_STRUCT* srcH, char* name, unsigned char* buf, long blockSize,
               TVNodes* srcStore, TVNodes* dstStore, int dstRemote);
#endif

#endif
