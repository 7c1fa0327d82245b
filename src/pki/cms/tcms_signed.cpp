// TCMS SignedData: adding signers, validating a loaded SignedData, reading the signers.
#include <cstring>

#include "pki/cms/tcms_internal.h"

using namespace zelto::pki;
using namespace zelto::pki::cms;

namespace {

// Extent of an attribute set handed in with the size of its buffer: the element's own size,
// or -1 when its header does not fit the buffer.
long attr_extent(const unsigned char* attrs, long len) { return element_size(attrs, len, nullptr); }

}  // namespace

// ---- building ----

int TCMS::AddSignature(int idType, const unsigned char* cert, long certLen, const char* digestOid,
                       const unsigned char* signedAttrs, const char* signatureOid, const unsigned char* signature,
                       long signatureLen, const unsigned char* unsignedAttrs) {
    // Without a length the sets bound themselves: their headers are read and no further.
    const long signed_len = signedAttrs ? self_bounded_size(signedAttrs) : 0;
    // A set passed as null keeps length 0 and is never measured, because the longer overload looks
    // at a set only when its pointer is non-null.
    const long unsigned_len = unsignedAttrs ? self_bounded_size(unsignedAttrs) : 0;
    return AddSignature(idType, cert, certLen, digestOid, signedAttrs, signed_len, signatureOid, signature,
                        signatureLen, unsignedAttrs, unsigned_len);
}

// Builds one SignerInfo as the last element of signerInfos, appending in the order version, sid,
// digestAlgorithm, optional [0] signed attributes, signatureAlgorithm, signature, optional [1]
// unsigned attributes. This is the layout that checkSignerInfos, signerAttrs and GetSignature read
// back by position.
int TCMS::AddSignature(int idType, const unsigned char* cert, long certLen, const char* digestOid,
                       const unsigned char* signedAttrs, long signedAttrsLen, const char* signatureOid,
                       const unsigned char* signature, long signatureLen, const unsigned char* unsignedAttrs,
                       long unsignedAttrsLen) {
    TLVNODE* infos = signerInfos();
    if (!infos) return CMS_ERR_NOT_CREATED;
    // Only these three identifier forms are accepted; any other value is refused before the tree
    // is touched.
    if (idType != CMS_ID_ISSUER_SERIAL && idType != CMS_ID_SUBJECT_KEY_ID && idType != CMS_ID_KEY_ID)
        return CMS_ERR_SIGNER_ID_TYPE;
    // A null signature passes only with signatureLen 0. Both OID texts must encode before anything
    // is appended.
    if ((!signature && signatureLen != 0) || signatureLen < 0 || !valid_oid_text(digestOid) ||
        !valid_oid_text(signatureOid))
        return CMS_ERR_SIGNATURE_ARGS;

    // The SignerInfo is appended first and grown in place. fail deletes it whole, so a refused
    // call leaves signerInfos with its earlier count.
    TLVNODE* si = appendNode(infos, kSequence);
    if (!si) return CMS_ERR_NOT_CREATED;
    auto fail = [&](int code) {
        delTree(si);
        return code;
    };
    // The version is 1 for issuerAndSerialNumber and 3 for either key identifier form.
    appendInt(si, idType == CMS_ID_ISSUER_SERIAL ? 1 : 3);
    if (addKeyIdAt(si, idType, cert, certLen) != CMS_OK) return fail(CMS_ERR_SIGNER_ID);
    if (addAlgorithm(si, digestOid) != 0) return fail(CMS_ERR_SIGNATURE_ARGS);
    if (signedAttrs) {
        // n is the set's size taken from its header, or negative when that header does not fit
        // signedAttrsLen. The set is then checked, and stored under the constructed [0] tag.
        const long n = attr_extent(signedAttrs, signedAttrsLen);
        if (n < 0 || checkAttrField(signedAttrs, n) != 0 || appendAttrSet(si, signedAttrs, n, kCtx0) != 0)
            return fail(CMS_ERR_SIGNED_ATTRS);
    }
    // With signed attributes present, the signatureAlgorithm lands at index 4; without them it
    // lands at index 3. The signature octets follow it.
    if (addAlgorithm(si, signatureOid) != 0 || !appendNode(si, kOctets, signatureLen, signature))
        return fail(CMS_ERR_SIGNATURE_ARGS);
    if (unsignedAttrs) {
        const long n = attr_extent(unsignedAttrs, unsignedAttrsLen);
        if (n < 0 || checkAttrField(unsignedAttrs, n) != 0 || appendAttrSet(si, unsignedAttrs, n, kCtx1) != 0)
            return fail(CMS_ERR_UNSIGNED_ATTRS);
    }

    // digestAlgorithms names each digest once, in the order of first use.
    TLVNODE* algs = element(1);
    // element(1) is digestAlgorithms. An entry matches when the text of its first child equals
    // digestOid exactly, and a match ends the call with nothing more added.
    for (int k = 0; k < algs->count; ++k)
        if (std::strcmp(oidOf(child(algs->children[k], 0)), digestOid) == 0) return CMS_OK;
    // If the new digest cannot be listed, the new SignerInfo is removed too. Every signer's digest
    // thus stays named in digestAlgorithms.
    if (addAlgorithm(algs, digestOid) != 0) return fail(CMS_ERR_SIGNATURE_ARGS);
    return CMS_OK;
}

// ---- validation ----

int TCMS::checkSignedData() {
    TLVNODE* sd = inner();
    // A SignedData has 4 to 6 elements: version, digestAlgorithms, encapContentInfo, then up to
    // two lists, with signerInfos always last.
    if (!sd || tag(sd) != kSequence || sd->count < 4 || sd->count > 6) return -1;
    const int n = sd->count;
    // signerInfos is found as the last element, whatever the count, and is validated before the
    // other elements.
    if (tag(sd->children[n - 1]) != kSet || checkSignerInfos(n - 1) != 0) return -1;
    if (tag(sd->children[0]) != kInteger) return -1;
    const TLVNODE* algs = sd->children[1];
    if (tag(algs) != kSet) return -1;
    // Each entry must be a SEQUENCE whose first element is a non-empty OID. An empty
    // digestAlgorithms set passes.
    for (int k = 0; k < algs->count; ++k)
        if (!alg_id_ok(algs->children[k])) return -1;
    if (checkEncapContent(2) != 0) return -1;
    contentIndex_ = 2;
    // Lists between the content and the signers: [0] certificates, [1] crls, never empty.
    TLVNODE* a = sd->children[3];
    // With five elements, index 3 must be a non-empty certificates [0] or a non-empty crls [1];
    // anything else is refused.
    if (n == 5) {
        if (nonempty_cons(a, kCtx0)) return checkListAt(a, a->count, CMS_LIST_CERTIFICATES);
        if (nonempty_cons(a, kCtx1)) return checkListAt(a, a->count, CMS_LIST_CRLS);
        return -1;
    }
    // With six elements, both lists must be present, in the order certificates then crls.
    if (n == 6) {
        TLVNODE* b = sd->children[4];
        if (!nonempty_cons(a, kCtx0) || !nonempty_cons(b, kCtx1)) return -1;
        if (checkListAt(a, a->count, CMS_LIST_CERTIFICATES) != 0) return -1;
        return checkListAt(b, b->count, CMS_LIST_CRLS);
    }
    // Four elements means neither list is present.
    return 0;
}

// Walks the SignerInfos from last to first. optional counts the elements beyond the five required
// ones, and each optional part found uses one up. For example, 7 elements gives optional 2: a [0]
// at index 3 takes one, which puts the algorithm at 4 and the signature at 5, and the [1] at 6
// takes the other, leaving 0.
int TCMS::checkSignerInfos(int at) {
    TLVNODE* infos = element(at);
    if (!infos) return -1;
    for (int k = infos->count - 1; k >= 0; --k) {
        TLVNODE* si = infos->children[k];
        if (tag(si) != kSequence || si->count < 5 || si->count > 7) return -1;
        int optional = si->count - 5;
        if (!nonempty_prim(si->children[0], kInteger) || checkIdAt(si->children[1]) != 0 ||
            !alg_id_ok(si->children[2]))
            return -1;
        int p = 3;
        // With 6 elements and no [0] at index 3, p stays 3: the algorithm sits at 3 and the
        // signature at 4. The one remaining optional then has to be a [1] at index 5.
        if (tag(si->children[3]) == kCtx0) {
            if (optional < 1 || checkAttrNode(si->children[3]) != 0) return -1;
            --optional;
            ++p;
        }
        if (!alg_id_ok(child(si, p)) || !nonempty_prim(child(si, p + 1), kOctets)) return -1;
        p += 2;
        if (optional > 0) {
            if (!nonempty_cons(child(si, p), kCtx1) || checkAttrNode(si->children[p]) != 0) return -1;
            --optional;
        }
        // Every element must be one of the above: nothing unexamined rides along.
        if (optional != 0) return -1;
    }
    return 0;
}

// ---- reading ----

TLVNODE* TCMS::signerInfos() {
    // signerInfos is the last element of the inner SignedData. Any other content type, or an empty
    // inner node, gives null.
    TLVNODE* in = isType(CMS_TYPE_SIGNED) ? inner() : nullptr;
    return in && in->count > 0 ? in->children[in->count - 1] : nullptr;
}

// code is written only on failure. indexCode lets each caller choose the error reported for an
// index outside 0 to count - 1.
TLVNODE* TCMS::signer(int i, int* code, int indexCode) {
    TLVNODE* infos = signerInfos();
    if (!infos) {
        *code = CMS_ERR_NOT_CREATED;
        return nullptr;
    }
    if (i < 0 || i >= infos->count) {
        *code = indexCode;
        return nullptr;
    }
    return infos->children[i];
}

// Picks by element count, relying on the layout checkSignerInfos accepted. At 7 both sets are
// present, at 3 and 6. At 6 exactly one is present: [0] at 3 means signed attributes, otherwise
// the [1] sits at 5. At 5 there are none.
TLVNODE* TCMS::signerAttrs(TLVNODE* si, int which) {
    if (si->count == 7) return si->children[which == 0 ? 3 : 6];
    if (si->count == 6) {
        if (which == 0 && tag(si->children[3]) == kCtx0) return si->children[3];
        if (which == 1 && tag(si->children[3]) != kCtx0 && tag(si->children[5]) == kCtx1) return si->children[5];
    }
    return nullptr;
}

int TCMS::GetSignersCount() {
    TLVNODE* infos = signerInfos();
    return infos ? infos->count : CMS_ERR_NOT_CREATED;
}

int TCMS::GetSignerInfoVersion(int i) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    if (!si) return rc;
    scratch(si->children[0]);
    // Only an INTEGER whose value is exactly 4 octets is read; those octets are copied as they are
    // into an unsigned int.
    if (nodeTag_ != kInteger || nodeLen_ != 4) return CMS_ERR_ID_FORM;
    unsigned int v = 0;
    std::memcpy(&v, nodeValue_, sizeof v);
    return static_cast<int>(v);
}

int TCMS::GetSignerIdType(int i) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    if (!si) return rc;
    // A SEQUENCE sid is issuerAndSerialNumber and a primitive [0] is a subject key identifier;
    // CMS_ID_KEY_ID is never returned here.
    const uint8_t t = tag(si->children[1]);
    return t == kSequence ? CMS_ID_ISSUER_SERIAL : t == kImplicit0 ? CMS_ID_SUBJECT_KEY_ID : CMS_ERR_ID_FORM;
}

int TCMS::GetSignerKeyId(int i, unsigned char** id, long* len) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    return si ? idKeyId(si->children[1], id, len) : rc;
}

long TCMS::GetSignerIssuerSize(int i) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    return si ? idIssuerSize(si->children[1]) : rc;
}

int TCMS::GetSignerIssuer(int i, unsigned char* out) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    return si ? idIssuer(si->children[1], out) : rc;
}

int TCMS::GetSignerSerial(int i, unsigned char** serial, long* len) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    return si ? idSerial(si->children[1], serial, len) : rc;
}

int TCMS::GetSignerSerial(int i, unsigned int* serial) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    return si ? idSerial32(si->children[1], serial) : rc;
}

bool TCMS::SignerHaveAttributes(int i, int which) {
    int rc = 0;
    // A which other than 0 or 1 gives false without looking up the signer.
    TLVNODE* si = which == 0 || which == 1 ? signer(i, &rc, CMS_ERR_WRONG_TYPE) : nullptr;
    return si && signerAttrs(si, which);
}

// The codes are CMS_ERR_NOT_CREATED without signers, -2 for a which other than 0 or 1, -3 for an
// index out of range, and -4 when the chosen set is absent.
TLVNODE* TCMS::signerSet(int i, int which, int* code) {
    *code = CMS_ERR_NOT_CREATED;
    if (!signerInfos()) return nullptr;
    *code = -2;
    if (which != 0 && which != 1) return nullptr;
    // signer writes code only on failure, so after a successful lookup code still holds -2 until
    // the absent-set case sets -4.
    TLVNODE* si = signer(i, code, -3);
    TLVNODE* set = si ? signerAttrs(si, which) : nullptr;
    if (si && !set) *code = -4;
    return set;
}

long TCMS::GetSignerAttributesSize(int i, int which) {
    int rc = 0;
    TLVNODE* set = signerSet(i, which, &rc);
    // When the set is found, the result is its SET OF encoded size; otherwise it is the code from
    // signerSet.
    return set ? setOfSize(set) : rc;
}

int TCMS::GetSignerAttributes(int i, int which, unsigned char* out) {
    int rc = 0;
    TLVNODE* set = signerSet(i, which, &rc);
    if (!set) return rc;
    // A failed write is reported like an absent set, as -4.
    return writeSetOf(set, out) == 0 ? CMS_OK : -4;
}

int TCMS::GetSignature(int i, char** digestOid, char** signatureOid, unsigned char** signature, long* len) {
    int rc = 0;
    TLVNODE* si = signer(i, &rc, CMS_ERR_WRONG_TYPE);
    if (!si) return rc;
    // The signatureAlgorithm sits at 4 when signed attributes take index 3, otherwise at 3; the
    // signature follows it.
    const int alg = tag(si->children[3]) == kCtx0 ? 4 : 3;
    TLVNODE* sig = child(si, alg + 1);
    if (!sig) return CMS_ERR_ID_FORM;
    if (digestOid) *digestOid = const_cast<char*>(oidOf(child(si->children[2], 0)));
    if (signatureOid) *signatureOid = const_cast<char*>(oidOf(child(si->children[alg], 0)));
    // The OID texts and the signature pointer refer to data held by this object, not to copies.
    scratch(sig);
    if (signature) *signature = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}
