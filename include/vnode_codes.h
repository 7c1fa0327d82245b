/* Result codes of the node stores (extended codes 121 to 147; their texts are in the table
 * of extended error texts). */
#ifndef ZELTO_VNODE_CODES_H
#define ZELTO_VNODE_CODES_H

enum VNodeCode {
    VN_ERR_TIMEOUT_PARAM = 121,    /* "Invalid timeout parameter" */
    VN_ERR_CONNECT = 122,          /* "Unable to connect to file system or remote server" */
    VN_ERR_WRITE = 123,            /* "Error performing write/send data operation" */
    VN_ERR_READ = 124,             /* "Error performing read/receive data operation" */
    VN_ERR_ALLOC = 125,            /* "Error performing memory allocate operation" */
    VN_ERR_DESCRIPTOR = 126,       /* "Invalid descriptor" */
    VN_ERR_ACCESS = 127,           /* "No rights of access to perform this command" */
    VN_ERR_NOT_EXIST = 128,        /* "Deleted object does not exist" */
    VN_ERR_CSP_INIT = 129,         /* "Unable to initialize Cryptographic provider" */
    VN_ERR_PROXY = 130,            /* "Invalid parameters of proxy server" */
    VN_ERR_RESPONSE_SIZE = 131,    /* "The size of server response is exceed the allowable size" */
    VN_ERR_NEGATIVE = 132,         /* "Negative response from server" */
    VN_ERR_CLOSED = 133,           /* "Connection close" */
    VN_ERR_NOT_CONNECTED = 134,    /* "Not connection" */
    VN_ERR_TIMEOUT = 135,          /* "Connection refused by timeout" */
    VN_ERR_RESOLVE = 136,          /* "Error getting address by server name" */
    VN_ERR_UNAVAILABLE = 137,      /* "Server is not available" */
    VN_ERR_BLOCKED = 138,          /* "User blocked" */
    VN_ERR_OTHER_ADDRESS = 139,    /* "User try connect from different address" */
    VN_ERR_SIZE_LIMIT = 140,       /* "User has exceeded the limit on message size" */
    VN_ERR_EXISTS = 141,           /* "No access rights, file already exists" */
    VN_ERR_OPEN = 142,             /* "No access rights, error opening file" */
    VN_ERR_STAT = 143,             /* "No access rights, failed to get file information" */
    /* A negative reply of the server that names no positive code ("[0]", no digits, no
     * brackets): a failure of its own, never read as success. */
    VN_ERR_NO_CODE = 144,          /* "Negative response from server without an error code" */
    /* A node name that does not name one node of the store's folder: a certificate node
     * whose DN part makes a path of it, a name or pattern to delete that is absolute or has
     * a ".." component, a server's name with a pattern character that a receive would store.
     * Refused before anything is opened or removed. */
    VN_ERR_NAME = 145,             /* "Invalid node name" */
    /* A symbolic link on the way to a node that neither the process's effective user, nor
     * root, nor the owner of what it leads to made: another user's link is never followed
     * to a file its owner could not read. */
    VN_ERR_LINK = 146,             /* "Link whose owner may not read its target" */
    /* A whole-tree listing (ListWhole) that would leave something out: a nested folder it
     * cannot open or read (no permission, no descriptor left), an entry whose status cannot
     * be read, or a path beyond the length limit. */
    VN_ERR_UNLISTED = 147          /* "Folder tree cannot be listed whole" */
};

#endif
