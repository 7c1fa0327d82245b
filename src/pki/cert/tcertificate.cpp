// TCertificate: X.509 certificate parser and builder on the ASN.1 tree.
#include "tcertificate.h"

#include <cstring>
#include <vector>

#include "pki/cert/der_view.h"
#include "textensions.h"
#include "trdname.h"

using namespace zelto::pki;
using Bytes = std::vector<uint8_t>;

namespace {

// TBS indexes, written for a TBS that starts with the [0] version.
enum { kSerial = 1, kSigAlg = 2, kIssuer = 3, kValidity = 4, kSubject = 5, kKeyInfo = 6 };

// Joins the parts in the order given into one buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// DER NULL, used as algorithm parameters and as the serial placeholder of a new TBS.
const Bytes kNull = {0x05, 0x00};

// Accepts UTCTime (0x17) or GeneralizedTime (0x18).
bool is_time(const TLVNODE* n) { return n && (tag(n) == 0x17 || tag(n) == 0x18); }

// A SEQUENCE with content and children whose first child is an OID with content.
bool algorithm_ok(const TLVNODE* n) {
    // child returns null for a null node, so first is taken before n is tested.
    const TLVNODE* first = child(n, 0);
    return n && tag(n) == 0x30 && clen(n) > 0 && first && tag(first) == 0x06 && clen(first) > 0;
}

bool sequence_with_content(const TLVNODE* n) { return n && tag(n) == 0x30 && clen(n) > 0 && n->count > 0; }

// Accepts YYMMDDHHMMSSZ (13 characters) or YYYYMMDDHHMMSSZ (15): every character is a digit except
// a final 'Z'.
bool valid_time_text(const char* s, size_t n) {
    if (n != 13 && n != 15) return false;
    for (size_t i = 0; i + 1 < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return s[n - 1] == 'Z';
}

// A time of 13 characters as 15: UTCTime years 50-99 are 1950-1999 (RFC 5280).
void full_year(const uint8_t* s, size_t n, char* out) {
    // out must hold 16 characters. For example, "490101000000Z" becomes "20490101000000Z" and
    // "500101000000Z" becomes "19500101000000Z".
    if (n == 15) {
        std::memcpy(out, s, 15);
    } else {
        const bool old = s[0] >= '5';
        out[0] = old ? '1' : '2';
        out[1] = old ? '9' : '0';
        std::memcpy(out + 2, s, 13);
    }
    out[15] = '\0';
}

}  // namespace

// The root is the outer Certificate SEQUENCE. Its children are the TBS, the signatureAlgorithm and
// the signature BIT STRING.
TCertificate::TCertificate() : TASN1(0x30) {}

// Resets only the layout indexes and readiness; version_ and built_ are left to the caller.
void TCertificate::Flash() {
    verOffset_ = 0;
    subjectUidIndex_ = 0;
    issuerUidIndex_ = 0;
    extensionsIndex_ = 0;
    ready_ = false;
}

// Frees the whole tree and points both cursors back at the root, so the next readTree starts from
// empty.
void TCertificate::clearAll() {
    delTree(&root);
    curRoot = prevRoot = &root;
    Flash();
    version_ = 0;
    built_ = false;
}

TLVNODE* TCertificate::tbs() { return child(&root, 0); }

// The enum numbers a TBS that has a [0] version. Without one, verOffset_ is 1 and every index
// moves down a child, so element(kSerial) is then child 0.
TLVNODE* TCertificate::element(int index) { return child(tbs(), index - verOffset_); }

int TCertificate::SetCertificate(const unsigned char* der, long len) {
    clearAll();
    // The tree is read only after CheckTree accepts the octets and the first octet is a SEQUENCE
    // tag.
    if (!der || len <= 0 || CheckTree(const_cast<unsigned char*>(der), len) != ASN1_OK || der[0] != 0x30)
        return CERT_ERR_FORMAT;
    // Only DER is taken: the tree must write back exactly the octets received, so that the
    // TBS handed out for signature checks is the one that was signed.
    if (readTree(&root, der, len) != ASN1_OK || !tree_writes(&root, der, static_cast<size_t>(len)) || root.count != 3) {
        clearAll();
        return CERT_ERR_FORMAT;
    }
    // A certificate needs an outer AlgorithmIdentifier and a non-empty signature BIT STRING before
    // the TBS is examined. Every failure clears the object.
    const TLVNODE* sig = child(&root, 2);
    if (!algorithm_ok(child(&root, 1)) || tag(sig) != 0x03 || clen(sig) == 0) {
        clearAll();
        return CERT_ERR_ELEMENTS;
    }
    const int rc = CheckTBS();
    if (rc) clearAll();
    return rc;
}

// Sets the layout indexes and ready_ from the loaded TBS. n starts as the child count and loses
// the version and the extensions wrapper, so it ends up counting the base fields and any unique
// IDs.
int TCertificate::CheckTBS() {
    Flash();
    built_ = false;
    TLVNODE* t = tbs();
    // Six children is the smallest TBS without a version; ten is a v3 TBS with both unique IDs and
    // extensions.
    if (root.count != 3 || !t || tag(t) != 0x30 || t->count < 6 || t->count > 10) return CERT_ERR_ELEMENTS;
    int n = t->count;
    const TLVNODE* first = child(t, 0);
    // An explicit version must be one INTEGER that fits int_convention's four-octet case and has a
    // value of 0 to 2. Its value is read into value as a host-order unsigned int.
    if (tag(first) == 0xA0) {
        const TLVNODE* v = child(first, 0);
        if (first->count != 1 || tag(v) != 0x02 || int_convention(content(v), clen(v), nullptr) != 4)
            return CERT_ERR_VERSION;
        unsigned int value = 0;
        int_convention(content(v), clen(v), reinterpret_cast<uint8_t*>(&value));
        if (value > 2) return CERT_ERR_VERSION;
        version_ = static_cast<int>(value);
        verOffset_ = 0;
        --n;
    } else {
        version_ = 0;
        verOffset_ = 1;
    }
    // Only v3 may end with the [3] wrapper. A v2 or v1 TBS with a trailing [3] keeps it in n and
    // fails below as a misplaced element.
    if (version_ == 2 && n > 6) {
        TLVNODE* last = child(t, t->count - 1);
        if (tag(last) == 0xA3) {
            if (last->count != 1) return CERT_ERR_EXT_WRAPPER;
            TLVNODE* e = last->children[0];
            // The extensions are re-encoded and checked by a separate TExtensions, so their errors
            // come back unchanged.
            const long size = sizeTree(e);
            Bytes der(static_cast<size_t>(size));
            writeTree(e, der.data(), size);
            TExtensions check;
            const int rc = check.SetExtensionsFullASN(der.data(), size);
            if (rc) return rc;
            // The index is in enum numbering. For example, with the version present and 8 children
            // it is 7.
            extensionsIndex_ = t->count - 1 + verOffset_;
            --n;
        }
    }
    // v2 and v3 allow issuerUniqueID [1] (0x81) and subjectUniqueID [2] (0x82) after the key info.
    // With two IDs, element 8 must be the subject ID, and element 7 must then be the issuer ID,
    // because a second 0x82 is refused.
    if (version_ >= 1) {
        if (n > 8) return CERT_ERR_VERSION;
        if (n == 8) {
            if (tag(element(8)) != 0x82) return CERT_ERR_ELEMENTS;
            subjectUidIndex_ = 8;
        }
        if (n == 7 || n == 8) {
            const uint8_t u = tag(element(7));
            if (u == 0x81)
                issuerUidIndex_ = 7;
            else if (u == 0x82 && !subjectUidIndex_)
                subjectUidIndex_ = 7;
            else
                return CERT_ERR_ELEMENTS;
            n = 6;
        }
    }
    // A v1 TBS may not carry unique IDs. A count of 5 passes here only with a version present, and
    // then fails at the key-info check because element 6 is absent.
    if (n != 5 && n != 6) return CERT_ERR_VERSION;

    const TLVNODE* serial = element(kSerial);
    if (!serial || tag(serial) != 0x02 || clen(serial) == 0) return CERT_ERR_SERIAL;
    if (!algorithm_ok(element(kSigAlg))) return CERT_ERR_SIG_ALG;
    // Validity is checked inside the loop just before the subject, so errors are reported in field
    // order: serial, algorithm, issuer, validity, subject.
    for (const int index : {kIssuer, kSubject}) {
        TLVNODE* name = element(index);
        if (index == kSubject) {
            const TLVNODE* v = element(kValidity);
            if (!sequence_with_content(v) || !is_time(child(v, 0)) || !is_time(child(v, 1)))
                return CERT_ERR_VALIDITY;
        }
        const int code = index == kIssuer ? CERT_ERR_ISSUER : CERT_ERR_SUBJECT;
        if (!sequence_with_content(name)) return code;
        // Each name is re-encoded and handed to TRDName, whose error code is returned as it is.
        const long size = sizeTree(name);
        Bytes der(static_cast<size_t>(size));
        writeTree(name, der.data(), size);
        TRDName check;
        const int rc = check.SetNameFullASN(der.data(), size);
        if (rc) return rc;
    }
    const TLVNODE* spki = element(kKeyInfo);
    // The SubjectPublicKeyInfo must be a SEQUENCE of exactly two children: an algorithm that
    // starts with an OID, and a non-empty BIT STRING.
    if (!spki || tag(spki) != 0x30 || clen(spki) == 0 || spki->count != 2) return CERT_ERR_KEY_INFO;
    const TLVNODE* alg = child(spki, 0);
    const TLVNODE* key = child(spki, 1);
    if (!child(alg, 0) || tag(child(alg, 0)) != 0x06 || clen(child(alg, 0)) == 0) return CERT_ERR_KEY_INFO;
    if (tag(key) != 0x03 || clen(key) == 0) return CERT_ERR_KEY_INFO;
    // The outer and the TBS signature algorithms are compared as OID text only; their parameters
    // are not compared.
    if (oid_text(child(child(&root, 1), 0)) != oid_text(child(element(kSigAlg), 0))) return CERT_ERR_ALG_DIFFER;
    ready_ = true;
    return CERT_OK;
}

// ---- building ----

int TCertificate::CreateTBS() {
    // Builds a v3 skeleton. It holds the [0] version INTEGER 2, NULL for the serial, and seven
    // empty SEQUENCEs as the slots for algorithm, issuer, validity, subject, key info, issuer ID
    // and subject ID. A [3] wrapping an empty SEQUENCE ends it, which gives children 0 to 9.
    clearAll();
    const Bytes empty = {0x30, 0x00};
    const Bytes body = cat({der_tlv(0xA0, {0x02, 0x01, 0x02}), kNull, empty, empty, empty, empty, empty, empty,
                            empty, der_tlv(0xA3, empty)});
    // The root holds only the TBS. SetSignAlgorithm and AddSignature append the outer algorithm
    // and the signature later.
    const Bytes cert = der_tlv(0x30, der_tlv(0x30, body));
    if (readTree(&root, cert.data(), static_cast<long>(cert.size())) != ASN1_OK) return CERT_ERR_FORMAT;
    version_ = 2;
    // These indexes are the positions of the placeholder slots. built_ tells GetTBSSize to drop
    // the slots the caller never filled.
    issuerUidIndex_ = 7;
    subjectUidIndex_ = 8;
    extensionsIndex_ = 9;
    ready_ = built_ = true;
    return CERT_OK;
}

// A null node, such as an element index that is not present, gives CERT_ERR_FORMAT. Callers test
// for any nonzero result and return their own code.
int TCertificate::put(TLVNODE* node, const unsigned char* der, long len) {
    return node && readTree(node, der, len) == ASN1_OK ? CERT_OK : CERT_ERR_FORMAT;
}

int TCertificate::SetSerialNumber(unsigned int serial) {
    if (!ready_) return CERT_ERR_NOT_READY;
    // Room for four value octets plus a leading zero.
    uint8_t c[5];
    long n = 0;
    asn_int2asn(serial, c, &n);
    const Bytes der = der_tlv(0x02, Bytes(c, c + n));
    return put(element(kSerial), der.data(), static_cast<long>(der.size())) ? CERT_ERR_SERIAL : CERT_OK;
}

int TCertificate::SetSerialNumber(const unsigned char* sn, long len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (!sn || len <= 0) return CERT_ERR_SERIAL;
    // A four-octet serial is taken as a host-order unsigned int and re-encoded by the overload
    // above. Any other length is stored as INTEGER content exactly as given.
    if (len == 4) {
        unsigned int v = 0;
        std::memcpy(&v, sn, 4);
        return SetSerialNumber(v);
    }
    const Bytes der = der_tlv(0x02, Bytes(sn, sn + len));
    return put(element(kSerial), der.data(), static_cast<long>(der.size())) ? CERT_ERR_SERIAL : CERT_OK;
}

// The same AlgorithmIdentifier {OID, NULL} goes into the TBS signature field and the outer
// signatureAlgorithm. The outer one is appended to the root when it is absent, as in a certificate
// built by CreateTBS. If the TBS write fails, the outer element is left as it was.
int TCertificate::SetSignAlgorithm(const char* oid) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const Bytes o = der_oid(oid);
    if (o.empty()) return CERT_ERR_SIG_ALG;
    const Bytes alg = der_tlv(0x30, cat({o, kNull}));
    if (put(element(kSigAlg), alg.data(), static_cast<long>(alg.size()))) return CERT_ERR_SIG_ALG;
    TLVNODE* outer = child(&root, 1);
    if (outer) return put(outer, alg.data(), static_cast<long>(alg.size())) ? CERT_ERR_SIG_ALG : CERT_OK;
    return addTree(&root, alg.data(), static_cast<long>(alg.size())) == ASN1_OK ? CERT_OK : CERT_ERR_SIG_ALG;
}

// The name is parsed and re-encoded by TRDName, so the stored octets are TRDName's encoding rather
// than the caller's.
int TCertificate::setName(int index, const unsigned char* der, long len, int code) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TRDName name;
    const int rc = name.SetNameFullASN(der, len);
    if (rc) return rc;
    Bytes out(static_cast<size_t>(name.GetNameSizeASN()));
    name.GetNameFullASN(out.data());
    return put(element(index), out.data(), static_cast<long>(out.size())) ? code : CERT_OK;
}

int TCertificate::setNameStr(int index, const char* dn) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TRDName name;
    const int rc = name.SetNameFullStr(dn);
    if (rc) return rc;
    Bytes out(static_cast<size_t>(name.GetNameSizeASN()));
    name.GetNameFullASN(out.data());
    return put(element(index), out.data(), static_cast<long>(out.size()))
               ? (index == kIssuer ? CERT_ERR_ISSUER : CERT_ERR_SUBJECT)
               : CERT_OK;
}

int TCertificate::SetIssuerName(const unsigned char* der, long len) { return setName(kIssuer, der, len, CERT_ERR_ISSUER); }
int TCertificate::SetSubjectName(const unsigned char* der, long len) {
    return setName(kSubject, der, len, CERT_ERR_SUBJECT);
}
int TCertificate::SetIssuerName(const unsigned char* der) {
    // An unreadable or indefinite header passes length 0 to the two-argument call.
    const long n = self_bounded_size(der);
    return SetIssuerName(der, n < 0 ? 0 : n);
}
int TCertificate::SetSubjectName(const unsigned char* der) {
    const long n = self_bounded_size(der);
    return SetSubjectName(der, n < 0 ? 0 : n);
}
int TCertificate::SetIssuerNameStr(const char* dn) { return setNameStr(kIssuer, dn); }
int TCertificate::SetSubjectNameStr(const char* dn) { return setNameStr(kSubject, dn); }

// Each time must be 13 or 15 characters of digits ending in 'Z'. A 15-character time in 1950 to
// 2049 is stored as UTCTime without its century. For example, "20300101000000Z" becomes UTCTime
// "300101000000Z", while "20500101000000Z" stays GeneralizedTime. A 13-character time is stored as
// UTCTime unchanged.
int TCertificate::SetValidity(const char* notBefore, const char* notAfter) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (!notBefore || !notAfter) return CERT_ERR_VALIDITY;
    Bytes times;
    for (const char* s : {notBefore, notAfter}) {
        const size_t n = std::strlen(s);
        if (!valid_time_text(s, n)) return CERT_ERR_VALIDITY;
        if (n == 15 && std::strncmp(s, "2050", 4) < 0 && std::strncmp(s, "1950", 4) >= 0)
            times = cat({times, der_tlv(0x17, Bytes(s + 2, s + n))});
        else
            times = cat({times, der_tlv(n == 15 ? 0x18 : 0x17, Bytes(s, s + n))});
    }
    const Bytes der = der_tlv(0x30, times);
    return put(element(kValidity), der.data(), static_cast<long>(der.size())) ? CERT_ERR_VALIDITY : CERT_OK;
}

int TCertificate::SetSubjectKeyInfo(const char* alg, const unsigned char* key, long len) {
    return SetSubjectKeyInfoEx(alg, nullptr, nullptr, key, len);
}

// With p1 or p2 the parameters are a SEQUENCE of their OIDs, otherwise NULL. Any OID text that
// does not encode rejects the whole call.
int TCertificate::SetSubjectKeyInfoEx(const char* alg, const char* p1, const char* p2, const unsigned char* key,
                                      long len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const Bytes a = der_oid(alg);
    const Bytes o1 = p1 ? der_oid(p1) : Bytes();
    const Bytes o2 = p2 ? der_oid(p2) : Bytes();
    if (a.empty() || (p1 && o1.empty()) || (p2 && o2.empty()) || !key || len <= 0) return CERT_ERR_KEY_INFO;
    const Bytes params = p1 || p2 ? der_tlv(0x30, cat({o1, o2})) : kNull;
    // The BIT STRING content starts with a zero unused-bits octet, so a 65-octet key gives 66
    // content octets.
    Bytes bits{0x00};
    bits.insert(bits.end(), key, key + len);
    const Bytes der = der_tlv(0x30, cat({der_tlv(0x30, cat({a, params})), der_tlv(0x03, bits)}));
    return put(element(kKeyInfo), der.data(), static_cast<long>(der.size())) ? CERT_ERR_KEY_INFO : CERT_OK;
}

int TCertificate::setUniqID(int index, unsigned char t, const unsigned char* bits, long len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    // A zero index means no unique-ID slot exists, as for a loaded v1 certificate or after
    // GetTBSSize dropped the slot. This case returns CERT_ERR_NO_SIG_ALG.
    if (!index || !element(index)) return CERT_ERR_NO_SIG_ALG;
    if (!bits || len <= 0) return CERT_ERR_ELEMENTS;
    Bytes content{0x00};
    content.insert(content.end(), bits, bits + len);
    const Bytes der = der_tlv(t, content);
    return put(element(index), der.data(), static_cast<long>(der.size())) ? CERT_ERR_ELEMENTS : CERT_OK;
}

int TCertificate::SetIssuerUniqID(const unsigned char* bits, long len) {
    return setUniqID(issuerUidIndex_, 0x81, bits, len);
}
int TCertificate::SetSubjectUniqID(const unsigned char* bits, long len) {
    return setUniqID(subjectUidIndex_, 0x82, bits, len);
}

// The element is validated by TExtensions first, and its size is taken from its own header. There
// are three cases. A wrapper holding one child has that child rewritten. An empty wrapper gets the
// element added. Without a wrapper, a new [3] is appended at the end of the TBS and its index is
// recorded.
int TCertificate::SetExtensions(const unsigned char* der, long len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TExtensions check;
    const int rc = check.SetExtensionsFullASN(der, len);
    if (rc) return rc;
    const long size = element_size(der, len, nullptr);
    TLVNODE* wrapper = extensionsIndex_ > 0 ? element(extensionsIndex_) : nullptr;
    if (wrapper && wrapper->count == 1) return put(wrapper->children[0], der, size);
    if (wrapper) return addTree(wrapper, der, size) == ASN1_OK ? CERT_OK : CERT_ERR_EXT_WRAPPER;
    const Bytes whole = der_tlv(0xA3, Bytes(der, der + size));
    TLVNODE* t = tbs();
    if (addTree(t, whole.data(), static_cast<long>(whole.size())) != ASN1_OK) return CERT_ERR_EXT_WRAPPER;
    extensionsIndex_ = t->count - 1 + verOffset_;
    return CERT_OK;
}

int TCertificate::SetExtensions(const unsigned char* der) {
    const long n = self_bounded_size(der);
    return SetExtensions(der, n < 0 ? 0 : n);
}

// The outer algorithm must exist first, from a loaded certificate or from SetSignAlgorithm. The
// signature goes into a BIT STRING with a zero unused-bits octet and replaces the third root
// child, or is appended as that child.
int TCertificate::AddSignature(const unsigned char* sig, long len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (!algorithm_ok(child(&root, 1))) return CERT_ERR_NO_SIG_ALG;
    if (!sig || len <= 0) return CERT_ERR_NO_SIGNATURE;
    Bytes content{0x00};
    content.insert(content.end(), sig, sig + len);
    const Bytes der = der_tlv(0x03, content);
    // This path returns put's code directly, CERT_ERR_FORMAT on failure.
    if (TLVNODE* old = child(&root, 2)) return put(old, der.data(), static_cast<long>(der.size()));
    return addTree(&root, der.data(), static_cast<long>(der.size())) == ASN1_OK ? CERT_OK : CERT_ERR_FORMAT;
}

// ---- getters ----

int TCertificate::GetVersion(int* v) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (v) *v = version_;
    return CERT_OK;
}

int TCertificate::GetSerialNumber(unsigned char** sn, long* len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TLVNODE* s = element(kSerial);
    if (!s || tag(s) != 0x02 || clen(s) == 0) return CERT_ERR_SERIAL;
    // The content pointer and length come from infoNode, not from a copy made here.
    infoNode(s, nullptr, nullptr, len, sn);
    return CERT_OK;
}

int TCertificate::GetSerialNumber(unsigned int* v) {
    unsigned char* p = nullptr;
    long n = 0;
    const int rc = GetSerialNumber(&p, &n);
    if (rc) return rc;
    unsigned int value = 0;
    // Only the first four content octets are copied, in host order. A 9-octet serial gives its
    // first four; a 2-octet serial leaves the upper octets of value zero.
    std::memcpy(&value, p, n < 4 ? static_cast<size_t>(n) : 4);
    if (v) *v = value;
    return CERT_OK;
}

// The OID text is the one infoNode yields for the TBS signature algorithm; the outer algorithm is
// not read.
int TCertificate::GetSignAlgorithm(char** oid) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TLVNODE* a = element(kSigAlg);
    TLVNODE* o = child(a, 0);
    if (!o || tag(o) != 0x06) return CERT_ERR_EMPTY_SIG_ALG;
    unsigned char* text = nullptr;
    infoNode(o, nullptr, nullptr, nullptr, &text);
    if (oid) *oid = reinterpret_cast<char*>(text);
    return CERT_OK;
}

// Hands out pointers to the time contents in the tree, with no length, so callers cannot tell a
// 13-character UTCTime from a 15-character GeneralizedTime.
int TCertificate::GetValidity(char** notBefore, char** notAfter) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const TLVNODE* v = element(kValidity);
    if (!v || v->count != 2 || !is_time(v->children[0]) || !is_time(v->children[1])) return CERT_ERR_VALIDITY;
    if (notBefore) *notBefore = reinterpret_cast<char*>(v->children[0]->value);
    if (notAfter) *notAfter = reinterpret_cast<char*>(v->children[1]->value);
    return CERT_OK;
}

// Each buffer must hold 16 characters. A UTCTime is widened to a four-digit year by full_year.
int TCertificate::GetValidity(char* notBefore, char* notAfter) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const TLVNODE* v = element(kValidity);
    if (!v || v->count != 2) return CERT_ERR_VALIDITY;
    for (int i = 0; i < 2; ++i) {
        const TLVNODE* t = v->children[i];
        if (!is_time(t) || (clen(t) != 13 && clen(t) != 15)) return CERT_ERR_VALIDITY;
    }
    if (notBefore) full_year(content(v->children[0]), clen(v->children[0]), notBefore);
    if (notAfter) full_year(content(v->children[1]), clen(v->children[1]), notAfter);
    return CERT_OK;
}

int TCertificate::getUniqID(int index, unsigned char** bits, long* len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const TLVNODE* u = index ? element(index) : nullptr;
    // An absent, constructed or empty ID reports CERT_ERR_NO_SIGNATURE.
    if (!u || zelto::asn1::constructed(tag(u)) || clen(u) == 0) return CERT_ERR_NO_SIGNATURE;
    // Read as the BIT STRING it is: the first octet counts the unused bits.
    if (bits) *bits = clen(u) > 1 ? u->value + 1 : nullptr;
    if (len) *len = static_cast<long>(clen(u)) - 1;
    return CERT_OK;
}

int TCertificate::GetIssuerUniqID(unsigned char** bits, long* len) { return getUniqID(issuerUidIndex_, bits, len); }
int TCertificate::GetSubjectUniqID(unsigned char** bits, long* len) {
    return getUniqID(subjectUidIndex_, bits, len);
}

int TCertificate::GetSubjectKeyInfo(char** alg, unsigned char** key, long* len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    TLVNODE* spki = element(kKeyInfo);
    TLVNODE* a = child(child(spki, 0), 0);
    TLVNODE* k = child(spki, 1);
    // The algorithm OID text comes from infoNode; the key is the BIT STRING content after its
    // unused-bits octet.
    if (!spki || spki->count != 2 || !a || tag(a) != 0x06 || tag(k) != 0x03) return CERT_ERR_KEY_INFO;
    unsigned char* text = nullptr;
    infoNode(a, nullptr, nullptr, nullptr, &text);
    if (alg) *alg = reinterpret_cast<char*>(text);
    if (key) *key = clen(k) > 1 ? k->value + 1 : nullptr;
    if (len) *len = clen(k) ? static_cast<long>(clen(k)) - 1 : 0;
    return CERT_OK;
}

// Both outputs are cleared first. NULL or absent parameters return CERT_OK with both outputs left
// null. Only the first two parameter children that are OIDs are reported.
int TCertificate::GetSubjectKeyInfoEx(char** p1, char** p2) {
    if (p1) *p1 = nullptr;
    if (p2) *p2 = nullptr;
    if (!ready_) return CERT_ERR_NOT_READY;
    TLVNODE* spki = element(kKeyInfo);
    TLVNODE* alg = child(spki, 0);
    if (!spki || spki->count != 2 || !child(alg, 0)) return CERT_ERR_KEY_INFO;
    TLVNODE* params = child(alg, 1);
    if (!params || tag(params) != 0x30) return CERT_OK;
    char** outs[2] = {p1, p2};
    for (int i = 0; i < 2; ++i) {
        TLVNODE* o = child(params, i);
        if (!o || tag(o) != 0x06 || !outs[i]) continue;
        unsigned char* text = nullptr;
        infoNode(o, nullptr, nullptr, nullptr, &text);
        *outs[i] = reinterpret_cast<char*>(text);
    }
    return CERT_OK;
}

// The signature is checked before the algorithm, so a certificate lacking both reports
// CERT_ERR_NO_SIGNATURE. The result excludes the unused-bits octet.
int TCertificate::signatureBits(const unsigned char** bits, long* len) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const TLVNODE* s = child(&root, 2);
    if (!s) return CERT_ERR_NO_SIGNATURE;
    if (!algorithm_ok(child(&root, 1))) return CERT_ERR_NO_SIG_ALG;
    *bits = clen(s) > 1 ? s->value + 1 : nullptr;
    *len = clen(s) ? static_cast<long>(clen(s)) - 1 : 0;
    return CERT_OK;
}

// Size protocol: a null out stores the needed size. A buffer too small stores the needed size and
// returns CERT_ERR_BUFFER.
int TCertificate::GetSignature(unsigned char* out, long* size) {
    const unsigned char* bits = nullptr;
    long n = 0;
    const int rc = signatureBits(&bits, &n);
    if (rc) return rc;
    if (!size) return CERT_ERR_BUFFER;
    if (!out) {
        *size = n;
        return CERT_OK;
    }
    if (*size < n) {
        *size = n;
        return CERT_ERR_BUFFER;
    }
    if (n) std::memcpy(out, bits, static_cast<size_t>(n));
    *size = n;
    return CERT_OK;
}

int TCertificate::GetSignature(unsigned char** sig, long* len) {
    const unsigned char* bits = nullptr;
    long n = 0;
    const int rc = signatureBits(&bits, &n);
    if (rc) return rc;
    if (sig) *sig = const_cast<unsigned char*>(bits);
    if (len) *len = n;
    return CERT_OK;
}

// The return value does two jobs. With out null it is the name size, or 0 on error. With out set
// it is a status code.
long TCertificate::nameSize(int index, unsigned char* out, int code) {
    if (!ready_) return out ? CERT_ERR_NOT_READY : 0;
    TLVNODE* n = element(index);
    if (!n || n->count == 0) return out ? code : 0;
    const long size = sizeTree(n);
    if (!out) return size;
    return writeTree(n, out, size) == ASN1_OK ? CERT_OK : code;
}

long TCertificate::GetIssuerNameSize() { return nameSize(kIssuer, nullptr, CERT_ERR_ISSUER); }
int TCertificate::GetIssuerName(unsigned char* out) {
    return out ? static_cast<int>(nameSize(kIssuer, out, CERT_ERR_ISSUER)) : CERT_ERR_ISSUER;
}
long TCertificate::GetSubjectNameSize() { return nameSize(kSubject, nullptr, CERT_ERR_SUBJECT); }
int TCertificate::GetSubjectName(unsigned char* out) {
    return out ? static_cast<int>(nameSize(kSubject, out, CERT_ERR_SUBJECT)) : CERT_ERR_SUBJECT;
}

// This is the size of the Extensions SEQUENCE inside [3]. It is 0 when there is no wrapper or the
// SEQUENCE is empty.
long TCertificate::GetExtensionsSize() {
    if (!ready_ || extensionsIndex_ <= 0) return 0;
    TLVNODE* e = child(element(extensionsIndex_), 0);
    return e && e->count ? sizeTree(e) : 0;
}

int TCertificate::GetExtensions(unsigned char* out) {
    if (!ready_) return CERT_ERR_NOT_READY;
    const long size = GetExtensionsSize();
    if (!size || !out) return CERT_ERR_NO_EXTENSIONS;
    return writeTree(child(element(extensionsIndex_), 0), out, size) == ASN1_OK ? CERT_OK : CERT_ERR_NO_EXTENSIONS;
}

// For a built certificate this removes the placeholders that were left unused, so it must run
// before GetTBS, which does not prune. The removal runs from the last slot back. For example, with
// only extensions set, the index 9 becomes 8 after the subject ID goes and 7 after the issuer ID
// goes.
long TCertificate::GetTBSSize() {
    if (!ready_ || !tbs()) return 0;
    if (built_) {
        // Placeholders the caller left unused are removed; later indexes move down.
        if (extensionsIndex_ > 0) {
            TLVNODE* w = element(extensionsIndex_);
            // An empty Extensions SEQUENCE counts as unused.
            if (!w || w->count == 0 || w->children[0]->count == 0) {
                if (w) delTree(w);
                extensionsIndex_ = 0;
            }
        }
        if (subjectUidIndex_ > 0) {
            TLVNODE* u = element(subjectUidIndex_);
            if (!u || tag(u) != 0x82 || clen(u) == 0) {
                if (u) delTree(u);
                subjectUidIndex_ = 0;
                if (extensionsIndex_ > 0) --extensionsIndex_;
            }
        }
        if (issuerUidIndex_ > 0) {
            TLVNODE* u = element(issuerUidIndex_);
            if (!u || tag(u) != 0x81 || clen(u) == 0) {
                if (u) delTree(u);
                issuerUidIndex_ = 0;
                if (extensionsIndex_ > 0) --extensionsIndex_;
                if (subjectUidIndex_ > 0) --subjectUidIndex_;
            }
        }
    }
    return sizeTree(tbs());
}

// out must hold the size GetTBSSize reported after any pruning.
int TCertificate::GetTBS(unsigned char* out) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (!out || !tbs()) return CERT_ERR_FORMAT;
    return writeTree(tbs(), out, sizeTree(tbs())) == ASN1_OK ? CERT_OK : CERT_ERR_FORMAT;
}

long TCertificate::GetCertificateSize() { return ready_ ? sizeTree(&root) : 0; }

int TCertificate::GetCertificate(unsigned char* out) {
    if (!ready_) return CERT_ERR_NOT_READY;
    if (!out) return CERT_ERR_FORMAT;
    return writeTree(&root, out, sizeTree(&root)) == ASN1_OK ? CERT_OK : CERT_ERR_FORMAT;
}
