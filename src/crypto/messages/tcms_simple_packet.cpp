// TCMSSIMPLE: the enveloped packet, written and read.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/messages/cms_copies.h"
#include "tcms.h"
#include "tcms_simple.h"
#include "time_text.h"
#include "tpkcs_attributes.h"

using zelto::cms::owned_name_text;

// Stores certs[0]'s subject Name under CMSS_OID_AUTHOR and each later certificate's Name under
// CMSS_OID_RECIPIENTS, in order, then the current UTC time. get_name's codes pass through
// unchanged (1 unreadable, 2 too long, 3 not copied); 4 and 5 mark attribute failures.
int TCMSSIMPLE::set_unprot_attrs(unsigned char** certs, long* certLens, int n, TPkcsAttributes* attrs) {
    if (!certs || !certLens || !attrs) return 1;
    unsigned char name[CMSS_MAX_NAME];
    for (int i = 0; i < n; ++i) {
        long len = 0;
        const int rc = get_name(certs[i], certLens[i], name, &len);
        if (rc != 0) return rc;
        const char* oid = i == 0 ? CMSS_OID_AUTHOR : CMSS_OID_RECIPIENTS;
        if (attrs->SetAttribute(oid, 1, name, len, i == 0) != 0) return 4;
    }
    // get_time succeeds only when it writes exactly 14 digits and Z, so 15 octets are stored
    // without the terminator.
    char now[32];
    if (get_time(now) != 0) return 5;
    const auto* t = reinterpret_cast<const unsigned char*>(now);
    return attrs->SetAttribute(PKA_OID_SIGNING_TIME, 0, t, 15, true) == 0 ? 0 : 5;
}

// Rebuilds from nothing: certs[0] is the originator and certs[1..n-1] are recipients, each paired
// with keys[i-1]. With n of 1 there are no recipients and keys may be null. Every stage has its
// own code: 22 arguments or creation, 24 content, 25 originator, 26 recipient, 27 building the
// attributes, 28 encoding them. Any failure leaves state 0 from Clear, so GetSize and GetData
// refuse.
int TCMSSIMPLE::CreateCMSPacket(unsigned char** certs, long* certLens, unsigned char** keys, long* keyLens, int n) {
    Clear();
    if (!certs || !certLens || n < 1 || (n > 1 && (!keys || !keyLens))) return 22;
    if (cms->CreateCMS(CMS_TYPE_ENVELOPED) != 0) return 22;
    if (cms->AddEncryptedContent(CMSS_OID_ENVELOPED, CMSS_OID_CONTENT_ENCRYPTION, nullptr, 0) != 0) return 24;
    if (cms->AddOriginator(0, certs[0], certLens[0], CMSS_OID_KEY_ENCRYPTION) != 0) return 25;
    for (int i = 1; i < n; ++i)
        if (cms->AddRecipient(0, certs[i], certLens[i], keys[i - 1], keyLens[i - 1]) != 0) return 26;

    TPkcsAttributes attrs;
    if (set_unprot_attrs(certs, certLens, n, &attrs) != 0) return 27;
    const long size = attrs.GetAttributesFullASNSize();
    if (size < 1) return 28;
    std::vector<unsigned char> der(static_cast<size_t>(size));
    if (attrs.GetAttributesFullASN(der.data()) != 0) return 28;
    if (cms->AddUnprotectedAttributes(der.data(), size) != 0) return 28;

    // Only the author's certificate is included, and add_cert skips it when identical bytes are
    // already there.
    if (includeCert) {
        const int rc = add_cert(certs[0], certLens[0]);
        if (rc != 0) return rc;
    }
    state = 2;
    return 0;
}

// The previous record is freed before parsing. On failure *out is left alone, and envelope may
// hold partly filled fields until the next load.
int TCMSSIMPLE::LoadCMSPacket(unsigned char* der, long len, CMS_ENVP** out) {
    Clear();
    clear_cms_envl(&envelope);
    if (!der || len < 1 || cms->SetCMSFull(der, len) != CMS_TYPE_ENVELOPED) return 38;
    const int rc = loadPacketBody(&envelope);
    if (rc != 0) return rc;
    if (out) *out = &envelope;
    state = 2;
    return 0;
}

// The originator and every recipient must be identified by issuer and serial (type 0), with issuer
// Names under CMSS_MAX_NAME octets. contentType and contentEncAlg are the pointers cms returns,
// not copies.
int TCMSSIMPLE::loadPacketBody(CMS_ENVP* rec) {
    rec->version = cms->GetCMSVersion();
    rec->contentType = const_cast<char*>(cms->GetContentType());
    rec->contentEncAlg = const_cast<char*>(cms->GetContentEncAlgorithm());

    if (cms->GetOriginatorIdsCount() < 1) return 39;
    if (cms->GetOriginatorIdType(0) != 0) return 40;
    const long issuerSize = cms->GetOriginatorIssuerSize(0);
    if (issuerSize < 0 || issuerSize >= CMSS_MAX_NAME) return 42;
    rec->authorIssuer = owned_name_text(issuerSize, [&](unsigned char* b) { return cms->GetOriginatorIssuer(0, b) == 0; });
    if (!rec->authorIssuer) return 41;
    if (cms->GetOriginatorSerial(0, &rec->authorSerial, &rec->authorSerialLen) != 0) return 43;

    // A negative count is read as none. If allocation fails, prepare_cms_envl leaves count at 0,
    // so the loop does nothing.
    const int count = cms->GetRecipientsCount(0);
    prepare_cms_envl(rec, count > 0 ? count : 0);
    for (int j = 0; j < rec->count; ++j) {
        CMS_ENVP_RECIPIENT* r = rec->recipients[j];
        if (!r) return 44;
        if (cms->GetRecipientIdType(0, j) != 0) return 45;
        const long size = cms->GetRecipientIssuerSize(0, j);
        if (size < 0 || size >= CMSS_MAX_NAME) return 46;
        r->issuer = owned_name_text(size, [&](unsigned char* b) { return cms->GetRecipientIssuer(0, j, b) == 0; });
        if (!r->issuer) return 44;
        if (cms->GetRecipientSerial(0, j, &r->serial, &r->serialLen) != 0) return 47;
        if (cms->GetRecipientEncryptedKey(0, j, &r->encryptedKey, &r->encryptedKeyLen) != 0) return 48;
    }

    const long attrSize = cms->GetUnprotectedAttribSize();
    if (attrSize < 1) return 49;
    std::vector<unsigned char> attrDer(static_cast<size_t>(attrSize));
    TPkcsAttributes attrs;
    if (cms->GetUnprotectedAttributes(attrDer.data()) != 0 || attrs.SetAttributesFullASN(attrDer.data(), attrSize) != 0)
        return 49;

    auto value_text = [&](const char* oid, int i) -> char* {
        const long size = attrs.GetAttributeValueSize(oid, i);
        return owned_name_text(size, [&](unsigned char* b) { return attrs.GetAttributeValue(oid, i, b) == 0; });
    };
    if (attrs.GetAttributeValuesCount(CMSS_OID_AUTHOR) < 1 || !(rec->authorDN = value_text(CMSS_OID_AUTHOR, 0)))
        return 50;
    // Names go to recipients by position, so value j names recipient j. Values past rec->count are
    // ignored, and recipients past the last value keep a null name.
    const int names = attrs.GetAttributeValuesCount(CMSS_OID_RECIPIENTS);
    if (names < 1) return 51;
    for (int j = 0; j < names && j < rec->count; ++j)
        if (!(rec->recipients[j]->name = value_text(CMSS_OID_RECIPIENTS, j))) return 51;

    // The time value has no terminator, so it is copied into a string before str2timet reads it.
    unsigned char* time = nullptr;
    long timeLen = 0;
    if (attrs.GetPrimitiveValueAttribute(PKA_OID_SIGNING_TIME, 0, &time, &timeLen) != 0 || !time || timeLen < 0)
        return 52;
    rec->signTime = str2timet(std::string(reinterpret_cast<char*>(time), static_cast<size_t>(timeLen)).c_str());
    return 0;
}
