// TCMS SignedData: messages made by openssl (DER, streamed BER, crl2pkcs7, key-identifier
// signers) loaded, read and written back; messages built here with GOST signatures over
// the signed attributes checked by openssl; the signer operations' codes; validation.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "support/pki/cms_test.h"
#include "support/pki/der_build.h"
#include "support/pki/gost_pki.h"
#include "support/pki/hex.h"
#include "support/pki/pki_fixture.h"
#include "support/pki/pki_fixtures.h"
#include "tasn1.h"
#include "tpkcs_attributes.h"

using namespace zelto::test;

namespace {

constexpr const char* kStreebog256 = "1.2.643.7.1.1.2.2";
constexpr const char* kGost2012Key = "1.2.643.7.1.1.1.1";

// Loads the gost engine; its search leaves a failed dlopen's message behind, which two
// dlerror calls release (the leak checker would report it otherwise).
void gost_engine() {
    // The lambda runs on the first call only, since a function-local static is initialised once,
    // so every helper can call gost_engine freely and the engine loads a single time.
    static const bool once = [] {
        const bool ok = loadGostEngine();
        dlerror();
        dlerror();
        return ok;
    }();
    (void)once;
}

// A fixture signer's private key and certificate. Either pointer is empty when its file could not
// be read or decoded, which is why callers check the key before use.
struct Evp {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
};

// d2i_X509 advances the pointer it is given, so a local copy of the data pointer is passed. A
// failed decode yields a shared_ptr holding null.
std::shared_ptr<X509> x509_of(const Bytes& der) {
    gost_engine();  // GOST public keys decode only with the engine in place
    const unsigned char* p = der.data();
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// The fixture's key and certificate of a name (leaf-2060, leaf-small, ...).
Evp fixture_signer(const std::string& name) {
    gost_engine();
    Evp e;
    e.cert = x509_of(pki_file(name + ".der"));
    FILE* f = std::fopen((pki_dir() + "/" + name + ".key").c_str(), "r");
    if (f) {
        e.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
        std::fclose(f);
    }
    return e;
}

// The digest is looked up by the engine's name "md_gost12_256", so the engine must be loaded
// first.
const EVP_MD* streebog() {
    gost_engine();
    return EVP_get_digestbyname("md_gost12_256");
}

// EVP_Digest sets n to the digest's size, and only those n octets are returned.
Bytes digest(const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, streebog(), nullptr);
    return Bytes(md, md + n);
}

// The usual two-call pattern: the first EVP_DigestSign with a null buffer reports the largest
// signature size, the second writes the signature and updates n, and the resize trims to the
// written length. Any failure answers an empty vector.
Bytes sign(EVP_PKEY* key, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t n = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, streebog(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1)
        return {};
    Bytes sig(n);
    if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) != 1) return {};
    sig.resize(n);
    return sig;
}

// True only when both the setup and the check succeed. The public key is borrowed from the
// certificate (get0), so nothing is freed here.
bool verifies(X509* cert, const Bytes& data, const unsigned char* sig, long n) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, streebog(), nullptr, X509_get0_pubkey(cert)) == 1 &&
           EVP_DigestVerify(ctx.get(), sig, static_cast<size_t>(n), data.data(), data.size()) == 1;
}

// Size query, then fill. A failing fill is reported through EXPECT_EQ, but the zero-filled buffer
// is still returned.
Bytes attributes_der(TPkcsAttributes& a) {
    Bytes out(static_cast<size_t>(a.GetAttributesFullASNSize()));
    EXPECT_EQ(a.GetAttributesFullASN(out.data()), PKA_OK);
    return out;
}

// Signed attributes { contentType data, messageDigest, signingTime }, in that order.
Bytes signed_attributes(const Bytes& content) {
    // The signing time is a fixed literal rather than the clock, so repeated runs produce the same
    // attribute octets and the same digest input for the signature.
    TPkcsAttributes a;
    const std::string data_oid(CMS_OID_DATA, sizeof CMS_OID_DATA);
    const Bytes md = digest(content);
    EXPECT_EQ(a.SetAttribute(PKA_OID_CONTENT_TYPE, 0, reinterpret_cast<const unsigned char*>(data_oid.data()),
                             static_cast<long>(data_oid.size()), true),
              PKA_OK);
    EXPECT_EQ(a.SetAttribute(PKA_OID_MESSAGE_DIGEST, 0, md.data(), static_cast<long>(md.size()), true), PKA_OK);
    EXPECT_EQ(a.SetAttribute(PKA_OID_SIGNING_TIME, 0, reinterpret_cast<const unsigned char*>("261214120000Z"), 13,
                             true),
              PKA_OK);
    return attributes_der(a);
}

// Passing a null output pointer makes i2d_X509 allocate the encoding; it is copied out and the
// allocation released with OPENSSL_free.
Bytes cert_der(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Adds a signer over attrs with the fixture key; answers AddSignature's code.
int add_signer(TCMS& cms, const Evp& s, int idType, const Bytes& attrs, const char* digestOid = kStreebog256) {
    const Bytes cert = cert_der(s.cert.get());
    const Bytes sig = sign(s.key.get(), attrs);
    return cms.AddSignature(idType, cert.data(), static_cast<long>(cert.size()), digestOid, attrs.data(),
                            static_cast<long>(attrs.size()), kGost2012Key, sig.data(), static_cast<long>(sig.size()),
                            nullptr, 0);
}

// The digestAlgorithms OIDs of an encoded SignedData.
std::vector<std::string> digest_algorithms(const Bytes& der) {
    // The path 1, 0, 1 walks from the ContentInfo to its [0] wrapper, then to the SignedData
    // SEQUENCE inside it, then to that SEQUENCE's second element, the digestAlgorithms SET. This
    // is the layout built by signed_data in ValidationOfLoadedSignerInfos.
    TASN1 t(0x30);
    std::vector<std::string> out;
    // A message that does not parse answers an empty list rather than failing the test here.
    if (t.ReadTreeLen(der.data(), static_cast<long>(der.size()), ASN1_END) != ASN1_OK) return out;
    int count = 0;
    t.InfoNode(nullptr, &count, nullptr, nullptr, 1, 0, 1, ASN1_END);
    // Each child k is an AlgorithmIdentifier; its element 0, the algorithm OID, is read as text
    // and compared with the dotted constants.
    for (int k = 0; k < count; ++k) {
        unsigned char* text = nullptr;
        t.InfoNode(nullptr, nullptr, nullptr, &text, 1, 0, 1, k, 0, ASN1_END);
        out.emplace_back(reinterpret_cast<char*>(text));
    }
    return out;
}

// Runs openssl with the fixture configuration; true on success.
bool openssl_ok(const std::string& args) { return pki_openssl("openssl " + args + " >/dev/null 2>&1") == 0; }

}  // namespace

TEST(TCMSSigned, OpensslDerMessageIsReadAndWrittenBackExactly) {
    const Bytes der = pki_file("cms-signed.der");
    const Bytes leaf = pki_file("leaf-2060.der");
    TCMS cms;
    // cms_load answers the detected content type on success, so a signed message yields
    // CMS_TYPE_SIGNED.
    ASSERT_EQ(cms_load(cms, der), CMS_TYPE_SIGNED);
    EXPECT_EQ(cms.GetCMSVersion(), 1);
    EXPECT_STREQ(cms.GetContentType(), CMS_OID_DATA);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), pki_file("content.txt"));
    EXPECT_EQ(cms.GetAdditionalInfosCount(CMS_LIST_CERTIFICATES), 1);
    Bytes cert(static_cast<size_t>(cms.GetAdditionalInfoSize(0, 0)));
    ASSERT_EQ(cms.GetAdditionalInfo(0, 0, cert.data()), CMS_OK);
    EXPECT_EQ(cert, leaf);

    ASSERT_EQ(cms.GetSignersCount(), 1);
    EXPECT_EQ(cms.GetSignerInfoVersion(0), 1);
    EXPECT_EQ(cms.GetSignerIdType(0), CMS_ID_ISSUER_SERIAL);
    unsigned int serial = 0;
    ASSERT_EQ(cms.GetSignerSerial(0, &serial), CMS_OK);
    // The issuer-and-serial identifier must match the fixture certificate, whose serial is 11 and
    // whose issuer name is compared in DER form below.
    EXPECT_EQ(serial, 11u);
    Bytes issuer(static_cast<size_t>(cms.GetSignerIssuerSize(0)));
    ASSERT_EQ(cms.GetSignerIssuer(0, issuer.data()), CMS_OK);
    auto x = x509_of(leaf);
    unsigned char* name = nullptr;
    const int name_len = i2d_X509_NAME(X509_get_issuer_name(x.get()), &name);
    EXPECT_EQ(issuer, Bytes(name, name + name_len));
    OPENSSL_free(name);
    // An issuer-and-serial signer has no key identifier, so the key-identifier getter refuses with
    // CMS_ERR_ID_FORM rather than answering empty data.
    EXPECT_EQ(cms.GetSignerKeyId(0, &p, &n), CMS_ERR_ID_FORM);

    char* digest_oid = nullptr;
    char* sig_oid = nullptr;
    unsigned char* sig = nullptr;
    long sig_len = 0;
    ASSERT_EQ(cms.GetSignature(0, &digest_oid, &sig_oid, &sig, &sig_len), CMS_OK);
    EXPECT_STREQ(digest_oid, kStreebog256);
    EXPECT_STREQ(sig_oid, kGost2012Key);

    // The signed attributes come out as the SET OF over which openssl signed: the received
    // octets, only the tag changed.
    EXPECT_TRUE(cms.SignerHaveAttributes(0, 0));
    EXPECT_FALSE(cms.SignerHaveAttributes(0, 1));
    const Bytes attrs = cms_signer_attrs(cms, 0, 0);
    ASSERT_FALSE(attrs.empty());
    EXPECT_EQ(attrs[0], 0x31);
    // The signature checks over the 0x31 form, which shows that openssl signed the SET OF encoding
    // and not the [0]-tagged one stored in the message.
    EXPECT_TRUE(verifies(x.get(), attrs, sig, sig_len));
    Bytes tagged = attrs;
    tagged[0] = 0xA0;
    EXPECT_NE(std::search(der.begin(), der.end(), tagged.begin(), tagged.end()), der.end());
    // -4 answers an absent set, here the unsigned attributes (which = 1).
    EXPECT_EQ(cms.GetSignerAttributesSize(0, 1), -4);

    // Reading changed nothing: the encoding is the input, [0] tag included.
    EXPECT_EQ(cms_encode(cms), der);
}

TEST(TCMSSigned, OpensslStreamedMessageLoadsAndItsDerVerifies) {
    const Bytes ber = pki_file("cms-signed-stream.ber");
    // Offset 1 is the length octet of the outer SEQUENCE; 0x80 marks the indefinite form.
    ASSERT_EQ(ber[1], 0x80);  // indefinite lengths
    TCMS cms;
    ASSERT_EQ(cms_load(cms, ber), CMS_TYPE_SIGNED);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetContent(&p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), pki_file("content.txt"));
    const Bytes der = cms_encode(cms);
    ASSERT_FALSE(der.empty());
    // DER uses definite lengths and drops the end-of-contents octets the indefinite forms need, so
    // the re-encoding comes out shorter than the streamed input.
    EXPECT_LT(der.size(), ber.size());

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file(dir.file("out.der"), der));
    EXPECT_TRUE(openssl_ok("cms -cmsout -print -inform DER -in '" + dir.file("out.der") + "'"));
    // Verifying the re-encoded message shows the signed attributes and signature survived the
    // BER-to-DER conversion unchanged.
    EXPECT_TRUE(openssl_ok("cms -verify -binary -inform DER -in '" + dir.file("out.der") +
                           "' -CAfile ca2012.pem -purpose any -out /dev/null"));
    TCMS again;
    ASSERT_EQ(cms_load(again, der), CMS_TYPE_SIGNED);
    // A second load and encode of the DER gives the same octets: the conversion is stable.
    EXPECT_EQ(cms_encode(again), der);
}

TEST(TCMSSigned, Crl2Pkcs7Lists) {
    struct Case {
        const char* args;
        int certs;
        int crls;
    };
    // crl2pkcs7 writes SignedData without signers. The expected count -3 marks a list that is
    // absent from the encoding, as opposed to present but empty.
    const Case cases[] = {
        {"-in crl-revoked.pem -certfile ca2012.pem -certfile leaf-small.pem", 2, 1},
        {"-in crl-revoked.pem", -3, 1},
        {"-nocrl -certfile leaf-small.pem", 1, -3},
    };
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir.file("p7.der");
        ASSERT_TRUE(openssl_ok(std::string("crl2pkcs7 ") + c.args + " -outform DER -out '" + out + "'"));
        const Bytes der = read_file(out);
        TCMS cms;
        ASSERT_EQ(cms_load(cms, der), CMS_TYPE_SIGNED);
        EXPECT_EQ(cms.GetAdditionalInfosCount(CMS_LIST_CERTIFICATES), c.certs);
        EXPECT_EQ(cms.GetAdditionalInfosCount(CMS_LIST_CRLS), c.crls);
        EXPECT_EQ(cms.GetSignersCount(), 0);
        unsigned char* p = nullptr;
        long n = -1;
        // With no encapsulated content, GetContent answers 1 rather than CMS_OK or an error.
        EXPECT_EQ(cms.GetContent(&p, &n), 1);  // no content
        EXPECT_EQ(cms_encode(cms), der);
    }
}

TEST(TCMSSigned, OpensslKeyIdSigner) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("keyid.der");
    // -keyid makes openssl identify the signer by subject key identifier instead of issuer and
    // serial.
    ASSERT_TRUE(openssl_ok("cms -sign -keyid -in content.txt -signer leaf-2060.pem -inkey leaf-2060.key -binary "
                           "-md md_gost12_256 -outform DER -out '" + out + "'"));
    TCMS cms;
    ASSERT_EQ(cms_load(cms, read_file(out)), CMS_TYPE_SIGNED);
    EXPECT_EQ(cms.GetSignerIdType(0), CMS_ID_SUBJECT_KEY_ID);
    // A key-identifier signer gets SignerInfo version 3, compared with 1 for issuer and serial.
    EXPECT_EQ(cms.GetSignerInfoVersion(0), 3);
    unsigned char* id = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetSignerKeyId(0, &id, &n), CMS_OK);
    auto x = x509_of(pki_file("leaf-2060.der"));
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.get());
    ASSERT_NE(ski, nullptr);
    EXPECT_EQ(Bytes(id, id + n), Bytes(ski->data, ski->data + ski->length));
    // Both issuer-and-serial getters refuse a key-identifier signer with the same code.
    EXPECT_EQ(cms.GetSignerIssuerSize(0), CMS_ERR_ID_FORM);
    unsigned int serial = 0;
    EXPECT_EQ(cms.GetSignerSerial(0, &serial), CMS_ERR_ID_FORM);
}

TEST(TCMSSigned, BuiltMessageVerifiesWithOpenssl) {
    const Evp first = fixture_signer("leaf-2060");
    const Evp second = fixture_signer("leaf-small");
    ASSERT_TRUE(first.key && second.key);
    const Bytes content = pki_file("content.txt");
    const Bytes attrs = signed_attributes(content);

    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    // Null content of length 0 leaves the message detached; openssl gets the content through
    // -content when it verifies.
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, nullptr, 0), CMS_OK);  // detached
    for (const Evp* s : {&first, &second}) {
        const Bytes der = cert_der(s->cert.get());
        ASSERT_EQ(cms.AddAditionalInfo(CMS_LIST_CERTIFICATES, der.data(), static_cast<long>(der.size())), CMS_OK);
    }
    ASSERT_EQ(add_signer(cms, first, CMS_ID_ISSUER_SERIAL, attrs), CMS_OK);
    ASSERT_EQ(add_signer(cms, second, CMS_ID_SUBJECT_KEY_ID, attrs), CMS_OK);
    EXPECT_EQ(cms.GetSignerInfoVersion(0), 1);
    EXPECT_EQ(cms.GetSignerInfoVersion(1), 3);
    // The SignedData version follows its signers: one version 3 SignerInfo raises it to 3.
    EXPECT_EQ(cms.GetCMSVersion(), 3);
    EXPECT_EQ(cms_signer_attrs(cms, 1, 0), attrs);
    const Bytes der = cms_encode(cms);
    // Both signers use the same digest, and it is listed once in digestAlgorithms.
    EXPECT_EQ(digest_algorithms(der), std::vector<std::string>{kStreebog256});

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file(dir.file("built.der"), der));
    ASSERT_TRUE(write_file(dir.file("content"), content));
    EXPECT_TRUE(openssl_ok("cms -verify -binary -inform DER -in '" + dir.file("built.der") + "' -content '" +
                           dir.file("content") + "' -CAfile ca2012.pem -purpose any -out /dev/null"));
    // A changed content byte fails the check: the test can tell.
    Bytes other = content;
    // Flipping the lowest bit of the first byte changes the digest, so a passing verification
    // above cannot come from a check that accepts anything.
    other[0] ^= 1;
    ASSERT_TRUE(write_file(dir.file("content"), other));
    EXPECT_FALSE(openssl_ok("cms -verify -binary -inform DER -in '" + dir.file("built.der") + "' -content '" +
                            dir.file("content") + "' -CAfile ca2012.pem -purpose any -out /dev/null"));
}

TEST(TCMSSigned, UnsortedSignedAttributesKeepTheirOrder) {
    // messageDigest before contentType: not the DER order of a SET OF, as another producer
    // may send it. The attributes come back in the received order, so the signature holds.
    const Evp s = fixture_signer("leaf-2060");
    ASSERT_TRUE(s.key);
    const Bytes content = pki_file("content.txt");
    const Bytes md = digest(content);
    TPkcsAttributes a;
    ASSERT_EQ(a.SetAttribute(PKA_OID_MESSAGE_DIGEST, 0, md.data(), static_cast<long>(md.size()), true), PKA_OK);
    const std::string data_oid(CMS_OID_DATA, sizeof CMS_OID_DATA);
    ASSERT_EQ(a.SetAttribute(PKA_OID_CONTENT_TYPE, 0, reinterpret_cast<const unsigned char*>(data_oid.data()),
                             static_cast<long>(data_oid.size()), true),
              PKA_OK);
    const Bytes attrs = attributes_der(a);
    // Offset 2 is the first element inside the outer SET's two-octet header; it must be an
    // attribute SEQUENCE.
    ASSERT_EQ(attrs[2], 0x30);
    ASSERT_GT(attrs[3], 0x18);  // the longer messageDigest attribute stands first

    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, content.data(), static_cast<long>(content.size())), CMS_OK);
    const Bytes cert = cert_der(s.cert.get());
    // List 0 receives the signer's certificate so that openssl finds it inside the message.
    ASSERT_EQ(cms.AddAditionalInfo(0, cert.data(), static_cast<long>(cert.size())), CMS_OK);
    ASSERT_EQ(add_signer(cms, s, CMS_ID_ISSUER_SERIAL, attrs), CMS_OK);
    const Bytes der = cms_encode(cms);

    TCMS back;
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_SIGNED);
    EXPECT_EQ(cms_signer_attrs(back, 0, 0), attrs);
    unsigned char* sig = nullptr;
    long sig_len = 0;
    ASSERT_EQ(back.GetSignature(0, nullptr, nullptr, &sig, &sig_len), CMS_OK);
    // The attributes read back are the ones signed, so the signature verifies without any
    // re-sorting.
    EXPECT_TRUE(verifies(s.cert.get(), cms_signer_attrs(back, 0, 0), sig, sig_len));

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(write_file(dir.file("m.der"), der));
    // The content is attached here, so no -content argument is needed.
    EXPECT_TRUE(openssl_ok("cms -verify -binary -inform DER -in '" + dir.file("m.der") +
                           "' -CAfile ca2012.pem -purpose any -out /dev/null"));
}

TEST(TCMSSigned, AddSignatureCodes) {
    const Bytes cert = pki_file("leaf-small.der");
    // The SET header 31 1a announces 26 content octets, so the whole set takes 28 octets.
    const Bytes attrs = from_hex("311a" "3018" "06092a864886f70d010903" "310b" "06092a864886f70d010701");
    const Bytes unsigned_attrs = from_hex("3112" "3010" "06092a864886f70d010905" "3103" "170100");
    // The signature is arbitrary octets: AddSignature stores it as given without verifying it, and
    // later calls still return CMS_OK.
    const Bytes sig = {1, 2, 3, 4};
    const Bytes key_id = {9, 8, 7};
    TCMS cms;
    auto call = [&](int idType, const Bytes& id, const char* digest_oid, const unsigned char* sattrs,
                    const unsigned char* s, long slen, const unsigned char* uattrs) {
        // This overload takes the attribute sets without buffer lengths, unlike the length-taking
        // form used by add_signer.
        return cms.AddSignature(idType, id.data(), static_cast<long>(id.size()), digest_oid, sattrs, kGost2012Key, s,
                                slen, uattrs);
    };
    // Before CreateCMS there is no message to add to.
    EXPECT_EQ(call(0, cert, kStreebog256, nullptr, sig.data(), 4, nullptr), CMS_ERR_NOT_CREATED);
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    ASSERT_EQ(cms.AddPlainContent(CMS_OID_DATA, nullptr, 0), CMS_OK);
    // Snapshot of the encoding, so each refused call can be shown to leave the message byte for
    // byte unchanged.
    const Bytes before = cms_encode(cms);

    struct Case {
        const char* what;
        int idType;
        Bytes id;
        const char* digest_oid;
        const unsigned char* sattrs;
        const unsigned char* s;
        long slen;
        const unsigned char* uattrs;
        int rc;
    };
    const Bytes sequence_attrs = from_hex("3003020101");
    const Bytes bad_unsigned = from_hex("3105" "3003" "060100");
    // Id type 1 derives the key identifier from the certificate, so a certificate without
    // extensions gives none; type 3 takes the identifier octets directly, so an empty one is
    // refused. The digest OID must be in dotted form, so "sha256" is refused.
    const Case refused[] = {
        {"id type 2", 2, cert, kStreebog256, nullptr, sig.data(), 4, nullptr, CMS_ERR_SIGNER_ID_TYPE},
        {"null signature with a length", 0, cert, kStreebog256, nullptr, nullptr, 4, nullptr, CMS_ERR_SIGNATURE_ARGS},
        {"negative signature length", 0, cert, kStreebog256, nullptr, sig.data(), -1, nullptr, CMS_ERR_SIGNATURE_ARGS},
        {"no digest OID", 0, cert, nullptr, nullptr, sig.data(), 4, nullptr, CMS_ERR_SIGNATURE_ARGS},
        {"digest OID not an OID", 0, cert, "sha256", nullptr, sig.data(), 4, nullptr, CMS_ERR_SIGNATURE_ARGS},
        {"certificate without extensions", 1, pki_file("leaf-v1.der"), kStreebog256, nullptr, sig.data(), 4, nullptr,
         CMS_ERR_SIGNER_ID},
        {"empty key identifier", 3, {}, kStreebog256, nullptr, sig.data(), 4, nullptr, CMS_ERR_SIGNER_ID},
        {"signed attributes not a SET", 0, cert, kStreebog256, sequence_attrs.data(), sig.data(), 4, nullptr,
         CMS_ERR_SIGNED_ATTRS},
        {"invalid unsigned attributes", 0, cert, kStreebog256, attrs.data(), sig.data(), 4, bad_unsigned.data(),
         CMS_ERR_UNSIGNED_ATTRS},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call(c.idType, c.id, c.digest_oid, c.sattrs, c.s, c.slen, c.uattrs), c.rc);
        EXPECT_EQ(cms.GetSignersCount(), 0);
        // The encoding is compared as well as the count, so no refused call can leave a
        // digestAlgorithms entry behind.
        EXPECT_EQ(cms_encode(cms), before);  // digestAlgorithms untouched too
    }

    // Neither set, only the unsigned set, both sets.
    ASSERT_EQ(call(0, cert, kStreebog256, nullptr, sig.data(), 4, nullptr), CMS_OK);
    // A second digest OID, with the unsigned set only; this signer is given as a raw key
    // identifier.
    ASSERT_EQ(call(3, key_id, "1.2.643.7.1.1.2.3", nullptr, sig.data(), 4, unsigned_attrs.data()), CMS_OK);
    ASSERT_EQ(call(1, pki_file("leaf-2060.der"), kStreebog256, attrs.data(), sig.data(), 4, unsigned_attrs.data()),
              CMS_OK);
    ASSERT_EQ(cms.GetSignersCount(), 3);
    EXPECT_FALSE(cms.SignerHaveAttributes(0, 0));
    EXPECT_FALSE(cms.SignerHaveAttributes(0, 1));
    // With neither set present, both sizes answer -4 and SignerHaveAttributes is false for both.
    EXPECT_EQ(cms.GetSignerAttributesSize(0, 0), -4);
    EXPECT_EQ(cms.GetSignerAttributesSize(0, 1), -4);
    EXPECT_FALSE(cms.SignerHaveAttributes(1, 0));
    EXPECT_EQ(cms.GetSignerAttributesSize(1, 0), -4);
    EXPECT_EQ(cms_signer_attrs(cms, 1, 1), unsigned_attrs);
    EXPECT_EQ(cms_signer_attrs(cms, 2, 0), attrs);
    EXPECT_EQ(cms_signer_attrs(cms, 2, 1), unsigned_attrs);
    EXPECT_EQ(cms.GetSignerIdType(1), CMS_ID_SUBJECT_KEY_ID);
    unsigned char* p = nullptr;
    long n = 0;
    ASSERT_EQ(cms.GetSignerKeyId(1, &p, &n), CMS_OK);
    EXPECT_EQ(Bytes(p, p + n), key_id);
    EXPECT_EQ(cms.GetSignerInfoVersion(0), 1);
    EXPECT_EQ(cms.GetSignerInfoVersion(1), 3);

    // Index and which checks.
    EXPECT_EQ(cms.GetSignerIdType(-1), -2);
    EXPECT_EQ(cms.GetSignerIdType(3), -2);
    EXPECT_EQ(cms.GetSignerAttributesSize(3, 0), -3);
    EXPECT_EQ(cms.GetSignerAttributesSize(-1, 0), -3);
    EXPECT_EQ(cms.GetSignerAttributesSize(0, 2), -2);
    EXPECT_FALSE(cms.SignerHaveAttributes(2, 2));
    EXPECT_EQ(cms.GetSignature(3, nullptr, nullptr, nullptr, nullptr), -2);

    // The stored encoding keeps [0] and [1]; the digests are named once each, in order.
    const Bytes der = cms_encode(cms);
    // Three signers use two digests: the repeated one is listed once, and the order follows first
    // use.
    EXPECT_EQ(digest_algorithms(der), (std::vector<std::string>{kStreebog256, "1.2.643.7.1.1.2.3"}));
    Bytes tagged = attrs;
    tagged[0] = 0xA0;
    // Stored signed attributes carry the [0] tag in the encoding, while the getters return the
    // 0x31 form.
    EXPECT_NE(std::search(der.begin(), der.end(), tagged.begin(), tagged.end()), der.end());
    TCMS back;
    ASSERT_EQ(cms_load(back, der), CMS_TYPE_SIGNED);
    EXPECT_EQ(cms_encode(back), der);
    char* d = nullptr;
    char* s = nullptr;
    ASSERT_EQ(back.GetSignature(2, &d, &s, &p, &n), CMS_OK);
    EXPECT_STREQ(d, kStreebog256);
    EXPECT_STREQ(s, kGost2012Key);
    // The reloaded message returns the arbitrary signature octets unchanged.
    EXPECT_EQ(Bytes(p, p + n), sig);

    TCMS env;
    ASSERT_EQ(env.CreateCMS(CMS_TYPE_ENVELOPED), CMS_OK);
    // A message of another type refuses signer operations with the same code as an uncreated one,
    // GetSignersCount included.
    EXPECT_EQ(env.AddSignature(0, cert.data(), static_cast<long>(cert.size()), kStreebog256, nullptr, kGost2012Key,
                               sig.data(), 4, nullptr),
              CMS_ERR_NOT_CREATED);
    EXPECT_EQ(env.GetSignersCount(), CMS_ERR_NOT_CREATED);
}

TEST(TCMSSigned, LengthCheckedAttributeSets) {
    // A set whose header claims more than its buffer holds is refused, not read past.
    const Bytes cert = pki_file("leaf-small.der");
    // 28 octets in total: two of header plus the 26 that 1a announces.
    const Bytes attrs = from_hex("311a" "3018" "06092a864886f70d010903" "310b" "06092a864886f70d010701");
    const Bytes sig = {1};
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    auto add = [&](long slen) {
        return cms.AddSignature(0, cert.data(), static_cast<long>(cert.size()), kStreebog256, attrs.data(), slen,
                                kGost2012Key, sig.data(), 1, nullptr, 0);
    };
    // A buffer of 27 is one octet short of what the header claims, so the set is refused instead
    // of being read past its end. A zero length is refused too.
    EXPECT_EQ(add(static_cast<long>(attrs.size()) - 1), CMS_ERR_SIGNED_ATTRS);
    EXPECT_EQ(add(0), CMS_ERR_SIGNED_ATTRS);
    EXPECT_EQ(cms.GetSignersCount(), 0);
    // A buffer longer than the set is accepted; only the 28 octets the header covers are stored,
    // as the next comparison shows.
    ASSERT_EQ(add(static_cast<long>(attrs.size()) + 10), CMS_OK);  // a larger buffer is fine
    EXPECT_EQ(cms_signer_attrs(cms, 0, 0), attrs);

    CmsProbe probe;
    // checkAttrField answers 0 for a well-formed set. Without a length it relies on the header
    // alone; a 5-octet limit or a null pointer fails.
    EXPECT_EQ(probe.checkAttrField(attrs.data(), static_cast<long>(attrs.size())), 0);
    EXPECT_EQ(probe.checkAttrField(attrs.data()), 0);
    EXPECT_NE(probe.checkAttrField(attrs.data(), 5), 0);
    EXPECT_NE(probe.checkAttrField(nullptr), 0);
}

TEST(TCMSSigned, ValidationOfLoadedSignerInfos) {
    // sid is an issuerAndSerialNumber: this Name followed by INTEGER 5.
    const Bytes name = from_hex("300d310b3009060355040613024b5a");  // C=KZ
    const Bytes sid = tlv(0x30, cat({name, from_hex("020105")}));
    const Bytes alg = from_hex("300a06082a85030701010202");
    const Bytes sig_alg = from_hex("300a06082a85030701010101");
    const Bytes sig = from_hex("0403010203");
    const Bytes attrs = from_hex("311a" "3018" "06092a864886f70d010903" "310b" "06092a864886f70d010701");
    // Replaces the outer tag, turning a SET into an implicitly tagged [0] or [1] attribute field.
    auto retag = [](Bytes b, uint8_t t) {
        b[0] = t;
        return b;
    };
    // Builds ContentInfo { OID, [0] { SEQUENCE { version 1, algs, encapsulated content with one
    // content octet, SET of infos } } } with no certificates or CRLs, so only the signer fields
    // and digestAlgorithms vary between cases.
    auto signed_data = [&](const Bytes& infos, const Bytes& algs) {
        const Bytes encap = tlv(0x30, cat({from_hex("06092a864886f70d010701"), tlv(0xA0, from_hex("0401aa"))}));
        return tlv(0x30, cat({from_hex("06092a864886f70d010702"),
                              tlv(0xA0, tlv(0x30, cat({from_hex("020101"), algs, encap, tlv(0x31, infos)})))}));
    };
    // One SignerInfo: a SEQUENCE over the parts, in the order given.
    auto si = [](std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); };
    const Bytes version = from_hex("020101");
    const Bytes good = si({version, sid, alg, sig_alg, sig});
    struct Case {
        const char* what;
        Bytes infos;
        Bytes algs;
        int rc;
    };
    // The valid cases include signers whose digest is missing from an empty digestAlgorithms SET,
    // so loading does not cross-check the two. Each invalid case breaks one element; a single bad
    // signer among several fails the whole load.
    const Case cases[] = {
        {"plain signer", good, tlv(0x31, alg), CMS_TYPE_SIGNED},
        {"no signers", {}, from_hex("3100"), CMS_TYPE_SIGNED},
        {"signed and unsigned attributes",
         si({version, sid, alg, retag(attrs, 0xA0), sig_alg, sig, retag(attrs, 0xA1)}), tlv(0x31, alg),
         CMS_TYPE_SIGNED},
        {"key identifier", si({version, from_hex("800101"), alg, sig_alg, sig}), from_hex("3100"), CMS_TYPE_SIGNED},
        {"empty key identifier", si({version, from_hex("8000"), alg, sig_alg, sig}), from_hex("3100"),
         CMS_ERR_CONTENT},
        {"originator key form", si({version, tlv(0xA1, cat({sig_alg, from_hex("03020000")})), alg, sig_alg, sig}),
         from_hex("3100"), CMS_ERR_CONTENT},
        {"issuer not a Name", si({version, tlv(0x30, cat({from_hex("0500"), from_hex("020105")})), alg, sig_alg, sig}),
         from_hex("3100"), CMS_ERR_CONTENT},
        {"empty version", si({from_hex("0200"), sid, alg, sig_alg, sig}), from_hex("3100"), CMS_ERR_CONTENT},
        {"empty signature", si({version, sid, alg, sig_alg, from_hex("0400")}), from_hex("3100"), CMS_ERR_CONTENT},
        {"digest algorithm without OID", si({version, sid, from_hex("30020500"), sig_alg, sig}), from_hex("3100"),
         CMS_ERR_CONTENT},
        {"empty signed attributes", si({version, sid, alg, from_hex("a000"), sig_alg, sig}), from_hex("3100"),
         CMS_ERR_CONTENT},
        {"signed attribute without values",
         si({version, sid, alg, from_hex("a00d300b06092a864886f70d010903"), sig_alg, sig}), from_hex("3100"),
         CMS_ERR_CONTENT},
        {"unexamined element after the unsigned attributes",
         si({version, sid, alg, sig_alg, sig, retag(attrs, 0xA1), from_hex("0500")}), from_hex("3100"),
         CMS_ERR_CONTENT},
        {"four elements", si({version, sid, alg, sig_alg}), from_hex("3100"), CMS_ERR_CONTENT},
        {"second of two signers invalid", cat({good, si({version, sid, alg, sig_alg, from_hex("0400")})}),
         from_hex("3100"), CMS_ERR_CONTENT},
        {"bad digestAlgorithms entry", good, tlv(0x31, from_hex("3000")), CMS_ERR_CONTENT},
        {"digestAlgorithms not a SET", good, tlv(0x30, alg), CMS_ERR_CONTENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCMS cms;
        const Bytes der = signed_data(c.infos, c.algs);
        EXPECT_EQ(cms_load(cms, der), c.rc);
        // Only cases expected to load are re-encoded, and the encoding must reproduce the
        // hand-built input exactly.
        if (c.rc >= 0) {
            EXPECT_EQ(cms_encode(cms), der);
        }
    }
}

TEST(TCMSSigned, SignerSerialForms) {
    struct Case {
        const char* cert;
        int rc32;
        unsigned int value;
        long len;  // of the value form
    };
    const Case cases[] = {
        {"leaf-small.der", CMS_OK, 0x0A, 4},
        {"leaf-5octet.der", CMS_OK, 0xA1B2C3D4u, 4},
        {"leaf-16octet.der", CMS_ERR_NOT_32BIT, 0, 16},
    };
    TCMS cms;
    ASSERT_EQ(cms.CreateCMS(CMS_TYPE_SIGNED), CMS_OK);
    const unsigned char sig[] = {1};
    // Signers are added in case order, so signer i below belongs to cases[i]; the loop bound of 3
    // is the number of cases.
    for (const Case& c : cases) {
        const Bytes cert = pki_file(c.cert);
        ASSERT_EQ(cms.AddSignature(0, cert.data(), static_cast<long>(cert.size()), kStreebog256, nullptr, kGost2012Key,
                                   sig, 1, nullptr),
                  CMS_OK);
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].cert);
        unsigned int v = 0;
        // The 32-bit getter refuses a serial longer than 32 bits with CMS_ERR_NOT_32BIT. The
        // byte-form getter still answers it, 16 octets for the 16-octet serial.
        EXPECT_EQ(cms.GetSignerSerial(i, &v), cases[i].rc32);
        if (cases[i].rc32 == CMS_OK) {
            EXPECT_EQ(v, cases[i].value);
        }
        unsigned char* p = nullptr;
        long n = 0;
        ASSERT_EQ(cms.GetSignerSerial(i, &p, &n), CMS_OK);
        // 0xA1B2C3D4 has its top bit set, so DER pads it with a zero to five octets; the value
        // form without the pad is 4 octets long.
        EXPECT_EQ(n, cases[i].len);
    }
}
