// Certificates made by hand: one hostile case per parser check, the builder's placeholders
// and index shifts, validity rules, serial forms and the signature getters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/pki/der_build.h"
#include "tcertificate.h"
#include "textensions.h"
#include "trdname.h"

using namespace zelto::test;

namespace {

const Bytes kRsaSha256 = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B});  // 1.2.840.113549.1.1.11
const Bytes kRsa = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});        // 1.2.840.113549.1.1.1
// NULL algorithm parameters, as RSA algorithm identifiers carry them.
const Bytes kNull = {0x05, 0x00};

Bytes name(const std::string& cn) {
    return tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, text(cn))}))));
}

// The parts of a small v3 certificate; each case changes some of them.
struct Parts {
    // [0] EXPLICIT INTEGER 2, that is, a v3 certificate. Clearing it gives the v1 layout.
    Bytes version = tlv(0xA0, tlv(0x02, {0x02}));
    Bytes serial = tlv(0x02, {0x0A});
    Bytes sig_alg = tlv(0x30, cat({kRsaSha256, kNull}));
    Bytes issuer = name("CA");
    // A UTCTime start in 1999 and a GeneralizedTime end in 2060.
    Bytes validity = tlv(0x30, cat({tlv(0x17, text("991231235959Z")), tlv(0x18, text("20600101000000Z"))}));
    Bytes subject = name("Leaf");
    // The BIT STRING begins with its unused-bits octet 00, leaving key bytes 01 02.
    Bytes spki = tlv(0x30, cat({tlv(0x30, cat({kRsa, kNull})), tlv(0x03, {0x00, 0x01, 0x02})}));
    Bytes uids;
    Bytes extensions = tlv(0xA3, tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x0E}),
                                                           tlv(0x04, tlv(0x04, {1, 2, 3}))}))));
    Bytes outer_alg = tlv(0x30, cat({kRsaSha256, kNull}));
    // After the unused-bits octet, the signature is the two bytes AA BB, which is why GetSignature
    // later reports a size of 2.
    Bytes signature = tlv(0x03, {0x00, 0xAA, 0xBB});
    Bytes extra_tbs;

    Bytes tbs() const {
        // Empty parts add no bytes, so clearing a member removes that element from the TBS.
        return tlv(0x30, cat({version, serial, sig_alg, issuer, validity, subject, spki, uids, extensions, extra_tbs}));
    }
    Bytes der() const { return tlv(0x30, cat({tbs(), outer_alg, signature})); }
};

int parse(TCertificate& c, const Bytes& der) { return c.SetCertificate(der.data(), static_cast<long>(der.size())); }

}  // namespace

TEST(TCertificate, EachParserCheckHasItsCode) {
    struct Case {
        const char* what;
        std::function<Bytes(Parts&)> make;
        int rc;
    } cases[] = {
        {"good", [](Parts& p) { return p.der(); }, 0},
        {"one byte more than the element", [](Parts& p) { return cat({p.der(), {0x00}}); }, CERT_ERR_FORMAT},
        {"not a SEQUENCE",
         [](Parts& p) {
             // 0x31 is SET, in place of the SEQUENCE that must wrap the whole certificate.
             Bytes d = p.der();
             d[0] = 0x31;
             return d;
         },
         CERT_ERR_FORMAT},
        {"two elements", [](Parts& p) { return tlv(0x30, cat({p.tbs(), p.outer_alg})); }, CERT_ERR_FORMAT},
        {"long-form length where short fits (not DER)",
         [](Parts& p) {
             // The length 1 is written in long form (81 01) where the short form 01 fits, which
             // strict DER forbids.
             p.serial = {0x02, 0x81, 0x01, 0x0A};
             return p.der();
         },
         CERT_ERR_FORMAT},
        {"outer algorithm without OID",
         [](Parts& p) {
             p.outer_alg = tlv(0x30, kNull);
             return p.der();
         },
         CERT_ERR_ELEMENTS},
        {"signature not a BIT STRING",
         [](Parts& p) {
             p.signature = tlv(0x04, {0x00, 0xAA});
             return p.der();
         },
         CERT_ERR_ELEMENTS},
        {"TBS of five elements",
         [](Parts& p) { return tlv(0x30, cat({tlv(0x30, cat({p.version, p.serial, p.sig_alg, p.issuer, p.validity})),
                                              p.outer_alg, p.signature})); },
         CERT_ERR_ELEMENTS},
        {"[3] of two elements",
         [](Parts& p) {
             // The [3] wrapper must hold exactly one SEQUENCE of extensions.
             p.extensions = tlv(0xA3, cat({tlv(0x30, {}), tlv(0x30, {})}));
             return p.der();
         },
         CERT_ERR_EXT_WRAPPER},
        {"extension without extnValue passes its code",
         [](Parts& p) {
             // TExtensions' own error code comes back unchanged through SetCertificate.
             p.extensions = tlv(0xA3, tlv(0x30, tlv(0x30, tlv(0x06, {0x55, 0x1D, 0x0E}))));
             return p.der();
         },
         EXTN_ERR_FIELDS},
        {"unique ID with a wrong tag",
         [](Parts& p) {
             // 0x83 is neither [1] (issuer unique ID) nor [2] (subject unique ID).
             p.uids = tlv(0x83, {0x00, 0x01});
             return p.der();
         },
         CERT_ERR_ELEMENTS},
        {"two subject unique IDs",
         [](Parts& p) {
             p.uids = cat({tlv(0x82, {0x00, 0x01}), tlv(0x82, {0x00, 0x02})});
             return p.der();
         },
         CERT_ERR_ELEMENTS},
        {"serial not an INTEGER",
         [](Parts& p) {
             p.serial = tlv(0x04, {0x0A});
             return p.der();
         },
         CERT_ERR_SERIAL},
        {"empty serial",
         [](Parts& p) {
             p.serial = tlv(0x02, {});
             return p.der();
         },
         CERT_ERR_SERIAL},
        {"version 3",
         [](Parts& p) {
             p.version = tlv(0xA0, tlv(0x02, {0x03}));
             return p.der();
         },
         CERT_ERR_VERSION},
        {"[0] without INTEGER",
         [](Parts& p) {
             p.version = tlv(0xA0, tlv(0x04, {0x02}));
             return p.der();
         },
         CERT_ERR_VERSION},
        {"version 1 certificate with a seventh element",
         [](Parts& p) {
             // Without [0], the certificate is v1, so any element after the key info is refused
             // with the version code.
             p.version.clear();
             p.extensions = tlv(0x30, {});
             return p.der();
         },
         CERT_ERR_VERSION},
        {"TBS algorithm without OID",
         [](Parts& p) {
             p.sig_alg = tlv(0x30, kNull);
             return p.der();
         },
         CERT_ERR_SIG_ALG},
        {"empty issuer",
         [](Parts& p) {
             p.issuer = tlv(0x30, {});
             return p.der();
         },
         CERT_ERR_ISSUER},
        {"issuer of a bad shape passes the name code",
         [](Parts& p) {
             // The issuer SEQUENCE holds a SEQUENCE instead of a SET. TRDName's code passes
             // through unchanged.
             p.issuer = tlv(0x30, tlv(0x30, {0x05, 0x00}));
             return p.der();
         },
         RDN_ERR_STRUCTURE},
        {"validity with an INTEGER",
         [](Parts& p) {
             p.validity = tlv(0x30, cat({tlv(0x17, text("991231235959Z")), tlv(0x02, {1})}));
             return p.der();
         },
         CERT_ERR_VALIDITY},
        {"empty subject",
         [](Parts& p) {
             p.subject = tlv(0x30, {});
             return p.der();
         },
         CERT_ERR_SUBJECT},
        {"key info of one element",
         [](Parts& p) {
             p.spki = tlv(0x30, tlv(0x30, cat({kRsa, kNull})));
             return p.der();
         },
         CERT_ERR_KEY_INFO},
        {"key not a BIT STRING",
         [](Parts& p) {
             p.spki = tlv(0x30, cat({tlv(0x30, cat({kRsa, kNull})), tlv(0x04, {0x00, 0x01})}));
             return p.der();
         },
         CERT_ERR_KEY_INFO},
        {"outer algorithm a prefix of the TBS one",
         [](Parts& p) {
             // rsaEncryption outside the TBS against sha256WithRSAEncryption inside. The two
             // encodings differ only in their last OID byte.
             p.outer_alg = tlv(0x30, cat({kRsa, kNull}));
             return p.der();
         },
         CERT_ERR_ALG_DIFFER},
    };
    for (auto& c : cases) {
        // Each case starts from a fresh Parts and a fresh TCertificate, so no change carries over
        // to the next case.
        Parts p;
        const Bytes der = c.make(p);
        TCertificate cert;
        EXPECT_EQ(parse(cert, der), c.rc) << c.what;
        EXPECT_EQ(cert.IsReady(), c.rc == 0) << c.what;
        // After a failed parse, the object must report CERT_ERR_NOT_READY from getters and a TBS
        // size of 0.
        if (c.rc) {
            int v = 0;
            EXPECT_EQ(cert.GetVersion(&v), CERT_ERR_NOT_READY) << c.what;
            EXPECT_EQ(cert.GetTBSSize(), 0) << c.what;
        }
    }
    // A header claiming more than the given length.
    const Bytes der = Parts().der();
    TCertificate cert;
    // Passing one byte less than the DER means the outer header claims more than is given.
    EXPECT_EQ(cert.SetCertificate(der.data(), static_cast<long>(der.size()) - 1), CERT_ERR_FORMAT);
}

TEST(TCertificate, GettersOfAParsedCertificate) {
    Parts p;
    // The leading 00 exists only for the sign bit. Without it the content is four FF bytes, which
    // fit the 4-byte form 0xFFFFFFFF.
    p.serial = tlv(0x02, {0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    // Each unique ID's first octet (00) is its unused-bits count, so the getters report 1 and 2
    // bytes.
    p.uids = cat({tlv(0x81, {0x00, 0x11}), tlv(0x82, {0x00, 0x22, 0x33})});
    TCertificate c;
    ASSERT_EQ(parse(c, p.der()), 0);
    unsigned char* sn = nullptr;
    long n = 0;
    ASSERT_EQ(c.GetSerialNumber(&sn, &n), 0);
    EXPECT_EQ(n, 4);
    unsigned int v = 0;
    ASSERT_EQ(c.GetSerialNumber(&v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    char nb[16], na[16];
    ASSERT_EQ(c.GetValidity(nb, na), 0);
    EXPECT_STREQ(nb, "19991231235959Z");  // UTCTime 99 is 1999
    EXPECT_STREQ(na, "20600101000000Z");
    char* alg = nullptr;
    ASSERT_EQ(c.GetSignAlgorithm(&alg), 0);
    EXPECT_STREQ(alg, "1.2.840.113549.1.1.11");
    unsigned char* bits = nullptr;
    ASSERT_EQ(c.GetIssuerUniqID(&bits, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bits[0], 0x11);
    ASSERT_EQ(c.GetSubjectUniqID(&bits, &n), 0);
    EXPECT_EQ(n, 2);
    // A non-null sentinel shows that the getter really writes nullptr for NULL parameters.
    char* p1 = reinterpret_cast<char*>(1);
    char* p2 = p1;
    ASSERT_EQ(c.GetSubjectKeyInfoEx(&p1, &p2), 0);  // NULL parameters
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(p2, nullptr);
    long size = 0;
    ASSERT_EQ(c.GetSignature(static_cast<unsigned char*>(nullptr), &size), 0);
    EXPECT_EQ(size, 2);
    // A buffer that is too small fails with CERT_ERR_BUFFER and writes the needed size, 2, back
    // into size.
    unsigned char small[1];
    size = 1;
    EXPECT_EQ(c.GetSignature(small, &size), CERT_ERR_BUFFER);
    EXPECT_EQ(size, 2);
    Bytes tbs(static_cast<size_t>(c.GetTBSSize()));
    ASSERT_EQ(c.GetTBS(tbs.data()), 0);
    EXPECT_EQ(tbs, p.tbs());  // exactly as received, nothing pruned
    Bytes ext(static_cast<size_t>(c.GetExtensionsSize()));
    ASSERT_EQ(c.GetExtensions(ext.data()), 0);
    // The extensions getter returns the contents of [3] without its 2-byte header A3 len.
    EXPECT_EQ(ext, Bytes(p.extensions.begin() + 2, p.extensions.end()));

    // A version 1 certificate: offset 1, no unique IDs.
    Parts v1;
    // Clearing [0] and [3] turns the same parts into a v1 certificate. The object is reparsed in
    // place.
    v1.version.clear();
    v1.extensions.clear();
    ASSERT_EQ(parse(c, v1.der()), 0);
    int version = -1;
    ASSERT_EQ(c.GetVersion(&version), 0);
    EXPECT_EQ(version, 0);
    ASSERT_EQ(c.GetSerialNumber(&v), 0);
    EXPECT_EQ(v, 0x0Au);
    EXPECT_EQ(c.GetIssuerUniqID(&bits, &n), CERT_ERR_NO_SIGNATURE);
    EXPECT_EQ(c.GetExtensions(ext.data()), CERT_ERR_NO_EXTENSIONS);
}

TEST(TCertificate, BuilderPrunesPlaceholdersAndShiftsIndexes) {
    TCertificate c;
    ASSERT_EQ(c.CreateTBS(), 0);
    ASSERT_EQ(c.SetSerialNumber(0x0Au), 0);
    ASSERT_EQ(c.SetSignAlgorithm("1.2.840.113549.1.1.11"), 0);
    ASSERT_EQ(c.SetIssuerNameStr("C=KZ;CN=CA"), 0);
    ASSERT_EQ(c.SetSubjectNameStr("C=KZ;CN=Leaf"), 0);
    EXPECT_EQ(c.SetSubjectNameStr("CN=a;CN=b"), RDN_ERR_DUPLICATE);
    ASSERT_EQ(c.SetValidity("20200101000000Z", "20491231235959Z"), 0);
    const unsigned char key[] = {1, 2, 3};
    ASSERT_EQ(c.SetSubjectKeyInfo("1.2.840.113549.1.1.1", key, 3), 0);
    // Only the subject unique ID is set. The placeholder for the issuer unique ID is left empty.
    ASSERT_EQ(c.SetSubjectUniqID(key, 2), 0);  // issuer slot stays empty

    const long size = c.GetTBSSize();
    Bytes tbs(static_cast<size_t>(size));
    ASSERT_EQ(c.GetTBS(tbs.data()), 0);
    // Issuer slot and empty [3] gone; the subject unique ID now stands at index 7.
    unsigned char* bits = nullptr;
    long n = 0;
    ASSERT_EQ(c.GetSubjectUniqID(&bits, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c.GetIssuerUniqID(&bits, &n), CERT_ERR_NO_SIGNATURE);
    // Once pruning has removed the slot, the issuer unique ID cannot be set again.
    EXPECT_EQ(c.SetIssuerUniqID(key, 1), CERT_ERR_NO_SIG_ALG);  // no slot left
    EXPECT_EQ(c.GetExtensionsSize(), 0);

    // Extensions set after pruning append a new [3], which a second pruning keeps.
    const Bytes exts = tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x0E}), tlv(0x04, tlv(0x04, {9}))})));
    // exts is 14 bytes (30 0C …). The TBS grows by those bytes plus the 2-byte A3 0E header, 16
    // bytes in all.
    ASSERT_EQ(c.SetExtensions(exts.data(), static_cast<long>(exts.size())), 0);
    EXPECT_EQ(c.GetTBSSize(), size + static_cast<long>(exts.size()) + 2);
    EXPECT_EQ(c.GetExtensionsSize(), static_cast<long>(exts.size()));
    // A SEQUENCE holding a SET instead of an Extension SEQUENCE is rejected with TExtensions'
    // element code.
    const Bytes bad = tlv(0x30, tlv(0x31, {}));
    EXPECT_EQ(c.SetExtensions(bad.data(), static_cast<long>(bad.size())), EXTN_ERR_ELEMENT);

    const unsigned char sig[] = {0xAB, 0xCD};
    ASSERT_EQ(c.AddSignature(sig, 2), 0);
    Bytes cert(static_cast<size_t>(c.GetCertificateSize()));
    ASSERT_EQ(c.GetCertificate(cert.data()), 0);
    TCertificate back;
    // The built certificate must parse back with its validity, subject unique ID and extensions
    // intact.
    ASSERT_EQ(parse(back, cert), 0);
    char* nb = nullptr;
    char* na = nullptr;
    ASSERT_EQ(back.GetValidity(&nb, &na), 0);
    // Years 2020 and 2049 are stored as UTCTime, so the pointer overload returns the 13-character
    // text even though 15-character input was given.
    EXPECT_STREQ(nb, "200101000000Z");
    EXPECT_STREQ(na, "491231235959Z");
    ASSERT_EQ(back.GetSubjectUniqID(&bits, &n), 0);
    EXPECT_EQ(back.GetExtensionsSize(), static_cast<long>(exts.size()));
}

TEST(TCertificate, BuilderRules) {
    TCertificate c;
    const unsigned char sig[] = {1};
    // AddSignature on an object with no TBS reports CERT_ERR_NOT_READY. After CreateTBS, it needs
    // a signature algorithm.
    EXPECT_EQ(c.AddSignature(sig, 1), CERT_ERR_NOT_READY);
    ASSERT_EQ(c.CreateTBS(), 0);
    EXPECT_EQ(c.AddSignature(sig, 1), CERT_ERR_NO_SIG_ALG);  // no algorithm yet
    struct Case {
        const char* nb;
        const char* na;
        int rc;
        uint8_t tag_after;
    } cases[] = {
        {"20200101000000Z", "20500101000000Z", 0, 0x18},
        {"20200101000000Z", "20491231235959Z", 0, 0x17},
        {"200101000000Z", "491231235959Z", 0, 0x17},
        {"20200101000000Z", "2049123123595Z", CERT_ERR_VALIDITY, 0},  // 14 characters
        {"20200101000000Z", "2049123123595XZ", CERT_ERR_VALIDITY, 0},
        {nullptr, "20500101000000Z", CERT_ERR_VALIDITY, 0},
    };
    // Each case calls SetValidity again on the same object. For the accepted cases, the length of
    // the stored end shows the tag chosen: years up to 2049 become UTCTime (13 characters), and
    // 2050 or later become GeneralizedTime (15 characters).
    for (const Case& k : cases) {
        ASSERT_EQ(c.SetValidity(k.nb, k.na), k.rc) << (k.na ? k.na : "");
        if (k.rc) continue;
        char* nb = nullptr;
        char* na = nullptr;
        ASSERT_EQ(c.GetValidity(&nb, &na), 0);
        EXPECT_EQ(std::strlen(na), k.tag_after == 0x18 ? 15u : 13u) << k.na;
    }
    // Serial setters: host form of length 4, raw content otherwise.
    unsigned int host = 0xA1B2C3D4u;
    // A length of 4 is taken as a host-order unsigned int, so the same four bytes come back from
    // the getter.
    ASSERT_EQ(c.SetSerialNumber(reinterpret_cast<unsigned char*>(&host), 4), 0);
    unsigned char* sn = nullptr;
    long n = 0;
    ASSERT_EQ(c.GetSerialNumber(&sn, &n), 0);
    EXPECT_EQ(n, 4);
    unsigned int back = 0;
    std::memcpy(&back, sn, 4);
    EXPECT_EQ(back, host);
    const unsigned char raw[9] = {0x01, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes are stored as raw content, and the getter returns them unchanged.
    ASSERT_EQ(c.SetSerialNumber(raw, 9), 0);
    ASSERT_EQ(c.GetSerialNumber(&sn, &n), 0);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(std::memcmp(sn, raw, 9), 0);
    // A text that is not a dotted numeric OID is refused.
    EXPECT_EQ(c.SetSignAlgorithm("x.y"), CERT_ERR_SIG_ALG);
    // A GOST 2012 key with a parameter-set OID and no second parameter. The getter returns the
    // first parameter and nullptr for the second.
    EXPECT_EQ(c.SetSubjectKeyInfoEx("1.2.643.7.1.1.1.1", "1.2.643.2.2.35.1", nullptr, raw, 9), 0);
    char* p1 = nullptr;
    char* p2 = nullptr;
    ASSERT_EQ(c.GetSubjectKeyInfoEx(&p1, &p2), 0);
    EXPECT_STREQ(p1, "1.2.643.2.2.35.1");
    EXPECT_EQ(p2, nullptr);
    const Bytes bad_name = tlv(0x30, {});
    // An empty SEQUENCE is refused as an issuer with TRDName's structure code.
    EXPECT_EQ(c.SetIssuerName(bad_name.data(), 2), RDN_ERR_STRUCTURE);
}
