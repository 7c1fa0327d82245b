// The CRL object: TBS layout, builder, validation and the getters of its parts.
#include "tcrl.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/asn1/asn1_node.h"
#include "foundation/asn1/byte_reader.h"
#include "pki/crl/crl_list.h"
#include "pki/crl/crl_time.h"
#include "pki/cert/der_view.h"
#include "textensions.h"
#include "trdname.h"

using zelto::asn1::set_header;
using zelto::pki::child;
using zelto::pki::clen;
using zelto::pki::content;
using zelto::pki::oid_text;
using zelto::pki::tag;

namespace {

// Tags 0x17 and 0x18 are the ASN.1 UTCTime and GeneralizedTime; every thisUpdate, nextUpdate and
// revocation date check in this file goes through this test.
bool is_time(uint8_t t) { return t == 0x17 || t == 0x18; }

// An AlgorithmIdentifier whose first element is a non-empty OID.
bool has_oid(const TLVNODE* alg) {
    const TLVNODE* o = child(alg, 0);
    // The node must be a SEQUENCE (0x30) whose first element is an OBJECT IDENTIFIER (0x06) with
    // at least one content octet; a null node, a missing child or an empty OID all give false.
    return alg && tag(alg) == 0x30 && o && tag(o) == 0x06 && clen(o) > 0;
}

// Signature algorithms whose signature bits already stand in the provider's byte order.
bool keeps_byte_order(const std::string& oid) {
    // Compared as dotted text, the form oid_text returns; for every other algorithm
    // GetSignature(unsigned char**, long*) hands out the signature bits in reversed octet order.
    return oid == "1.3.6.1.4.1.6801.1.1.2" || oid == "1.3.6.1.4.1.6801.1.2.2";
}

}  // namespace

// All positions start at 0, meaning "absent", and ready stays false until CreateTBS or a
// successful Set_CRL, so every getter and setter refuses to work on a fresh object.
TCRL::TCRL()
    : TASN1(0x30), ready(false), version(0), versionAbsent(0), nextUpdatePos(0), revListPos(0), revCount(0),
      extPos(0), sigBuf(nullptr), sigBufSize(0), snIndex(nullptr), entryIndex(nullptr), entryArray(nullptr),
      entryRecords(nullptr), serialKeys(nullptr), listPtr(nullptr), listLen(0), listMode(false) {}

TCRL::~TCRL() {
    // sigBuf is grown with realloc in GetSignature, so it is released with free rather than
    // delete.
    std::free(sigBuf);
    freeIndexes();
}

// Each pointer is released with its matching allocator: delete for the two trees, delete[] for the
// new[] arrays, free for the calloc'd records. All are nulled afterwards, so a second call frees
// nothing twice.
void TCRL::freeIndexes() {
    delete snIndex;
    delete entryIndex;
    delete[] entryArray;
    std::free(entryRecords);
    delete[] serialKeys;
    serialKeys = nullptr;
    snIndex = nullptr;
    entryIndex = nullptr;
    entryArray = nullptr;
    entryRecords = nullptr;
}

// Clears only the parse state and the indexes; the tree itself is left alone, which is why
// CreateTBS and Set_CRL call delTree on the root next to it. sigBuf is kept for reuse.
void TCRL::resetState() {
    freeIndexes();
    ready = false;
    version = 0;
    versionAbsent = 0;
    nextUpdatePos = revListPos = extPos = 0;
    revCount = 0;
    listPtr = nullptr;
    listLen = 0;
    listMode = false;
}

// The TBS is the root's first child and is null while the root is empty; tbsAt indexes the TBS's
// own elements, so its positions depend on whether a version element is present.
TLVNODE* TCRL::tbs() { return child(&root, 0); }
TLVNODE* TCRL::tbsAt(int pos) { return child(tbs(), pos); }

// ---- builder ----

int TCRL::CreateTBS() {
    // The old state goes before the tree, so no index or list pointer outlives the nodes it was
    // built from.
    resetState();
    delTree(&root);
    set_header(&root, 0x30, 0);
    // Position -1 appends. The root ends up holding only the TBS; SetSignAlgorithm adds the outer
    // algorithm and AddSignature the bit string.
    if (addNode(&root, -1, 0x30, 0, nullptr, 1)) return -2;
    TLVNODE* t = tbs();
    // The version is passed as the four octets of a host-order unsigned, the same 32-bit
    // convention the serial overloads use; the value 1 denotes a v2 CRL.
    unsigned v2 = 1;
    // Placeholders, in TBS order after the version: signature AlgorithmIdentifier, issuer Name,
    // thisUpdate, nextUpdate, the revoked list and the [0] extensions wrapper.
    const unsigned char skeleton[] = {0x30, 0x30, 0x17, 0x17, 0x30, 0xA0};
    if (addNode(t, -1, 0x02, 4, reinterpret_cast<unsigned char*>(&v2), 0)) return -2;
    for (unsigned char tg : skeleton)
        if (addNode(t, -1, tg, 0, nullptr, 1)) return -2;
    version = 1;
    // These positions match the skeleton above (version 0, algorithm 1, issuer 2, thisUpdate 3).
    // Empty nextUpdate and [0] placeholders stay until GetTBSSize prunes them.
    nextUpdatePos = 4;
    revListPos = 5;
    extPos = 6;
    ready = true;
    return CRL_OK;
}

int TCRL::SetSignAlgorithm(const char* oid) {
    if (!ready || !oid) return CRL_ERR_NOT_READY;
    // The TBS algorithm sits at 1, or at 0 for a loaded CRL without a version.
    TLVNODE* inner = tbsAt(1 - versionAbsent);
    if (!inner) return CRL_ERR_NOT_READY;
    auto fill = [&](TLVNODE* alg) {
        while (alg->count) delTree(alg->children[alg->count - 1]);
        if (addNode(alg, -1, 0x06, 0, reinterpret_cast<const unsigned char*>(oid), 0)) return false;
        return addNode(alg, -1, 0x05, 0, nullptr, 1) == ASN1_OK;
    };
    // When the root holds only the TBS, the outer signatureAlgorithm SEQUENCE is inserted at index
    // 1, ahead of any signature appended later.
    if (root.count < 2 && addNode(&root, 1, 0x30, 0, nullptr, 1)) return -2;
    if (!fill(inner) || !fill(root.children[1])) return -2;
    return CRL_OK;
}

static int put_name(TRDName& name, std::vector<unsigned char>& der) {
    // A non-positive size is an error; otherwise the buffer is sized exactly before the name
    // writes its full DER into it.
    const long size = name.GetNameSizeASN();
    if (size <= 0) return -2;
    der.resize(static_cast<size_t>(size));
    return name.GetNameFullASN(der.data());
}

int TCRL::SetIssuerName(const unsigned char* der) {
    if (!ready) return CRL_ERR_NOT_READY;
    TRDName name;
    // The name is parsed before the TBS is touched, so a DER that TRDName rejects leaves the
    // current issuer in place and its code goes back to the caller.
    if (const int rc = name.SetNameFullASN(der)) return rc;
    return replaceIssuer(name);
}

int TCRL::SetIssuerNameStr(const char* dn) {
    if (!ready) return CRL_ERR_NOT_READY;
    TRDName name;
    // Same as SetIssuerName, with the name given as a string that TRDName parses.
    if (const int rc = name.SetNameFullStr(dn)) return rc;
    return replaceIssuer(name);
}

// Writes a loaded name into the issuer node of the TBS.
int TCRL::replaceIssuer(TRDName& name) {
    std::vector<unsigned char> buf;
    if (put_name(name, buf)) return -2;
    // readTree reloads the issuer node from the freshly encoded DER; the issuer sits at 2, or 1
    // without a version.
    TLVNODE* issuer = tbsAt(2 - versionAbsent);
    if (!issuer || readTree(issuer, buf.data(), static_cast<long>(buf.size()))) return -2;
    return CRL_OK;
}

int TCRL::setDate(TLVNODE* node, const char* date) {
    zelto::pki::StoredTime st;
    // store_time turns the caller's text into a time tag and its content; a missing node or
    // unusable text gives -1 before anything is written.
    if (!node || !zelto::pki::store_time(date, st)) return -1;
    unsigned char buf[32];
    // asn_setTL returns the header length, and the content is copied right after it, so the node
    // is rebuilt from one complete TLV.
    const int h = asn_setTL(st.tag, static_cast<unsigned long>(st.len), buf);
    std::memcpy(buf + h, st.text, st.len);
    return readTree(node, buf, static_cast<long>(h + st.len)) ? -1 : 0;
}

int TCRL::SetValidity(const char* thisUpdate, const char* nextUpdate) {
    if (!ready || !thisUpdate) return CRL_ERR_NOT_READY;
    // Both texts are validated before either date is written. A nextUpdate with no slot
    // (nextUpdatePos 0, after GetTBSSize pruned it or after loading a CRL without one) gives -3,
    // since no slot is created here.
    if (!zelto::pki::valid_time_text(thisUpdate)) return -2;
    if (nextUpdate && (!zelto::pki::valid_time_text(nextUpdate) || nextUpdatePos < 1)) return -3;
    if (setDate(tbsAt(3 - versionAbsent), thisUpdate)) return -2;
    // If thisUpdate was already written and this write fails, the -3 comes back with the new
    // thisUpdate kept.
    if (nextUpdate && setDate(tbsAt(nextUpdatePos), nextUpdate)) return -3;
    return CRL_OK;
}

int TCRL::indexTreeSerials() {
    delete snIndex;
    // The index is rebuilt from the tree every time. Entries that are not a SEQUENCE starting with
    // an INTEGER of 1..SN_MAX_LEN octets are skipped, so no index lookup can find them.
    snIndex = new (std::nothrow) TSNTREE(1);
    if (!snIndex) return -6;
    TLVNODE* list = revListPos >= 1 ? tbsAt(revListPos) : nullptr;
    const int n = list ? list->count : 0;
    for (int i = 0; i < n; ++i) {
        const TLVNODE* e = list->children[i];
        const TLVNODE* s = child(e, 0);
        if (tag(e) != 0x30 || !s || tag(s) != 0x02 || clen(s) < 1 || clen(s) > SN_MAX_LEN) continue;
        unsigned char key[SN_MAX_LEN];
        // The INTEGER content is turned into the key convention the callers pass serials in, and
        // the entry's list position is stored with it.
        const long k = zelto::pki::int_convention(content(s), clen(s), key);
        snIndex->Add(key, k, i);  // a repeated serial keeps its first position
    }
    return CRL_OK;
}

int TCRL::addRevoked(const unsigned char* serial, long len, const char* date, const unsigned char* exts) {
    if (!ready) return CRL_ERR_NOT_READY;
    // The checks run in a fixed order, so the codes stay distinct: -2 no list slot, list mode, -3
    // serial length, -4 date, -6 index allocation, -5 serial already listed, -7 bad extensions.
    if (revListPos < 1) return -2;
    if (listMode) return CRL_ERR_LIST_MODE;
    if (!serial || len <= 0 || len > SN_MAX_LEN) return -3;
    zelto::pki::StoredTime st;
    if (!date || !zelto::pki::store_time(date, st)) return -4;
    if (!snIndex && indexTreeSerials()) return -6;
    unsigned char* key = const_cast<unsigned char*>(serial);
    // Sch returns 0 when the serial is present, which makes a repeated serial an error when
    // adding, unlike when loading.
    if (snIndex->Sch(key, len, nullptr) == 0) return -5;
    long extSize = 0;
    if (exts) {
        TExtensions check;
        // The size comes from the DER's own header. The extensions are loaded into a throwaway
        // TExtensions, so malformed DER is refused before the list changes.
        extSize = zelto::pki::self_bounded_size(exts);
        if (extSize < 0 || check.SetExtensionsFullASN(exts, extSize)) return -7;
    }
    TLVNODE* list = tbsAt(revListPos);
    // An empty entry SEQUENCE is appended first and then filled with serial, date and optional
    // extensions. The index gets position revCount, the new entry's place at the end of the list.
    if (addNode(list, -1, 0x30, 0, nullptr, 1)) return -6;
    TLVNODE* e = list->children[list->count - 1];
    const bool built = addNode(e, -1, 0x02, len, serial, 0) == ASN1_OK &&
                       addNode(e, -1, st.tag, static_cast<long>(st.len), reinterpret_cast<const unsigned char*>(st.text), 1) == ASN1_OK &&
                       (!exts || addTree(e, exts, extSize) == ASN1_OK) && snIndex->Add(key, len, revCount) == 0;
    // A partly built entry is deleted again, so a failed add leaves the list and revCount as they
    // were.
    if (!built) {
        delTree(e);
        return -6;
    }
    ++revCount;
    return CRL_OK;
}

int TCRL::AddRevokedCert(const unsigned char* serial, long len, const char* date, const unsigned char* entryExts) {
    return addRevoked(serial, len, date, entryExts);
}

int TCRL::AddRevokedCert(unsigned serial, const char* date, const unsigned char* entryExts) {
    // The unsigned is passed as its four host-order octets, which the length-4 convention reads
    // back as the 32-bit value.
    return addRevoked(reinterpret_cast<unsigned char*>(&serial), 4, date, entryExts);
}

int TCRL::delRevokedAt(int i) {
    TLVNODE* list = tbsAt(revListPos);
    TLVNODE* e = child(list, i);
    if (!e) return -1;
    // The index may not exist yet; if building it fails, the entry is still removed, only without
    // touching an index.
    if (!snIndex) indexTreeSerials();
    const TLVNODE* s = child(e, 0);
    if (snIndex && s && tag(s) == 0x02 && clen(s) >= 1 && clen(s) <= SN_MAX_LEN) {
        unsigned char key[SN_MAX_LEN];
        const long k = zelto::pki::int_convention(content(s), clen(s), key);
        int at = -1;
        // A serial listed twice is indexed at its first position only.
        if (snIndex->Sch(key, k, &at) == 0 && at == i) snIndex->Del(key, k);
    }
    delTree(e);
    // Trv is handed the removed position once the node is gone, and revCount drops with it.
    if (snIndex) snIndex->Trv(i);
    --revCount;
    return CRL_OK;
}

int TCRL::DelRevokedCert(const unsigned char* serial, long len) {
    if (!ready) return CRL_ERR_NOT_READY;
    if (!serial || len <= 0) return -2;
    if (listMode) return CRL_ERR_LIST_MODE;
    int pos = -1;
    // The position comes from whichever lookup existRevCert uses; not ready, no list and not
    // listed all come back as -3.
    if (existRevCert(serial, len, &pos)) return -3;
    return delRevokedAt(pos);
}

int TCRL::DelRevokedCert(long serial) {
    // The long is cut to unsigned first; for example 0x100000005 becomes 5, and then its four
    // host-order octets are searched.
    unsigned v = static_cast<unsigned>(serial);
    return DelRevokedCert(reinterpret_cast<unsigned char*>(&v), 4);
}

int TCRL::DelRevokedCertNum(int i) {
    if (listMode) return CRL_ERR_LIST_MODE;
    // Valid positions run from 0 to revCount-1; list mode is refused before readiness is checked.
    if (!ready || revListPos < 1 || i < 0 || i >= revCount) return -1;
    return delRevokedAt(i);
}

int TCRL::SetExtensions(const unsigned char* der) {
    if (!ready) return CRL_ERR_NOT_READY;
    const long size = zelto::pki::self_bounded_size(der);
    TExtensions check;
    // A size that cannot be read is passed as 0 to the check, whose non-zero code is returned
    // unchanged.
    if (const int rc = check.SetExtensionsFullASN(der, size < 0 ? 0 : size)) return rc;
    TLVNODE* t = tbs();
    // Without a [0] slot (pruned by GetTBSSize or absent in a loaded CRL), a new one is appended
    // at the end of the TBS, where checkTBS looks for it, and its position is recorded.
    if (extPos < 1) {
        if (addNode(t, -1, 0xA0, 0, nullptr, 1)) return -6;
        extPos = t->count - 1;
    }
    TLVNODE* ext = t->children[extPos];
    while (ext->count) delTree(ext->children[ext->count - 1]);
    return addTree(ext, der, size) ? -6 : CRL_OK;
}

int TCRL::SetRevCertEntryExts(int i, unsigned char* der) {
    if (!ready || revCount == 0 || revListPos < 1) return CRL_ERR_NOT_READY;
    if (i < 0 || i >= revCount) return -2;
    if (listMode) return CRL_ERR_LIST_MODE;
    TLVNODE* e = child(tbsAt(revListPos), i);
    // Only an entry that already has a third element can have it replaced; otherwise the positive
    // 3 comes back and the entry is unchanged.
    if (!e || e->count != 3) return 3;
    const long size = zelto::pki::self_bounded_size(der);
    if (size < 0 || readTree(e->children[2], der, size)) return -2;
    return CRL_OK;
}

int TCRL::AddSignature(const unsigned char* sig, long len) {
    if (!ready) return CRL_ERR_NOT_READY;
    // An outer algorithm with an OID must exist first, from SetSignAlgorithm or a load; any
    // previous signature at index 2 is dropped before the new one is appended.
    if (root.count < 2 || !has_oid(root.children[1])) return -2;
    if (!sig || len <= 0) return -2;
    if (root.count >= 3) delTree(root.children[2]);
    // The unused-bits octet first; a signature uses every bit.
    std::vector<unsigned char> bits(static_cast<size_t>(len) + 1);
    std::memcpy(bits.data() + 1, sig, static_cast<size_t>(len));
    return addNode(&root, -1, 0x03, len + 1, bits.data(), 1) ? -2 : CRL_OK;
}

// ---- encodings ----

long TCRL::GetTBSSize() {
    // Empty placeholders are pruned here, so calling this changes the tree. GetTBS and GetCRLSize
    // do not prune, which is why this size should be taken before GetTBS writes.
    if (!ready || !tbs()) return 0;
    TLVNODE* t = tbs();
    // An empty [0] is dropped first; extPos is then 0, so the shift below leaves it alone.
    if (extPos >= 1 && child(t, extPos) && t->children[extPos]->count == 0) {
        delTree(t->children[extPos]);
        extPos = 0;
    }
    // Removing an empty nextUpdate moves the list and the extensions up one position. For example,
    // list 5 and extensions 6 become 4 and 5.
    if (nextUpdatePos >= 1 && child(t, nextUpdatePos) && clen(t->children[nextUpdatePos]) == 0) {
        delTree(t->children[nextUpdatePos]);
        nextUpdatePos = 0;
        if (revListPos >= 1) --revListPos;
        if (extPos >= 1) --extPos;
    }
    return sizeTree(t);
}

int TCRL::GetTBS(unsigned char* out) {
    if (!ready || !out || !tbs()) return CRL_ERR_NOT_READY;
    const long size = sizeTree(tbs());
    // outFormat is set to 0 for this write only and is restored whether or not the write succeeds.
    const int saved = outFormat;
    outFormat = 0;
    const int rc = writeTree(tbs(), out, size);
    outFormat = saved;
    if (rc) return CRL_ERR_NOT_READY;
    // In list modes the list is stored with tag 0x04; with lock 0 its tag in the written TBS goes
    // back to 0x30, so the output matches the signed octets.
    if (listMode && revListPos >= 1) num_list_lock(out, size, true, 0);
    return CRL_OK;
}

// -1 when not ready. Unlike GetTBSSize, nothing is pruned here.
long TCRL::GetCRLSize() { return ready ? sizeTree(&root) : -1; }

int TCRL::GetCRL(unsigned char* out) {
    if (!ready || !out) return CRL_ERR_NOT_READY;
    const long size = sizeTree(&root);
    const int saved = outFormat;
    outFormat = 0;
    // Same write as GetTBS, over the whole CRL; out must hold GetCRLSize octets.
    const int rc = writeTree(&root, out, size);
    outFormat = saved;
    if (rc) return CRL_ERR_NOT_READY;
    if (listMode && revListPos >= 1) num_list_lock(out, size, false, 0);
    return CRL_OK;
}

// ---- getters ----

int TCRL::GetCRLVersion() { return ready ? version : -1; }

int TCRL::GetSignAlgorithm(char** oid) {
    if (!ready || !oid) return CRL_ERR_NOT_READY;
    // This reads the TBS copy of the algorithm, not the outer one. *oid is set even when infoNode
    // gives no value, and -2 is returned then.
    TLVNODE* alg = tbsAt(1 - versionAbsent);
    if (!alg || alg->count == 0) return -2;
    unsigned char* v = nullptr;
    long n = 0;
    infoNode(alg->children[0], nullptr, nullptr, &n, &v);
    *oid = reinterpret_cast<char*>(v);
    return v ? CRL_OK : -2;
}

long TCRL::GetIssuerNameSize() {
    if (!ready) return -1;
    TLVNODE* issuer = tbsAt(2 - versionAbsent);
    // An issuer with no children, such as the CreateTBS placeholder before SetIssuerName, counts
    // as missing and gives -2.
    if (!issuer || issuer->count == 0) return -2;
    return sizeTree(issuer);
}

int TCRL::GetIssuerName(unsigned char* out) {
    if (!ready || !out) return CRL_ERR_NOT_READY;
    TLVNODE* issuer = tbsAt(2 - versionAbsent);
    if (!issuer || issuer->count == 0) return -2;
    return writeTree(issuer, out, sizeTree(issuer)) ? -2 : CRL_OK;
}

int TCRL::GetValidity(char* thisUpdate, char* nextUpdate) {
    if (!ready) return CRL_ERR_NOT_READY;
    const TLVNODE* tu = tbsAt(3 - versionAbsent);
    if (!tu || clen(tu) == 0) return -2;
    // long_time turns the stored time content into text in the caller's buffer. When there is no
    // nextUpdate, the caller's nextUpdate buffer is left as an empty string.
    if (thisUpdate) zelto::pki::long_time(content(tu), static_cast<long>(clen(tu)), thisUpdate);
    if (nextUpdate) {
        nextUpdate[0] = '\0';
        const TLVNODE* nu = nextUpdatePos >= 1 ? tbsAt(nextUpdatePos) : nullptr;
        if (nu && clen(nu)) zelto::pki::long_time(content(nu), static_cast<long>(clen(nu)), nextUpdate);
    }
    return CRL_OK;
}

long TCRL::GetExtensionsSize() {
    if (!ready) return -1;
    const TLVNODE* ext = extPos >= 1 ? tbsAt(extPos) : nullptr;
    if (!ext) return -2;
    // The size is that of the Extensions SEQUENCE inside [0], not the wrapper, so GetExtensions'
    // output can go straight back into SetExtensions. An empty wrapper gives -3 here but the
    // positive 3 in GetExtensions.
    if (ext->count != 1) return -3;
    return sizeTree(ext->children[0]);
}

int TCRL::GetExtensions(unsigned char* out) {
    if (!ready || !out) return CRL_ERR_NOT_READY;
    TLVNODE* ext = extPos >= 1 ? tbsAt(extPos) : nullptr;
    if (!ext) return -2;
    if (ext->count != 1) return 3;
    return writeTree(ext->children[0], out, sizeTree(ext->children[0])) ? -2 : CRL_OK;
}

int TCRL::signatureBits(const unsigned char** bits, long* len) {
    if (!ready) return CRL_ERR_NOT_READY;
    // All three root parts must be present and the outer algorithm must carry an OID.
    if (root.count != 3 || !has_oid(root.children[1])) return -2;
    const TLVNODE* s = root.children[2];
    if (tag(s) != 0x03 || clen(s) < 1) return -2;
    *bits = content(s) + 1;
    *len = static_cast<long>(clen(s)) - 1;
    return CRL_OK;
}

int TCRL::GetSignature(unsigned char* out, long* len) {
    const unsigned char* bits = nullptr;
    long n = 0;
    if (const int rc = signatureBits(&bits, &n)) return rc;
    if (!len) return CRL_ERR_NOT_READY;
    // A null out is a size query; a buffer that is too small gives -3 with *len set to the size
    // needed.
    if (!out) {
        *len = n;
        return CRL_OK;
    }
    if (*len < n) {
        *len = n;
        return -3;
    }
    if (n) std::memcpy(out, bits, static_cast<size_t>(n));
    *len = n;
    return CRL_OK;
}

int TCRL::GetSignature(unsigned char** out, long* len) {
    const unsigned char* bits = nullptr;
    long n = 0;
    if (const int rc = signatureBits(&bits, &n)) return rc;
    if (!out || !len) return CRL_ERR_NOT_READY;
    if (keeps_byte_order(oid_text(root.children[1]->children[0]))) {
        *out = const_cast<unsigned char*>(bits);
        *len = n;
        return CRL_OK;
    }
    // sigBuf holds at least 2048 octets and is reused, so the pointer handed out is overwritten by
    // the next call for a reversed algorithm and freed by the destructor.
    const long want = n > 2048 ? n : 2048;
    if (sigBufSize < want) {
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(sigBuf, static_cast<size_t>(want)));
        if (!grown) return -4;
        sigBuf = grown;
        sigBufSize = want;
    }
    // The octets are reversed, so for example AA BB CC comes out as CC BB AA.
    for (long i = 0; i < n; ++i) sigBuf[i] = bits[n - 1 - i];
    *out = sigBuf;
    *len = n;
    return CRL_OK;
}

int TCRL::CheckBody(const unsigned char* der, long len) {
    if (!der || len <= 0) return -1;
    zelto::ByteReader r(der, static_cast<size_t>(len));
    uint8_t tg = 0;
    uint64_t n = 0;
    bool indef = false;
    // The outer SEQUENCE's definite length must end exactly at len. Indefinite lengths are refused
    // throughout this check.
    if (!r.asn1_header(tg, n, indef) || indef || r.position() + n != static_cast<uint64_t>(len)) return -1;
    if (tg != 0x30) return -2;
    if (!r.asn1_header(tg, n, indef) || indef || tg != 0x30 || n > r.remaining()) return -3;
    zelto::ByteReader t;
    // The TBS is walked in a sub-reader limited to its own length, so its skips stay inside the
    // TBS.
    r.sub(static_cast<size_t>(n), t);
    uint8_t peek = 0;
    // An optional version INTEGER, then algorithm and issuer, each with a wrong tag and a failed
    // skip reported apart (-4/-5, -6/-7).
    if (t.peek_u8(peek) && peek == 0x02) {
        if (!t.asn1_header(tg, n, indef) || indef || !t.skip(static_cast<size_t>(n))) return -3;
    }
    if (!t.asn1_header(tg, n, indef) || tg != 0x30) return -4;
    if (indef || !t.skip(static_cast<size_t>(n))) return -5;
    if (!t.asn1_header(tg, n, indef) || tg != 0x30) return -6;
    if (indef || !t.skip(static_cast<size_t>(n))) return -7;
    if (!t.asn1_header(tg, n, indef) || indef || !is_time(tg) || !t.skip(static_cast<size_t>(n))) return -8;
    // An optional nextUpdate, then an optional revoked-list SEQUENCE. The [0] extensions and any
    // other trailing TBS bytes are not examined.
    if (t.peek_u8(peek) && is_time(peek)) {
        if (!t.asn1_header(tg, n, indef) || indef || !t.skip(static_cast<size_t>(n))) return -8;
    }
    if (t.peek_u8(peek) && peek == 0x30) {
        if (!t.asn1_header(tg, n, indef) || indef || !t.skip(static_cast<size_t>(n))) return -5;
    }
    if (!r.asn1_header(tg, n, indef) || tg != 0x30) return -9;
    if (indef || !r.skip(static_cast<size_t>(n))) return -10;
    // The signature must be a BIT STRING that fits the remaining bytes; any content after it is
    // not looked at.
    if (!r.asn1_header(tg, n, indef) || indef || tg != 0x03 || n > r.remaining()) return -11;
    return CRL_OK;
}

// ---- validation ----

int TCRL::checkTBS(bool checkEntries) {
    // Every derived field is cleared before the tree is examined, so a failure anywhere leaves the
    // object not ready.
    ready = false;
    version = 0;
    versionAbsent = 0;
    nextUpdatePos = revListPos = extPos = 0;
    revCount = 0;
    listPtr = nullptr;
    listLen = 0;
    if (root.count != 3) return -1;
    TLVNODE* t = tbs();
    // Three elements are mandatory (algorithm, issuer, thisUpdate) and up to four optional
    // (version, nextUpdate, list, [0]). optional counts the rest, and each part recognised below
    // takes one away.
    if (tag(t) != 0x30 || t->count < 3 || t->count > 7) return -2;
    int optional = t->count - 3;
    const TLVNODE* last = t->children[t->count - 1];
    // Only the last element can be the [0] extensions, and it must hold exactly one child.
    if (tag(last) == 0xA0) {
        if (last->count != 1) return -3;
        extPos = t->count - 1;
        --optional;
    }
    const TLVNODE* first = t->children[0];
    if (tag(first) == 0x02) {
        unsigned char v[8] = {0};
        // Called with a null buffer, int_convention returns the converted length. The version is
        // read only when that length is 4; otherwise it stays 0, though the element still counts
        // as present.
        if (zelto::pki::int_convention(content(first), clen(first), nullptr) == 4) {
            zelto::pki::int_convention(content(first), clen(first), v);
            unsigned host = 0;
            std::memcpy(&host, v, sizeof host);
            version = static_cast<int>(host);
        }
        --optional;
    } else {
        versionAbsent = 1;
    }
    const int va = versionAbsent;
    const TLVNODE* alg = child(t, 1 - va);
    // The algorithm must be a non-empty SEQUENCE of one or two elements, an OID and optional
    // parameters.
    if (!alg || tag(alg) != 0x30 || alg->count < 1 || alg->count > 2 || clen(alg) == 0) return -5;
    if (!has_oid(alg)) return -6;
    TLVNODE* issuer = child(t, 2 - va);
    if (!issuer || tag(issuer) != 0x30 || clen(issuer) == 0) return -7;
    {
        // The issuer is re-encoded and run through TRDName, so a SEQUENCE that does not parse as a
        // Name fails the load with TRDName's code.
        const long size = sizeTree(issuer);
        unsigned char* der = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        if (!der) return CRL_ERR_ALLOC;
        writeTree(issuer, der, size);
        TRDName name;
        const int rc = name.SetNameFullASN(der, size);
        std::free(der);
        if (rc) return rc;
    }
    const TLVNODE* tu = child(t, 3 - va);
    if (!tu || !is_time(tag(tu))) return -8;
    int pos = 4 - va;
    // A time element right after thisUpdate is taken as nextUpdate; e.g. with a version present,
    // thisUpdate is at 3 and nextUpdate at 4.
    if (optional > 0 && child(t, pos) && is_time(tag(t->children[pos]))) {
        nextUpdatePos = pos++;
        --optional;
    }
    TLVNODE* list = optional > 0 ? child(t, pos) : nullptr;
    // The list tag expected depends on the mode: 0x04 as buildListTree stores it, else 0x30. An
    // element with the other tag is not taken and ends as a leftover (-9).
    if (list && tag(list) == (listMode ? 0x04 : 0x30)) {
        revListPos = pos;
        if (listMode) {
            // listPtr and listLen point at the list node's content, so they stay valid only while
            // that node does.
            listPtr = list->value;
            listLen = static_cast<long>(clen(list));
        } else {
            revCount = list->count;
            if (checkEntries) {
                // Set_CRL passes false, so entries are checked here only on request; a failed
                // check clears the list fields before returning.
                if (const int rc = checkCRLList()) {
                    revListPos = 0;
                    revCount = 0;
                    return rc;
                }
            }
        }
        --optional;
    }
    // Worked example: seven elements with [0] give optional 4; [0], version, nextUpdate and list
    // each take one, ending at 0. Any element still unmatched gives -9.
    if (optional > 0) return -9;
    // The algorithm under the signature must be the one the TBS names, exactly.
    if (!has_oid(root.children[1]) || oid_text(root.children[1]->children[0]) != oid_text(alg->children[0]))
        return -10;
    ready = true;
    return CRL_OK;
}

int TCRL::checkCRLList() {
    const TLVNODE* list = revListPos >= 1 ? tbsAt(revListPos) : nullptr;
    if (!list) return CRL_OK;
    for (int i = 0; i < list->count; ++i) {
        const TLVNODE* e = list->children[i];
        if (tag(e) != 0x30) return CRL_ERR_ENTRY_NOT_SEQ;
        if (e->count == 0 || e->count > 3) return CRL_ERR_ENTRY_SIZE;
        // Elements are checked from the last one back. A SEQUENCE (entry extensions) is accepted
        // anywhere, an INTEGER only at 0 and non-empty, a time only at 1 with 13 or 15 octets (the
        // UTCTime and GeneralizedTime forms ending in Z). Any other tag fails.
        for (int k = e->count - 1; k >= 0; --k) {
            const TLVNODE* c = e->children[k];
            const uint8_t tg = tag(c);
            if (tg == 0x30) continue;
            if (tg == 0x02) {
                if (k != 0) return CRL_ERR_ENTRY_SERIAL_POS;
                if (clen(c) == 0) return CRL_ERR_ENTRY_SERIAL_EMPTY;
            } else if (is_time(tg)) {
                if (k != 1) return CRL_ERR_ENTRY_DATE_POS;
                if (clen(c) != 13 && clen(c) != 15) return CRL_ERR_ENTRY_DATE_LEN;
            } else {
                return CRL_ERR_ENTRY_TAG;
            }
        }
    }
    return CRL_OK;
}
