// TCMS DigestedData, EncryptedData and AuthenticatedData: the digest and the MAC with their
// algorithms and attribute sets, validation of the loaded structures, and the getters.
// AuthenticatedData shares originatorInfo and recipient infos with EnvelopedData.
#include <cstring>

#include "foundation/asn1/asn1_node.h"
#include "pki/cms/tcms_internal.h"

using namespace zelto::pki;
using namespace zelto::pki::cms;

namespace {

// An optional digest algorithm OID text: null or "" leaves the algorithm as it is.
bool optional_oid_ok(const char* text) { return !text || !*text || valid_oid_text(text); }

// Moves the child at index from to index to of the same parent. The encoding keeps its size,
// so nothing above changes but the order.
void move_child(TLVNODE* parent, int from, int to) {
    TLVNODE* n = parent->children[from];
    zelto::asn1::remove_child(parent, from);
    zelto::asn1::insert_child(parent, to, n);
}

}  // namespace

// ---- DigestedData ----

int TCMS::AddMessageDigest(const char* digestOid, const unsigned char* digest, long len) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_DIGESTED) return CMS_ERR_WRONG_TYPE;
    if (!valid_oid_text(digestOid) || !digest || len < 1) return CMS_ERR_DIGEST_ARGS;
    TLVNODE* dd = inner();
    TLVNODE* alg = element(1);
    if (!dd || !alg || dd->count < 3) return CMS_ERR_NOT_CREATED;
    // The new parts go in behind the old ones, which leave only once all is in place.
    const int alg_old = alg->count;
    TLVNODE* old_digest = child(dd, 3);
    const int dd_old = dd->count;
    bool ok = appendNode(alg, kOid, 0, reinterpret_cast<const unsigned char*>(digestOid)) && appendNode(alg, kNull);
    ok = ok && appendNode(dd, kOctets, len, digest);
    if (!ok) {
        while (alg->count > alg_old) delTree(alg->children[alg->count - 1]);
        while (dd->count > dd_old) delTree(dd->children[dd->count - 1]);
        return CMS_ERR_DIGEST_ARGS;
    }
    for (int k = 0; k < alg_old; ++k) delTree(alg->children[0]);
    if (old_digest) delTree(old_digest);  // the new digest moves up to element 3
    return CMS_OK;
}

const char* TCMS::GetDigestAlgorithm() {
    if (!isType(CMS_TYPE_DIGESTED)) return "";
    return oidOf(child(element(1), 0));
}

int TCMS::GetMessageDigest(unsigned char** digest, long* len) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (type_ != CMS_TYPE_DIGESTED) return CMS_ERR_WRONG_TYPE;
    TLVNODE* d = element(3);
    if (!d || tag(d) != kOctets) return CMS_ERR_NO_DIGEST;
    scratch(d);
    if (digest) *digest = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}

int TCMS::checkDigsData() {
    TLVNODE* dd = inner();
    if (!dd || tag(dd) != kSequence || dd->count != 4) return -1;
    if (tag(dd->children[0]) != kInteger || !alg_id_ok(dd->children[1])) return -1;
    if (checkEncapContent(2) != 0 || !nonempty_prim(dd->children[3], kOctets)) return -1;
    contentIndex_ = 2;
    return 0;
}

// ---- EncryptedData ----

int TCMS::checkEncrData() {
    TLVNODE* ed = inner();
    if (!ed || tag(ed) != kSequence || ed->count < 2 || ed->count > 3) return -1;
    if (ed->count == 3 && (!nonempty_cons(ed->children[2], kCtx1) || checkAttrNode(ed->children[2]) != 0)) return -1;
    if (tag(ed->children[0]) != kInteger || checkEncrContent(1) != 0) return -1;
    contentIndex_ = 1;
    return 0;
}

// ---- AuthenticatedData ----

int TCMS::AddMesAuthenticationCode(const char* macAlgOid, const char* digestAlgOid, const unsigned char* mac,
                                   long macLen, const unsigned char* authAttrs, const unsigned char* unauthAttrs) {
    // Without lengths the sets bound themselves: their headers are read and no further.
    const long auth_len = authAttrs ? self_bounded_size(authAttrs) : 0;
    const long unauth_len = unauthAttrs ? self_bounded_size(unauthAttrs) : 0;
    return AddMesAuthenticationCode(macAlgOid, digestAlgOid, mac, macLen, authAttrs, auth_len, unauthAttrs,
                                    unauth_len);
}

int TCMS::AddMesAuthenticationCode(const char* macAlgOid, const char* digestAlgOid, const unsigned char* mac,
                                   long macLen, const unsigned char* authAttrs, long authAttrsLen,
                                   const unsigned char* unauthAttrs, long unauthAttrsLen) {
    if (!isType(CMS_TYPE_AUTHENTICATED) || recipientsIndex_ < 1 || contentIndex_ < 1 || macIndex_ < 1)
        return CMS_ERR_NOT_CREATED;
    if (!valid_oid_text(macAlgOid) || !optional_oid_ok(digestAlgOid) || !mac || macLen < 1) return CMS_ERR_MAC_ARGS;
    TLVNODE* ad = inner();
    TLVNODE* mac_alg = element(recipientsIndex_ + 1);
    TLVNODE* old_mac = element(macIndex_);
    if (!ad || !mac_alg || tag(mac_alg) != kSequence || !old_mac) return CMS_ERR_NOT_CREATED;

    // Every check comes before the first change: a refused call leaves the message as it was.
    TLVNODE* old_auth = nullptr;
    long auth_n = 0;
    if (authAttrs) {
        old_auth = element(macIndex_ - 1);
        if (!old_auth || tag(old_auth) != kCtx2) return CMS_ERR_AUTH_ATTRS;
        auth_n = authAttrsLen > 0 ? element_size(authAttrs, authAttrsLen, nullptr) : -1;
        if (auth_n < 1 || checkAttrField(authAttrs, auth_n) != 0) return CMS_ERR_AUTH_ATTRS;
    }
    TLVNODE* old_unauth = nullptr;
    long unauth_n = 0;
    if (unauthAttrs) {
        unauth_n = unauthAttrsLen > 0 ? element_size(unauthAttrs, unauthAttrsLen, nullptr) : -1;
        if (unauth_n < 1 || checkAttrField(unauthAttrs, unauth_n) != 0) return CMS_ERR_UNAUTH_ATTRS;
        old_unauth = element(macIndex_ + 1);
    }
    // The digest algorithm is written only while its [1] is there (GetCMSSize prunes it empty).
    TLVNODE* digest_alg = element(recipientsIndex_ + 2);
    if (!digest_alg || tag(digest_alg) != kCtx1 || !digestAlgOid || !*digestAlgOid) digest_alg = nullptr;

    // New parts go in behind the old ones; the old ones leave once everything is in place.
    const int ad_old = ad->count;
    const int mac_alg_old = mac_alg->count;
    const int digest_old = digest_alg ? digest_alg->count : 0;
    auto oid_null = [&](TLVNODE* seq, const char* oid) {
        return appendNode(seq, kOid, 0, reinterpret_cast<const unsigned char*>(oid)) && appendNode(seq, kNull);
    };
    bool ok = oid_null(mac_alg, macAlgOid);
    if (ok && digest_alg) ok = oid_null(digest_alg, digestAlgOid);
    TLVNODE* new_mac = ok ? appendNode(ad, kOctets, macLen, mac) : nullptr;
    ok = new_mac != nullptr;
    TLVNODE* new_auth = nullptr;
    if (ok && authAttrs) {
        ok = appendAttrSet(ad, authAttrs, auth_n, kCtx2) == 0;
        new_auth = ok ? ad->children[ad->count - 1] : nullptr;
    }
    TLVNODE* new_unauth = nullptr;
    if (ok && unauthAttrs) {
        ok = appendAttrSet(ad, unauthAttrs, unauth_n, kCtx3) == 0;
        new_unauth = ok ? ad->children[ad->count - 1] : nullptr;
    }
    if (!ok) {
        while (ad->count > ad_old) delTree(ad->children[ad->count - 1]);
        while (mac_alg->count > mac_alg_old) delTree(mac_alg->children[mac_alg->count - 1]);
        while (digest_alg && digest_alg->count > digest_old) delTree(digest_alg->children[digest_alg->count - 1]);
        return CMS_ERR_MAC_NO_MEMORY;
    }

    for (int k = 0; k < mac_alg_old; ++k) delTree(mac_alg->children[0]);
    for (int k = 0; k < digest_old; ++k) delTree(digest_alg->children[0]);
    // Each new element takes the place of the one it replaces.
    auto take_place = [&](TLVNODE* fresh, TLVNODE* old) {
        move_child(ad, zelto::asn1::child_index(ad, fresh), zelto::asn1::child_index(ad, old));
        delTree(old);
    };
    take_place(new_mac, old_mac);
    if (new_auth) take_place(new_auth, old_auth);
    // Unauthenticated attributes without an element after the mac are already last, right
    // behind it.
    if (new_unauth && old_unauth) take_place(new_unauth, old_unauth);
    return CMS_OK;
}

TLVNODE* TCMS::authSet(int which, int* code) {
    *code = CMS_ERR_NOT_CREATED;
    if (!isType(CMS_TYPE_AUTHENTICATED) || contentIndex_ < 1) return nullptr;
    TLVNODE* ad = inner();
    if (!ad) return nullptr;
    *code = CMS_ERR_ATTRS_WHICH;
    if (which != 0 && which != 1) return nullptr;
    *code = CMS_ERR_ATTRS_ABSENT;
    TLVNODE* set = which == 0 ? element(contentIndex_ + 1) : child(ad, ad->count - 1);
    return nonempty_cons(set, which == 0 ? kCtx2 : kCtx3) ? set : nullptr;
}

bool TCMS::AuthHaveAttributes(int which) {
    int rc = 0;
    return authSet(which, &rc) != nullptr;
}

long TCMS::GetAuthAttributesSize(int which) {
    int rc = 0;
    TLVNODE* set = authSet(which, &rc);
    return set ? setOfSize(set) : rc;
}

int TCMS::GetAuthAttributes(int which, unsigned char* out) {
    int rc = 0;
    TLVNODE* set = authSet(which, &rc);
    if (!set) return rc;
    return writeSetOf(set, out) == 0 ? CMS_OK : CMS_ERR_ATTRS_ABSENT;
}

int TCMS::GetMesAuthenticationCode(char** macAlgOid, char** digestAlgOid, unsigned char** mac, long* len) {
    if (!isType(CMS_TYPE_AUTHENTICATED) || contentIndex_ < 1 || recipientsIndex_ < 1 || macIndex_ < 1)
        return CMS_ERR_NOT_CREATED;
    TLVNODE* m = element(macIndex_);
    if (!m || tag(m) != kOctets) return CMS_ERR_NO_MAC;
    const char* mac_alg = oidOf(child(element(recipientsIndex_ + 1), 0));
    TLVNODE* digest_alg = element(contentIndex_ - 1);
    const char* digest = digest_alg && tag(digest_alg) == kCtx1 ? oidOf(child(digest_alg, 0)) : "";
    scratch(m);
    if (macAlgOid) *macAlgOid = const_cast<char*>(mac_alg);
    if (digestAlgOid) *digestAlgOid = const_cast<char*>(digest);
    if (mac) *mac = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}

int TCMS::checkAuthData() {
    TLVNODE* ad = inner();
    if (!ad || tag(ad) != kSequence || ad->count < 5 || ad->count > 9) return -1;
    int optional = ad->count - 5;
    if (tag(ad->children[0]) != kInteger) return -1;
    const int r = checkOriginatorInfo(ad, &optional);
    if (r < 0 || checkRecsInfos(r) != 0 || !alg_id_ok(child(ad, r + 1))) return -1;
    int content = r + 2;
    if (TLVNODE* digest = child(ad, r + 2); digest && tag(digest) == kCtx1) {
        if (digest->count < 1 || optional < 1 || !nonempty_oid(digest->children[0])) return -1;
        --optional;
        content = r + 3;
    }
    if (checkEncapContent(content) != 0) return -1;
    int mac = content + 1;
    if (TLVNODE* attrs = child(ad, content + 1); attrs && tag(attrs) == kCtx2) {
        if (attrs->count < 1 || optional < 1 || checkAttrNode(attrs) != 0) return -1;
        --optional;
        mac = content + 2;
    }
    if (!nonempty_prim(child(ad, mac), kOctets)) return -1;
    if (optional > 0) {
        TLVNODE* unauth = child(ad, mac + 1);
        if (!nonempty_cons(unauth, kCtx3) || checkAttrNode(unauth) != 0) return -1;
        --optional;
    }
    // Every element must be one of the above: nothing unexamined rides along.
    if (optional != 0) return -1;
    recipientsIndex_ = r;
    contentIndex_ = content;
    macIndex_ = mac;
    return 0;
}
