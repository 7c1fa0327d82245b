/* VLDAPCLIENT: the abstract interface of the system's LDAPv3 client, the only way callers
 * reach a client. It carries no data; its first slot is the deleting operation Delete()
 * (there is no virtual destructor), and the slots keep their order (46 in all). Results are
 * client codes (ldap_client_codes.h); GetErrorString gives their texts. */
#ifndef ZELTO_VLDAPCLIENT_H
#define ZELTO_VLDAPCLIENT_H

#include "ldap_attr.h"
#include "ldap_schema_lists.h"

#ifdef __cplusplus

/* Only pointers to this type cross the interface (GetInfoSSL), so a forward declaration is enough
   here. */
struct SSL_CONNECT_INFO;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class VLDAPCLIENT {
public:
    VLDAPCLIENT() = default;

    /* Once Delete has run, the pointer must not be used again, because no other path destroys the
       object. */
    virtual void Delete() = 0;
    /* The field-by-field form of proxy setup; the next overload carries the same choice as one URL
       text. */
    virtual int SetProxy(int type, char* host, int port, char* user, char* pass, char* exclude, int remoteDns,
                         int loop, char* telnetCommand) = 0;
    virtual int SetProxy(char* url) = 0;
    virtual void SetTimeOut(int seconds) = 0;
    virtual void SetLibSASL(char* dir) = 0;
    virtual void SetLogFunc(void (*fn)(char level, const char* format, ...)) = 0;
    virtual int SetSSL(char* keyFile, char* certFile, char* caFile, char* caDir, int verify, int depth) = 0;
    virtual int Bind(char* url) = 0;
    virtual int BindMulti(char** urls, char* dn) = 0;
    virtual int NoBind(char* url) = 0;
    virtual int UnBind() = 0;
    /* The results come back through out and count rather than the return value, which holds the
       client code. */
    virtual int Read(char* dn, const char* attrs, bool typesOnly, unsigned char* filter, ATTR** out, int* count) = 0;
    virtual int SearchStart(char* base, int scope, int deref, const char* attrs, bool typesOnly,
                            unsigned char* filter, int sizeLimit, int timeLimit) = 0;
    /* Takes no search parameters, so it depends on state that SearchStart left in the object. */
    virtual int SearchNext(ATTR** out, int* count) = 0;
    virtual int Abandon() = 0;
    /* Unlike SearchStart, the paged search hands its state out through *handle, which
       SearchPagesNext and SearchPagesStop take back by value. */
    virtual int SearchPagesStart(void** handle, char* base, int scope, int deref, const char* attrs, bool typesOnly,
                                 unsigned char* filter, int sizeLimit, int timeLimit, int pageSize, int autoNext) = 0;
    virtual int SearchPagesNext(void* handle, ATTR** out, int* count, int* finished, const char* attrs) = 0;
    virtual int SearchPagesStop(void* handle) = 0;
    virtual int Add(char* dn, ATTR* attrs, int count) = 0;
    virtual int Del(char* dn) = 0;
    virtual int Modify(char* dn, ATTR* attrs, int count) = 0;
    virtual int Compare(char* dn, char* attr, unsigned char* value, long len) = 0;
    virtual int Extension(char* oid, unsigned char* value, long len, char* outName, unsigned char** outValue,
                          long* outLen) = 0;
    virtual int AddControlReqv(char* oid, bool critical, unsigned char* value, long len) = 0;
    virtual int GetControlCount() = 0;
    virtual int GetControlValue(int index, char** oid, bool* critical, unsigned char** value, long* len) = 0;
    virtual int GetSchemaTime(char* out) = 0;
    /* Two forms of the same query: the text form writes into a caller's buffer, the other a
       number. */
    virtual int GetSchemaTime(long* out) = 0;
    virtual int LoadSchema() = 0;
    /* LoadSchema with DER bytes and SaveSchema with *len move the schema in and out as DER rather
       than through the server. */
    virtual int LoadSchema(unsigned char* der, long len) = 0;
    virtual int SaveSchema(unsigned char* der, long* len) = 0;
    virtual int ParseSchema(SCHEMA_STRUCT** out, int* code, char** errPos) = 0;
    virtual int GetReferralCount() = 0;
    virtual char* GetReferralURL(int index) = 0;
    virtual int GetLastErrorNum() = 0;
    virtual char* GetLastErrorStr() = 0;
    virtual char* GetLastDN() = 0;
    virtual const char* GetErrorString(int code, int reserved) = 0;
    virtual char* GetErrorStrSSL() = 0;
    virtual bool isConnect() = 0;
    virtual void SetSockStatus() = 0;
    virtual int GetSockNumber() = 0;
    virtual int GetInfoSSL(SSL_CONNECT_INFO** out) = 0;
    virtual int GetTransferBytes(unsigned long* sent, unsigned long* received) = 0;
    virtual int GetResponse(unsigned char* der, unsigned long* len) = 0;
    /* The last of the slots; a new operation added above it would shift every later slot. */
    virtual int GetTimeOut() = 0;

protected:
    /* Objects are destroyed through Delete() only. */
    ~VLDAPCLIENT() = default;
};
#pragma GCC diagnostic pop

#endif /* __cplusplus */

#endif
