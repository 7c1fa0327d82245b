/* LDAP search filters (the Filter of RFC 4511, section 4.5.1) built as DER, bottom up: every
 * builder encodes one filter, a leaf or a combination of nodes made before by the same
 * object, and returns the node holding its DER. The DER of the outermost node goes unchanged
 * into a search request. Attribute names and values are taken as bytes; text in the local
 * code page is converted to UTF-8 by the caller first. */
#ifndef ZELTO_LDAP_FILTER_H
#define ZELTO_LDAP_FILTER_H

/* One built filter, owned by the TFILTER that made it. */
typedef struct fqueue fqueue;
struct fqueue {
    unsigned char* der; /* DER of one Filter, followed by one zero byte */
    long len;           /* length of the DER */
    fqueue* next;       /* next node made by the same object */
};

#ifdef __cplusplus
#include <vector>

/* The builder as callers see it. Slot 0 deletes the object; there is no virtual destructor,
 * so an object is released through Delete() only. Every builder returns the new node, or
 * NULL when nothing was built (and nothing was added). */
class VFILTER {
public:
    virtual void Delete() = 0;
    /* [0] and / [1] or over the filters of nodes[0..n-1], in that order; every node must
     * have been made by this object. */
    virtual fqueue* f_and(fqueue** nodes, int n) = 0;
    virtual fqueue* f_or(fqueue** nodes, int n) = 0;
    /* [2] not over one node of this object. */
    virtual fqueue* f_not(fqueue* node) = 0;
    /* [7] present: attr NULL gives NULL. */
    virtual fqueue* f_Present(char* attr) = 0;
    /* [3] equality, [5] greater-or-equal, [6] less-or-equal: attr NULL, value NULL or len
     * not above 0 give NULL. */
    virtual fqueue* f_Equal(char* attr, unsigned char* value, long len) = 0;
    virtual fqueue* f_GreatOrEqual(char* attr, unsigned char* value, long len) = 0;
    virtual fqueue* f_LessOrEqual(char* attr, unsigned char* value, long len) = 0;
    /* [4] substrings with one element: initial, any or final; the same checks. */
    virtual fqueue* f_SubStrInit(char* attr, unsigned char* value, long len) = 0;
    virtual fqueue* f_SubStrAny(char* attr, unsigned char* value, long len) = 0;
    virtual fqueue* f_SubStrFin(char* attr, unsigned char* value, long len) = 0;

protected:
    VFILTER() = default;
    ~VFILTER() = default;
};

class TFILTER final : public VFILTER {
public:
    TFILTER();
    /* Frees every node with its DER. */
    ~TFILTER();
    TFILTER(const TFILTER&) = delete;
    TFILTER& operator=(const TFILTER&) = delete;

    void Delete() override;
    fqueue* f_and(fqueue** nodes, int n) override;
    fqueue* f_or(fqueue** nodes, int n) override;
    fqueue* f_not(fqueue* node) override;
    fqueue* f_Present(char* attr) override;
    fqueue* f_Equal(char* attr, unsigned char* value, long len) override;
    fqueue* f_GreatOrEqual(char* attr, unsigned char* value, long len) override;
    fqueue* f_LessOrEqual(char* attr, unsigned char* value, long len) override;
    fqueue* f_SubStrInit(char* attr, unsigned char* value, long len) override;
    fqueue* f_SubStrAny(char* attr, unsigned char* value, long len) override;
    fqueue* f_SubStrFin(char* attr, unsigned char* value, long len) override;

    /* Every node the object made, in the order made. */
    fqueue* head;
    fqueue* tail;

private:
    fqueue* and_or_not(char tag, fqueue** nodes, int n);
    fqueue* eq_gr_less(char tag, char* attr, unsigned char* value, long len);
    fqueue* sub_str_ifa(char tag, char* attr, unsigned char* value, long len);
    /* Appends a node holding a copy of der (len bytes and a zero byte); NULL when memory
     * runs out. */
    fqueue* push(unsigned char* der, long len);
    /* push of an encoding; NULL for an empty one (nothing was built). */
    fqueue* keep(const std::vector<unsigned char>& der);
    bool owns(const fqueue* node) const;
};

#endif /* __cplusplus */

#endif
