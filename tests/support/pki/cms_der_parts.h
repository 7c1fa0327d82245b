// Hand-built DER pieces of CMS structures for the TCMS validation tests: a key-agreement
// recipient info in this library's form, an encrypted content info, attribute sets, and
// ContentInfo wrappers.
#pragma once

#include <initializer_list>

#include "support/pki/der_build.h"
#include "support/pki/hex.h"

namespace zelto::test::cms_parts {

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes retag(Bytes b, uint8_t t) {
    b[0] = t;
    return b;
}

// issuerAndSerialNumber { C=KZ, 5 }.
inline Bytes issuer_serial() { return seq({from_hex("300d310b3009060355040613024b5a"), from_hex("020105")}); }
// keyEncryptionAlgorithm { 1.2.643.7.1.1.6.1, NULL }.
inline Bytes key_alg() { return from_hex("300c06082a850307010106010500"); }
inline Bytes encrypted_key() { return from_hex("0403010203"); }
// recipientEncryptedKeys with one entry whose rid is issuerAndSerialNumber.
inline Bytes one_recipient() { return tlv(0x30, seq({issuer_serial(), encrypted_key()})); }
// { 3, [0] { issuerAndSerialNumber }, [1] ukm (when asked), alg, recipients }.
inline Bytes recipient_info(bool ukm = false) {
    const Bytes orig = tlv(0xA0, issuer_serial());
    return ukm ? seq({from_hex("020103"), orig, tlv(0xA1, from_hex("04020102")), key_alg(), one_recipient()})
               : seq({from_hex("020103"), orig, key_alg(), one_recipient()});
}
// encryptedContentInfo { data, { GOST 28147-89, NULL }, [0] 01 02 03 04 }.
inline Bytes encrypted_content() {
    return seq({from_hex("06092a864886f70d010701"), from_hex("300a06062a85030202150500"), from_hex("800401020304")});
}
// encapContentInfo { data, [0] { "hi" } }.
inline Bytes encap_content() { return seq({from_hex("06092a864886f70d010701"), tlv(0xA0, from_hex("04026869"))}); }

// { contentType data } and { signingTime "" }: two valid attribute sets.
inline Bytes attrs_a() { return from_hex("311a3018" "06092a864886f70d010903" "310b06092a864886f70d010701"); }
inline Bytes attrs_b() { return from_hex("31123010" "06092a864886f70d010905" "3103170100"); }

// ContentInfo { oid, [0] { SEQUENCE { elements } } } of the given content type.
inline Bytes content_info(const char* oid_hex, std::initializer_list<Bytes> elements) {
    return tlv(0x30, cat({from_hex(oid_hex), tlv(0xA0, tlv(0x30, cat(elements)))}));
}
constexpr const char* kEnvelopedOid = "06092a864886f70d010703";
constexpr const char* kDigestedOid = "06092a864886f70d010705";
constexpr const char* kEncryptedOid = "06092a864886f70d010706";
constexpr const char* kAuthenticatedOid = "060b2a864886f70d0109100102";

}  // namespace zelto::test::cms_parts
