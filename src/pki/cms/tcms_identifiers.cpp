// TCMS identifiers (issuer and serial, subject key identifier, originator key, key identifier)
// and the certificate and CRL lists of signedData, envelopedData and authenticatedData.
#include <cstring>
#include <memory>
#include <new>

#include "pki/cms/tcms_internal.h"
#include "tcertificate.h"
#include "tcrl.h"
#include "textensions.h"
#include "trdname.h"

using namespace zelto::pki;
using namespace zelto::pki::cms;

namespace {

// Extension OID of the subject key identifier, looked up in the certificate's extensions.
constexpr const char* kSubjectKeyIdOid = "2.5.29.14";

// The serialNumber INTEGER of a DER certificate that TCertificate accepted, copied as its
// content octets, so that the identifier carries exactly the certificate's serial.
bool raw_serial(const unsigned char* der, long len, std::unique_ptr<unsigned char[]>& out, long& n) {
    // The certificate is parsed again into a tree, whose root's first child is the TBSCertificate.
    TASN1 tmp(kSequence);
    if (tmp.ReadTreeLen(der, len, ASN1_END) != ASN1_OK) return false;
    const TLVNODE* tbs = child(tmp.Root(), 0);
    const TLVNODE* s = child(tbs, 0);
    // The explicit [0] version is optional. When it is present the serial is the TBSCertificate's
    // second element, otherwise its first.
    if (s && tag(s) == kCtx0) s = child(tbs, 1);
    if (!nonempty_prim(s, kInteger)) return false;
    // Only the content octets are copied, without tag or length. A failed allocation returns
    // false.
    n = static_cast<long>(clen(s));
    out.reset(new (std::nothrow) unsigned char[static_cast<size_t>(n)]);
    if (!out) return false;
    std::memcpy(out.get(), s->value, static_cast<size_t>(n));
    return true;
}

// Same issuer-and-serial test as the enveloped getters use: a SEQUENCE of exactly two elements.
bool is_issuer_serial(const TLVNODE* id) { return id && tag(id) == kSequence && id->count == 2; }

}  // namespace

// ---- building ----

int TCMS::addKeyID(int idType, const unsigned char* data, long len) {
    // Writes the identifier under curRoot; addKeyIdAt does the work for any parent.
    return addKeyIdAt(curRoot, idType, data, len);
}

int TCMS::addKeyIdAt(TLVNODE* parent, int idType, const unsigned char* data, long len) {
    // A type outside the known range adds nothing and still returns CMS_OK. AddOriginator and
    // AddRecipient check the child count afterwards to notice this.
    if (idType < CMS_ID_ISSUER_SERIAL || idType > CMS_ID_KEY_ID) return CMS_OK;
    if (idType == CMS_ID_KEY_ID) {
        // A key identifier is stored as given, as the implicit [0] primitive, without any
        // certificate.
        if (!data || len < 1) return CMS_ERR_ID_EMPTY_KEY_ID;
        return appendNode(parent, kImplicit0, len, data) ? CMS_OK : CMS_ERR_ID_EMPTY_KEY_ID;
    }
    std::unique_ptr<TCertificate> cert(new (std::nothrow) TCertificate());
    if (!cert) return CMS_ERR_ID_NO_MEMORY;
    // Every other form needs a certificate that TCertificate accepts; null or empty data is
    // refused before loading.
    if (!data || len < 1 || cert->SetCertificate(data, len) != CERT_OK) return CMS_ERR_ID_CERTIFICATE;

    if (idType == CMS_ID_ORIGINATOR_KEY) {
        char* alg = nullptr;
        unsigned char* key = nullptr;
        long key_len = 0;
        if (cert->GetSubjectKeyInfo(&alg, &key, &key_len) != CERT_OK) return CMS_ERR_ID_KEY_INFO;
        // The originator key is [1] { algorithm, BIT STRING public key }, taken from the
        // certificate's subject public key info. On failure the partial [1] node is removed.
        TLVNODE* ok = appendNode(parent, kCtx1);
        if (!ok || addAlgorithm(ok, alg) != 0 || !appendNode(ok, kBitString, key_len, key)) {
            if (ok) delTree(ok);
            return CMS_ERR_ID_KEY_INFO;
        }
        return CMS_OK;
    }

    if (idType == CMS_ID_ISSUER_SERIAL) {
        // The issuer name is copied in its DER form and added as a tree, so the SEQUENCE holds the
        // name as the certificate encodes it.
        const long n = cert->GetIssuerNameSize();
        std::unique_ptr<unsigned char[]> issuer = buffer(n);
        if (!issuer) return CMS_ERR_ID_ISSUER_SIZE;
        if (cert->GetIssuerName(issuer.get()) != CERT_OK) return CMS_ERR_ID_ISSUER;
        TLVNODE* seq = appendNode(parent, kSequence);
        // A failure after the SEQUENCE is appended leaves it in parent. AddOriginator and
        // AddRecipient then delete the whole element they built.
        if (!seq || addTree(seq, issuer.get(), n) != ASN1_OK) return CMS_ERR_ID_ISSUER;
        std::unique_ptr<unsigned char[]> serial;
        long serial_len = 0;
        if (!raw_serial(data, len, serial, serial_len)) return CMS_ERR_ID_SERIAL;
        // Raw content octets: the INTEGER is written exactly as the certificate has it.
        if (addNode(seq, -1, kInteger, serial_len, serial.get(), 1) != ASN1_OK) return CMS_ERR_ID_SERIAL;
        return CMS_OK;
    }

    // Subject key identifier of the certificate's extensions.
    const long ext_size = cert->GetExtensionsSize();
    // The subject key identifier is found by copying out the certificate's extensions and loading
    // them into TExtensions.
    std::unique_ptr<unsigned char[]> exts = buffer(ext_size);
    if (!exts) return CMS_ERR_ID_NO_EXTENSIONS;
    if (cert->GetExtensions(exts.get()) != CERT_OK) return CMS_ERR_ID_EXTENSIONS;
    std::unique_ptr<TExtensions> ext(new (std::nothrow) TExtensions());
    if (!ext) return CMS_ERR_ID_EXT_OBJECT;
    if (ext->SetExtensionsFullASN(exts.get(), ext_size) != 0) return CMS_ERR_ID_EXT_LOAD;
    if (!ext->HaveExtension(kSubjectKeyIdOid)) return CMS_ERR_ID_NO_SKI;
    const long ski_size = ext->GetSubjectKeyIDSize();
    // A present extension whose key identifier has no bytes is refused.
    if (ski_size < 1) return CMS_ERR_ID_EXT_LOAD;
    std::unique_ptr<unsigned char[]> ski = buffer(ski_size);
    if (!ski) return CMS_ERR_ID_SKI_BUFFER;
    if (ext->GetSubjectKeyID(ski.get()) != 0) return CMS_ERR_ID_SKI;
    return appendNode(parent, kImplicit0, ski_size, ski.get()) ? CMS_OK : CMS_ERR_ID_SKI;
}

// ---- validation ----

int TCMS::checkID() { return checkIdAt(curRoot); }

// Checks an identifier read from a message. For issuer-and-serial, the name is re-encoded and must
// load into TRDName, so a node with the right shape but an unreadable name fails.
int TCMS::checkIdAt(const TLVNODE* id) {
    if (!id) return -1;
    switch (tag(id)) {
    case kSequence: {
        if (id->count != 2 || !nonempty_prim(id->children[1], kInteger)) return -1;
        TLVNODE* name = id->children[0];
        const long n = nodeSize(name);
        std::unique_ptr<unsigned char[]> der = buffer(n);
        if (!der || writeNode(name, der.get()) != 0) return -1;
        std::unique_ptr<TRDName> rdn(new (std::nothrow) TRDName());
        return rdn && rdn->SetNameFullASN(der.get(), n) == 0 ? 0 : -1;
    }
    case kImplicit0:
        // A subject key identifier only needs non-empty content.
        return clen(id) != 0 ? 0 : -1;
    case kCtx1:
        // The [1] originator key form is accepted only in EnvelopedData and AuthenticatedData,
        // where key-agreement infos carry it.
        if (type_ != CMS_TYPE_ENVELOPED && type_ != CMS_TYPE_AUTHENTICATED) return -1;
        return id->count == 2 && alg_id_ok(id->children[0]) && nonempty_prim(id->children[1], kBitString) ? 0 : -1;
    default:
        return -1;
    }
}

int TCMS::checkCerts(int count) { return checkListAt(curRoot, count, CMS_LIST_CERTIFICATES); }

int TCMS::checkCrls(int count) { return checkListAt(curRoot, count, CMS_LIST_CRLS); }

// Checks the first count items of list with one parser object. Each item is re-encoded to DER and
// must load as a certificate, or as a CRL for any other kind.
int TCMS::checkListAt(TLVNODE* list, int count, int kind) {
    // count may be smaller than the list's size but not larger.
    if (!list || count > list->count) return -1;
    std::unique_ptr<TCertificate> cert;
    std::unique_ptr<TCRL> crl;
    if (kind == CMS_LIST_CERTIFICATES)
        cert.reset(new (std::nothrow) TCertificate());
    else
        crl.reset(new (std::nothrow) TCRL());
    if (!cert && !crl) return -1;
    for (int i = 0; i < count; ++i) {
        TLVNODE* item = list->children[i];
        const long n = nodeSize(item);
        std::unique_ptr<unsigned char[]> der = buffer(n);
        if (!der || writeNode(item, der.get()) != 0) return -1;
        const int rc = cert ? cert->SetCertificate(der.get(), n) : crl->SetCRL(der.get(), n);
        if (rc != 0) return -1;
    }
    return 0;
}

// ---- lists ----

int TCMS::AddAditionalInfo(int kind, const unsigned char* der, long len) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (kind != CMS_LIST_CERTIFICATES && kind != CMS_LIST_CRLS) return CMS_ERR_LIST_KIND;
    // The item is parsed before the tree is touched, so a certificate or CRL that fails to load is
    // never added.
    if (kind == CMS_LIST_CERTIFICATES) {
        std::unique_ptr<TCertificate> cert(new (std::nothrow) TCertificate());
        if (!cert) return CMS_ERR_LIST_NO_MEMORY;
        if (cert->SetCertificate(der, len) != CERT_OK) return CMS_ERR_LIST_ITEM;
    } else {
        std::unique_ptr<TCRL> crl(new (std::nothrow) TCRL());
        if (!crl) return CMS_ERR_LIST_NO_MEMORY;
        if (crl->SetCRL(der, len) != 0) return CMS_ERR_LIST_ITEM;
    }

    TLVNODE* list = nullptr;
    TLVNODE* made = nullptr;  // a list made here for this item, removed again on failure
    // In SignedData the certificates follow the encapsulated content, and the CRLs are second to
    // last, just before the signer infos.
    if (type_ == CMS_TYPE_SIGNED) {
        TLVNODE* in = inner();
        list = kind == CMS_LIST_CERTIFICATES ? element(contentIndex_ + 1) : element(in->count - 2);
        if (!list || tag(list) != (kind == CMS_LIST_CERTIFICATES ? kCtx0 : kCtx1)) return CMS_ERR_LIST_MISSING;
    } else if (type_ == CMS_TYPE_ENVELOPED || type_ == CMS_TYPE_AUTHENTICATED) {
        // Here the lists live inside originatorInfo at element 1, which must already exist.
        TLVNODE* originator = element(1);
        if (!originator || tag(originator) != kCtx0) return CMS_ERR_LIST_MISSING;
        TLVNODE* first = child(originator, 0);
        TLVNODE* second = child(originator, 1);
        if (kind == CMS_LIST_CERTIFICATES) {
            if (first && tag(first) == kCtx0) {
                list = first;
            } else if (originator->count == 1 && tag(first) == kCtx1) {
                // The certificate list was pruned: a new one goes before the CRLs.
                if (addNode(originator, 0, kCtx0, 0, nullptr, 0) != ASN1_OK) return CMS_ERR_LIST_NO_MEMORY;
                list = made = originator->children[0];
            }
        } else if (originator->count == 2 && tag(second) == kCtx1) {
            list = second;
        } else if (originator->count == 1 && tag(first) == kCtx1) {
            list = first;
        } else if (originator->count == 1 && tag(first) == kCtx0) {
            // With only certificates present, the CRL list is appended after them, keeping [0]
            // before [1].
            list = made = appendNode(originator, kCtx1);
        }
        // An originatorInfo that fits none of these cases is left unchanged.
        if (!list) return CMS_ERR_LIST_MISSING;
    } else {
        return CMS_ERR_LIST_NO_LISTS;
    }
    // A list created for this item is removed again if the item cannot be added, so a failed call
    // leaves no empty list behind.
    if (addTree(list, der, len) != ASN1_OK) {
        if (made) delTree(made);
        return CMS_ERR_LIST_NO_MEMORY;
    }
    return CMS_OK;
}

// Finds a list at the same positions AddAditionalInfo uses. It returns -2 for an unknown kind, -3
// when the list is not there, and -4 for other message types or an originatorInfo holding neither
// one nor two lists.
int TCMS::findList(int kind, TLVNODE** list) {
    if (!created_) return CMS_ERR_NOT_CREATED;
    if (kind != CMS_LIST_CERTIFICATES && kind != CMS_LIST_CRLS) return -2;
    const uint8_t want = kind == CMS_LIST_CERTIFICATES ? kCtx0 : kCtx1;
    if (type_ == CMS_TYPE_SIGNED) {
        TLVNODE* in = inner();
        TLVNODE* l = kind == CMS_LIST_CERTIFICATES ? element(contentIndex_ + 1) : element(in->count - 2);
        if (!l || tag(l) != want) return -3;
        *list = l;
        return 0;
    }
    if (type_ == CMS_TYPE_ENVELOPED || type_ == CMS_TYPE_AUTHENTICATED) {
        TLVNODE* originator = element(1);
        if (!originator || tag(originator) != kCtx0) return -3;
        if (originator->count == 1) {
            if (tag(originator->children[0]) != want) return -3;
            *list = originator->children[0];
            return 0;
        }
        // With both lists present, the kind value is used directly as the child index.
        if (originator->count == 2) {
            *list = originator->children[kind];
            return 0;
        }
    }
    return -4;
}

bool TCMS::HaveAdditionalInfo(int kind) {
    TLVNODE* list = nullptr;
    // An empty list counts as no additional info.
    return findList(kind, &list) == 0 && list->count >= 1;
}

int TCMS::GetAdditionalInfosCount(int kind) {
    TLVNODE* list = nullptr;
    const int rc = findList(kind, &list);
    return rc ? rc : list->count;
}

long TCMS::GetAdditionalInfoSize(int kind, int j) {
    TLVNODE* list = nullptr;
    const int rc = findList(kind, &list);
    // findList's -4 becomes -5 here, so -4 means only an index out of range.
    if (rc) return rc == -4 ? -5 : rc;
    if (j < 0 || j >= list->count) return -4;
    return nodeSize(list->children[j]);
}

int TCMS::GetAdditionalInfo(int kind, int j, unsigned char* out) {
    TLVNODE* list = nullptr;
    const int rc = findList(kind, &list);
    if (rc) return rc == -4 ? -5 : rc;
    if (j < 0 || j >= list->count || !out) return -4;
    return writeNode(list->children[j], out) == 0 ? 0 : -4;
}

// ---- identifier readers ----

long TCMS::idIssuerSize(TLVNODE* id) {
    // The issuer readers need the issuer-and-serial form; any other form gives CMS_ERR_ID_FORM.
    return is_issuer_serial(id) ? nodeSize(id->children[0]) : static_cast<long>(CMS_ERR_ID_FORM);
}

int TCMS::idIssuer(TLVNODE* id, unsigned char* out) {
    if (!is_issuer_serial(id) || !out) return CMS_ERR_ID_FORM;
    return writeNode(id->children[0], out) == 0 ? CMS_OK : CMS_ERR_ID_FORM;
}

int TCMS::idSerial(TLVNODE* id, unsigned char** serial, long* len) {
    if (!is_issuer_serial(id)) return CMS_ERR_ID_FORM;
    // scratch fills nodeValue_ and nodeLen_ from the serial INTEGER node, and those are handed
    // back. Each output pointer may be null.
    scratch(id->children[1]);
    if (serial) *serial = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}

int TCMS::idSerial32(TLVNODE* id, unsigned int* serial) {
    if (!is_issuer_serial(id)) return CMS_ERR_ID_FORM;
    const TLVNODE* s = id->children[1];
    const size_t n = clen(s);
    // Only a serial the 32-bit form holds exactly: a caller comparing it must not meet a
    // truncated or negative value.
    if (tag(s) != kInteger || int_convention(content(s), n, nullptr) != 4 || (n == 4 && (s->value[0] & 0x80)))
        return CMS_ERR_NOT_32BIT;
    // The second call, given a buffer, writes the converted serial into v.
    unsigned int v = 0;
    int_convention(content(s), n, reinterpret_cast<uint8_t*>(&v));
    if (serial) *serial = v;
    return CMS_OK;
}

int TCMS::idKeyId(TLVNODE* id, unsigned char** keyId, long* len) {
    if (!id || tag(id) != kImplicit0) return CMS_ERR_ID_FORM;
    // The key identifier is returned through nodeValue_ and nodeLen_, which scratch fills from the
    // [0] node. The outputs may be null.
    scratch(id);
    if (keyId) *keyId = nodeValue_;
    if (len) *len = nodeLen_;
    return CMS_OK;
}
