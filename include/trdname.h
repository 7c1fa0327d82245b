/* X.501 names (RDNSequence) as an ASN.1 tree: built attribute by attribute, from DN text or
 * from DER; printed as DN text leaf first ("CN=Ivan;O=Org;C=KZ", "+" inside a multi-valued
 * RDN); queried attribute by attribute. */
#ifndef ZELTO_TRDNAME_H
#define ZELTO_TRDNAME_H

#include "rdn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* String types of rdn_token_tab. */
#define RDN_TYPE_BY_CONTENT 5 /* PrintableString when the value allows it, else UTF8String */
#define RDN_TYPE_PRINTABLE 19
#define RDN_TYPE_IA5 22

/* One attribute the library names: its OID, string type, value length limits (octets) and
 * one or two symbols. */
typedef struct RDN_TOKEN {
    const char* oid;
    int type;
    int min_len;
    int max_len;
    int symbols;
    const char* symbol[2];
} RDN_TOKEN;

#define RDN_TOKEN_ROWS 33
extern const RDN_TOKEN rdn_token_tab[RDN_TOKEN_ROWS];

#ifdef __cplusplus
}

#include <string>

#include "tasn1.h"

class TRDName : private TASN1 {
public:
    TRDName();
    virtual ~TRDName();

    /* Adds one attribute: mode 0 attr is an OID, as a new RDN; mode 1 attr is a symbol (or
     * an OID text) of rdn_token_tab, as a new RDN; mode 2 like mode 1 into the last RDN. */
    int SetNamePart(int mode, const char* attr, const char* value);
    /* Clears the name and builds it from DN text (certificate vocabulary). */
    int SetNameFullStr(const char* dn);
    /* Clears the name and loads the DER Name at der, which must fit in len octets. */
    int SetNameFullASN(const unsigned char* der, long len);
    /* The same with the length taken from the element's own header. */
    int SetNameFullASN(const unsigned char* der);
    /* DER size of the name (2 when empty) and the writer into a buffer of that size. */
    long GetNameSizeASN();
    int GetNameFullASN(unsigned char* out);

    /* DN text leaf first; "" when empty. The text stays valid until the next text call. */
    char* GetNameFullStr();
    /* DN text straight from a DER Name of exactly len octets; "" when it breaks the rules. */
    char* GetFastStrFromASN(const unsigned char* der, long len);

    /* Value of the first RDN whose first attribute is attr (mode 0 OID, 1 symbol). */
    char* GetNamePart(int mode, const char* attr);
    int HaveNamePart(int mode, const char* attr);
    int GetNamePartCount();
    char* GetNamePartOID(int i);
    char* GetNamePartValue(int i);
    /* count = GetNamePartCount(); below 1 it is returned; otherwise the OID array (owned
     * by the object, texts inside the tree) is stored in *oids and 0 returned. */
    int GetNamePartOIDs(char*** oids, int* count);
    void FreePartOIDs();
    /* Index of the last RDN whose first attribute has exactly this OID; -1 when none. */
    int findNamePart(const char* oid);
    /* Structure check of the tree: 0 or RDN_ERR_STRUCTURE. */
    int checkName();
    bool IsEmpty() const { return empty_; }

    static const char* oid2sym(const char* oid);
    static const RDN_TOKEN* sym2oid(const char* sym);

private:
    void clearName();
    TLVNODE* part(int i);
    TLVNODE* findPart(int mode, const char* attr);
    char* valueText(TLVNODE* value);
    char* setText(const std::string& s);

    bool empty_ = true;
    std::string text_;
    char** oids_ = nullptr;
};

#endif /* __cplusplus */

#endif
