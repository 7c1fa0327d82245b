/* Result codes of the LDAP client (TLDAPCLIENT) beside the LDAP result codes 0 to 80 that a
 * server sends: -1 an entry or a search in progress, the client's own codes 200 to 233,
 * socket codes 240 to 259, SASL codes 270 to 284 and TLS codes 290 to 300 and 311 to 314.
 * GetErrorString gives their English texts. */
#ifndef ZELTO_LDAP_CLIENT_CODES_H
#define ZELTO_LDAP_CLIENT_CODES_H

enum LdapClientCode {
    LDAPC_IN_PROGRESS = -1,        /* a search entry was read; more follow */
    LDAPC_SUCCESS = 0,
    LDAPC_SERVER_REFERRAL = 10,
    LDAPC_SASL_BIND_IN_PROGRESS = 14,
    /* client's own codes */
    LDAPC_ERR_CONTROL_INDEX = 200,
    LDAPC_ERR_NO_CONTROLS = 201,
    LDAPC_ERR_DN_EMPTY = 202,
    LDAPC_ERR_EXTENSION = 203,
    LDAPC_ERR_PROXY = 204,         /* proxy settings refused */
    LDAPC_ERR_URL = 205,           /* URL does not parse, has no host or a port above 65535 */
    LDAPC_ERR_URL_SCHEME = 206,
    LDAPC_ERR_MEMORY = 207,
    LDAPC_ERR_OID_EMPTY = 208,
    LDAPC_ERR_BIND_PARAM = 209,    /* another host or port than the live connection's, or an
                                      ldaps URL on a live connection without TLS */
    LDAPC_REFERENCE = 210,         /* a search reference was read */
    LDAPC_ERR_RESPONSE_CHECK = 211,
    LDAPC_ERR_RESPONSE_FORMAT = 212,
    LDAPC_ERR_NOT_LDAP = 213,      /* response element is not a SEQUENCE */
    LDAPC_ERR_MESSAGE_ID = 214,
    LDAPC_ERR_RESPONSE_READ = 215,
    LDAPC_ERR_DN_SIZE = 216,
    LDAPC_ERR_RESPONSE_EMPTY = 217,
    LDAPC_ERR_RESPONSE_TOO_LONG = 218, /* over 16 MiB */
    LDAPC_ERR_RESPONSE_TYPE = 219,
    LDAPC_ERR_RESPONSE_WAIT_TYPE = 220,
    LDAPC_ERR_SCHEMA_FORMAT = 221,
    LDAPC_ERR_SCHEMA_LOADED = 222,
    LDAPC_ERR_SCHEMA_NO_SUCH = 223,
    LDAPC_ERR_SCHEMA_NOT_LOADED = 224,
    LDAPC_ERR_SCHEMA_PARSE = 225,
    LDAPC_ERR_SCHEMA_TIME = 226,
    LDAPC_ERR_NOT_LDAP_SERVICE = 227, /* the answer to a bind is not an LDAP message */
    LDAPC_ERR_CONTROL_NOT_FOUND = 228,
    LDAPC_ERR_SEARCH_FINISHED = 229,
    LDAPC_ERR_SEARCH_HANDLE = 230,
    LDAPC_ERR_REQUEST = 231,
    LDAPC_ERR_ATTR_NAME_EMPTY = 232,
    LDAPC_ERR_ATTR_VALUE_EMPTY = 233,
    /* socket failures (conv_error_sock) */
    LDAPC_ERR_SOCK_OTHER = 239,    /* a connect failure without a code of its own (no text) */
    LDAPC_ERR_SOCK_RECEIVE = 252,
    LDAPC_ERR_SOCK_SEND = 254,
    LDAPC_ERR_SOCK_TIMEOUT = 256,
    LDAPC_ERR_SOCK_ABORTED = 259,
    /* SASL failures (conv_error_sasl) */
    LDAPC_ERR_SASL_FIRST = 270,
    LDAPC_ERR_SASL_BADPARAM = 276,
    LDAPC_ERR_SASL_NOTINIT = 281,
    LDAPC_ERR_SASL_OTHER = 284,
    /* TLS failures */
    LDAPC_ERR_SSL_FIRST = 290,
    LDAPC_ERR_SSL_ACTIVE = 314     /* TLS is already active on the connection */
};

/* Kinds of socket failure for conv_error_sock. */
enum LdapSockErrorKind { LDAPC_KIND_CONNECT = 1, LDAPC_KIND_SEND = 2, LDAPC_KIND_RECEIVE = 3, LDAPC_KIND_TLS = 4 };

#endif
