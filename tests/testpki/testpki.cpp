/*
 * Mints a test PKI through the key provider and the TCertificate and TCRL encoders. It makes a CA
 * whose key lives in a provider container, users with a signing key and an exchange key each,
 * single certificates, CRLs, and a two-CA rollover set. Extensions are built here as raw DER with
 * tlv and cat, then handed to the encoders as one SEQUENCE. Every certificate and CRL is signed by
 * SignWithCA with the key in the container of the last MintCA, so MintCA must succeed before
 * anything is issued. Failures go through fail, which keeps readable text in error_ and returns a
 * nonzero code.
 */
#include "testpki/testpki.h"

#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "kcsp_binding.h"
#include "pki/verify/crt_sign_check.h"
#include "support/pki/der_build.h"
#include "support/env/standin_env.h"
#include "tcertificate.h"
#include "tcrl.h"
#include "time_text.h"

namespace zelto::testpki {

using zelto::test::cat;
using zelto::test::tlv;

// offset is in seconds from now and may be negative. The buffer starts empty, so a gm2str that
// writes nothing gives "".
std::string utc_text(long offset) {
    char buf[16] = "";
    gm2str(buf, static_cast<long>(time(nullptr)) + offset);
    return buf;
}

namespace {

Bytes oid(const std::string& text) {
    // The 1 makes OBJ_txt2obj accept only dotted numeric text, never a short or long name. Text
    // that does not convert gives empty bytes.
    ASN1_OBJECT* o = OBJ_txt2obj(text.c_str(), 1);
    Bytes out;
    unsigned char* der = nullptr;
    const int n = o ? i2d_ASN1_OBJECT(o, &der) : 0;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    ASN1_OBJECT_free(o);
    return out;
}

Bytes extension(const Bytes& oidDer, bool critical, const Bytes& value) {
    // An Extension SEQUENCE of OID, BOOLEAN TRUE only when critical (a false critical flag is left
    // out, as DER requires), and the value wrapped in an OCTET STRING.
    return tlv(0x30, cat({oidDer, critical ? Bytes{0x01, 0x01, 0xFF} : Bytes{}, tlv(0x04, value)}));
}

Bytes extension(const std::string& id, bool critical, const Bytes& value) { return extension(oid(id), critical, value); }

// The extensions a spec adds, in its order.
Bytes added(const std::vector<Extension>& list) {
    Bytes out;
    for (const Extension& e : list)
        out = cat({out, extension(e.oidDer.empty() ? oid(e.oid) : e.oidDer, e.critical, e.value)});
    return out;
}

// Each policy becomes a PolicyInformation holding only its OID; the extension is never critical.
Bytes policies(const std::vector<std::string>& list) {
    Bytes seq;
    for (const std::string& p : list) seq = cat({seq, tlv(0x30, oid(p))});
    return extension("2.5.29.32", false, tlv(0x30, seq));
}

Bytes basic_constraints(BasicConstraints bc) {
    switch (bc) {
    case BasicConstraints::CaTrue:
        return extension("2.5.29.19", true, tlv(0x30, Bytes{0x01, 0x01, 0xFF}));
    case BasicConstraints::CaFalse:
        return extension("2.5.29.19", true, tlv(0x30, Bytes{}));
    // Writes cA FALSE out explicitly, unlike CaFalse, which leaves the SEQUENCE empty; Absent adds
    // no extension at all.
    case BasicConstraints::CaFalseWritten:
        return extension("2.5.29.19", true, tlv(0x30, Bytes{0x01, 0x01, 0x00}));
    case BasicConstraints::Absent:
        break;
    }
    return {};
}

// A keyUsage of the bits of one octet: its trailing zero bits are the unused bits.
Bytes key_usage(int bits) {
    if (bits < 0) return {};
    const uint8_t b = static_cast<uint8_t>(bits);
    uint8_t unused = 0;
    while (b && unused < 7 && !(b & (1u << unused))) ++unused;
    const Bytes value = b ? Bytes{0x03, 0x02, unused, b} : Bytes{0x03, 0x01, 0x00};
    return extension("2.5.29.15", true, value);
}

Bytes authority_key_id(const Bytes& kid) { return extension("2.5.29.35", false, tlv(0x30, tlv(0x80, kid))); }

// Big-endian, with leading zero octets dropped except the last, and a 00 added when the top bit is
// set so the value stays positive. For example, 0 gives 02 01 00, 0x80 gives 02 02 00 80, and
// 0x300 gives 02 02 03 00.
Bytes integer(unsigned v) {
    Bytes content;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(v >> shift);
        if (content.empty() && b == 0 && shift) continue;
        if (content.empty() && (b & 0x80)) content.push_back(0);
        content.push_back(b);
    }
    return tlv(0x02, content);
}

// The provider context of one container, released at the end of the scope.
class Context {
public:
    Context(const std::string& name, bool create) {
        // With create, a new keyset is tried first; when that fails, for example because the
        // container exists, the existing one is opened. h_ is cleared before the second try, so
        // only a handle an open returned is released.
        if (create && CPAcquireContext(&h_, name.c_str(), KCSP_NEW_KEYSET, nullptr)) return;
        h_ = 0;
        if (!CPAcquireContext(&h_, name.c_str(), 0, nullptr)) h_ = 0;
    }
    ~Context() {
        if (h_) CPReleaseContext(h_, 0);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    KCSP_HANDLE get() const { return h_; }

private:
    KCSP_HANDLE h_ = 0;
};

// A new key of alg (a request key until a certificate is bound to it) and the
// subjectPublicKey bits of its public key.
bool new_key(KCSP_HANDLE ctx, uint32_t alg, KCSP_HANDLE* key, Bytes* bits) {
    // Asks the provider to make a key of alg in this container and then export its public part.
    if (!CPGenKey(ctx, alg, 1, key)) return false;
    Bytes blob(1280);
    uint32_t n = static_cast<uint32_t>(blob.size());
    if (!CPExportKey(ctx, *key, 0, KCSP_BLOB_PUBLIC, 0, blob.data(), &n) || n <= 8) return false;
    // The exported blob starts with 8 bytes before a DER SubjectPublicKeyInfo; only the BIT STRING
    // content of that structure is returned in bits.
    const unsigned char* p = blob.data() + 8;
    X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(n - 8));
    const unsigned char* b = nullptr;
    int nb = 0;
    const bool ok = pub && X509_PUBKEY_get0_param(nullptr, &b, &nb, nullptr, pub) && nb > 0;
    if (ok) bits->assign(b, b + nb);
    X509_PUBKEY_free(pub);
    return ok;
}

Bytes sha1(const Bytes& data) {
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), d.data());
    return d;
}

// Asks for the size first and then fills it. A zero size or any code other than CERT_OK gives
// empty bytes, which callers treat as failure.
Bytes certificate_der(TCertificate& c) {
    Bytes out(static_cast<size_t>(c.GetCertificateSize()));
    if (out.empty() || c.GetCertificate(out.data()) != CERT_OK) out.clear();
    return out;
}

// The skeleton every minted certificate shares; the signature is added by the caller.
int build_tbs(TCertificate& c, unsigned serial, const std::string& alg, const Bytes& issuer, const std::string& dn,
              long nb, long na, const std::string& keyOid, const Bytes& bits, const Bytes& exts) {
    // Each setter returns 0 on success; the first nonzero code stops the build and is returned.
    // Later fields are then left unset.
    int rc;
    if ((rc = c.CreateTBS()) || (rc = c.SetSerialNumber(serial)) || (rc = c.SetSignAlgorithm(alg.c_str())))
        return rc;
    // An empty issuer makes the certificate self-issued: the issuer is encoded from the same DN
    // text as the subject.
    if (issuer.empty()) {
        if ((rc = c.SetIssuerNameStr(dn.c_str()))) return rc;
    } else if ((rc = c.SetIssuerName(issuer.data(), static_cast<long>(issuer.size())))) {
        return rc;
    }
    // Validity runs from now+nb to now+na seconds, as formatted by utc_text.
    if ((rc = c.SetSubjectNameStr(dn.c_str())) || (rc = c.SetValidity(utc_text(nb).c_str(), utc_text(na).c_str())))
        return rc;
    if ((rc = c.SetSubjectKeyInfoEx(keyOid.c_str(), kParamSet, kKeyDigest, bits.data(),
                                    static_cast<long>(bits.size()))))
        return rc;
    return c.SetExtensions(exts.data(), static_cast<long>(exts.size()));
}

Bytes tbs_of(TCertificate& c) {
    Bytes tbs(static_cast<size_t>(c.GetTBSSize()));
    if (tbs.empty() || c.GetTBS(tbs.data()) != CERT_OK) tbs.clear();
    return tbs;
}

}  // namespace

TestPki::TestPki(const std::string& root) : root_(root) {
    // Without the provider library nothing can be minted: the error stays set and MintCA refuses
    // to run.
    if (LoadKesraCSP(zelto::test::standinPath().c_str()) != 0) {
        error_ = "cannot bind the stand-in provider";
        return;
    }
    // When the library exports the root-setting hook, it is given root; otherwise the library's
    // own setting stands.
    if (auto setRoot = zelto::test::standinHook<standin_set_root_fn>("standin_set_root")) setRoot(root.c_str());
}

int TestPki::fail(int code, const std::string& what) {
    error_ = what + " (" + std::to_string(code) + ")";
    // A zero code still reports failure: fail(0, "x") stores "x (0)" and returns -1.
    return code ? code : -1;
}

int TestPki::SignWithCA(const Bytes& data, Bytes* sig) {
    Context ctx(caSpec_.container, false);
    if (!ctx.get()) return fail(156, "open the CA container");
    // The signature algorithm OID of the CA spec is mapped to its digest OID. hash_oid_tab then
    // gives the provider's algorithm id for it.
    const char* digest = oid2hesh_oid(caSpec_.algorithm.c_str(), ctx.get());
    const auto row = std::find_if(std::begin(hash_oid_tab), std::end(hash_oid_tab),
                                  [digest](const HashOidRow& r) { return std::strcmp(r.oid, digest) == 0; });
    if (row == std::end(hash_oid_tab)) return fail(171, "no provider hash for " + caSpec_.algorithm);
    KCSP_HANDLE hash = 0;
    if (!CPCreateHash(ctx.get(), row->algId, 0, 0, &hash)) return fail(161, "CPCreateHash");
    // The signature is written into 64 bytes, cut to the length the provider reports, and stored
    // in reverse byte order.
    Bytes s(64);
    uint32_t n = static_cast<uint32_t>(s.size());
    const bool ok = CPHashData(ctx.get(), hash, data.data(), static_cast<uint32_t>(data.size()), 0) &&
                    CPSignHash(ctx.get(), hash, KCSP_AT_SIGNATURE, nullptr, 0, s.data(), &n);
    CPDestroyHash(ctx.get(), hash);
    if (!ok) return fail(164, "CPSignHash");
    s.resize(n);
    std::reverse(s.begin(), s.end());
    *sig = s;
    return 0;
}

int TestPki::MintCA(const CaSpec& spec, Bytes* cert) {
    // Refuses only when the constructor recorded an error and no provider library is loaded.
    // Errors from an earlier mint do not block a new attempt.
    if (!error_.empty() && !hKcspLib) return -1;
    caSpec_ = spec;
    Context ctx(spec.container, true);
    if (!ctx.get()) return fail(156, "create the CA container");
    KCSP_HANDLE key = 0;
    Bytes bits;
    if (!new_key(ctx.get(), KCSP_ALG_SIG_A, &key, &bits)) return fail(157, "CA key");
    Bytes kid = sha1(bits);
    // The key id is the SHA-1 of the public key bits, cut to keyIdLen octets. With keyIdLen 0 the
    // CA has no subjectKeyIdentifier, caKeyId_ stays empty, and issue and MintCRL add no
    // authorityKeyIdentifier from it.
    kid.resize(std::min(spec.keyIdLen, kid.size()));
    Bytes exts = cat({basic_constraints(spec.basicConstraints), key_usage(spec.keyUsage)});
    if (!kid.empty()) exts = cat({exts, extension("2.5.29.14", false, tlv(0x04, kid))});
    if (!spec.policies.empty()) exts = cat({exts, policies(spec.policies)});
    // Order inside the SEQUENCE: basicConstraints, keyUsage, subject key id, policies, then the
    // spec's own extensions.
    exts = tlv(0x30, cat({exts, added(spec.extensions)}));

    TCertificate c;
    int rc = build_tbs(c, spec.serial, spec.algorithm, {}, spec.dn, spec.notBeforeOffset, spec.notAfterOffset,
                       spec.keyOid, bits, exts);
    if (rc) return fail(rc, "CA certificate fields");
    // The key signs only once a certificate is bound to it: bind the unsigned form first.
    const Bytes tbs = tbs_of(c);
    // 64 zero octets make a full certificate that can be bound to the key before the real
    // signature exists.
    if ((rc = c.AddSignature(Bytes(64, 0).data(), 64))) return fail(rc, "CA placeholder signature");
    Bytes placeholder = certificate_der(c);
    if (!CPSetKeyParam(ctx.get(), key, KCSP_KP_CERTIFICATE, placeholder.data(), 0)) return fail(169, "bind CA key");
    Bytes sig;
    if ((rc = SignWithCA(tbs, &sig))) return rc;
    if ((rc = c.AddSignature(sig.data(), static_cast<long>(sig.size())))) return fail(rc, "CA signature");
    ca_ = certificate_der(c);
    if (!CPSetKeyParam(ctx.get(), key, KCSP_KP_CERTIFICATE, ca_.data(), 0)) return fail(169, "bind CA certificate");
    // caSubject_ holds the encoded subject, which every issued certificate and CRL uses as its
    // issuer.
    caSubject_.assign(static_cast<size_t>(c.GetSubjectNameSize()), 0);
    if (caSubject_.empty() || c.GetSubjectName(caSubject_.data()) != CERT_OK) return fail(212, "CA subject");
    caKeyId_ = kid;
    if (cert) *cert = ca_;
    error_.clear();
    return 0;
}

int TestPki::issue(const UserSpec& spec, unsigned serial, const Bytes& bits, const std::string& keyOid,
                   bool exchange, Bytes* cert) {
    if (ca_.empty()) return fail(-1, "no CA minted");
    // Users always get C=KZ and the spec's O; CN falls back to the container name when no cn is
    // given.
    const std::string dn = "C=KZ;O=" + spec.org + ";CN=" + (spec.cn.empty() ? spec.container : spec.cn);
    // Two fixed one-octet keyUsage values: one for the exchange certificate and another for the
    // signing certificate. Both are critical.
    Bytes exts = exchange ? extension("2.5.29.15", true, Bytes{0x03, 0x02, 0x03, 0x28})
                          : extension("2.5.29.15", true, Bytes{0x03, 0x02, 0x06, 0xC0});
    if (spec.authorityKeyId && !caKeyId_.empty()) exts = cat({exts, authority_key_id(caKeyId_)});
    if (!spec.policies.empty()) exts = cat({exts, policies(spec.policies)});
    exts = tlv(0x30, cat({exts, added(spec.extensions)}));
    TCertificate c;
    int rc = build_tbs(c, serial, caSpec_.algorithm, caSubject_, dn, spec.notBeforeOffset, spec.notAfterOffset,
                       keyOid, bits, exts);
    // A raw subjectName in the spec replaces the DN text set by build_tbs.
    if (!rc && !spec.subjectName.empty())
        rc = c.SetSubjectName(spec.subjectName.data(), static_cast<long>(spec.subjectName.size()));
    if (rc) return fail(rc, "certificate fields");
    Bytes sig;
    if ((rc = SignWithCA(tbs_of(c), &sig))) return rc;
    if ((rc = c.AddSignature(sig.data(), static_cast<long>(sig.size())))) return fail(rc, "signature");
    *cert = certificate_der(c);
    // A certificate larger than kMaxCertSize counts as a failure even though it was made and
    // returned.
    if (cert->empty() || cert->size() > kMaxCertSize) return fail(-1, "certificate size");
    return 0;
}

int TestPki::MintUser(const UserSpec& spec, UserCerts* out) {
    if (spec.container.empty()) return fail(-1, "no container name");
    // Serial 0 takes nextSerial_. The pair uses serial and serial+1, and nextSerial_ moves past
    // both: serial 0x300 gives 0x300 and 0x301, with nextSerial_ at least 0x302.
    const unsigned serial = spec.serial ? spec.serial : nextSerial_;
    nextSerial_ = std::max(nextSerial_, serial + 2);
    Context ctx(spec.container, true);
    if (!ctx.get()) return fail(156, "create container " + spec.container);
    UserCerts u;
    u.sigSerial = serial;
    u.exchSerial = serial + 1;
    KCSP_HANDLE sigKey = 0, exchKey = 0;
    Bytes sigBits, exchBits;
    if (!new_key(ctx.get(), KCSP_ALG_SIG_A, &sigKey, &sigBits) ||
        !new_key(ctx.get(), KCSP_ALG_EXCH_A, &exchKey, &exchBits))
        return fail(157, "user keys");
    int rc;
    if ((rc = issue(spec, u.sigSerial, sigBits, spec.signKeyOid, false, &u.sig)) ||
        (rc = issue(spec, u.exchSerial, exchBits, spec.exchKeyOid, true, &u.exch)))
        return rc;
    // Each certificate is bound to its own key, and the CA certificate is kept with the signing
    // key.
    if (!CPSetKeyParam(ctx.get(), sigKey, KCSP_KP_CERTIFICATE, u.sig.data(), 0) ||
        !CPSetKeyParam(ctx.get(), exchKey, KCSP_KP_CERTIFICATE, u.exch.data(), 0))
        return fail(169, "bind user certificates");
    if (!CPSetKeyParam(ctx.get(), sigKey, KCSP_KP_CA_CERTIFICATE, ca_.data(), 0)) return fail(169, "keep CA");
    if (out) *out = u;
    return 0;
}

int TestPki::MintCertificate(const UserSpec& spec, Bytes* cert) {
    // The new key is made in the CA's container, not in a container of the user; its certificate
    // is returned but bound to no key.
    Context ctx(caSpec_.container, false);
    if (!ctx.get()) return fail(156, "open the CA container");
    KCSP_HANDLE key = 0;
    Bytes bits;
    if (!new_key(ctx.get(), KCSP_ALG_SIG_A, &key, &bits)) return fail(157, "key");
    const unsigned serial = spec.serial ? spec.serial : nextSerial_;
    nextSerial_ = std::max(nextSerial_, serial + 2);
    return issue(spec, serial, bits, spec.signKeyOid, false, cert);
}

int TestPki::MintCAAndUser(const std::string& user, Bytes* ca, UserCerts* out) {
    UserSpec u;
    u.container = user;
    // A default CA spec, and a user whose container name is also its CN; the user is minted only
    // when the CA succeeds.
    const int rc = MintCA(CaSpec{}, ca);
    return rc ? rc : MintUser(u, out);
}

int TestPki::MintCRL(const CrlSpec& spec, Bytes* crl) {
    if (ca_.empty()) return fail(-1, "no CA minted");
    TCRL c;
    int rc;
    const std::string thisUpdate = utc_text(spec.thisUpdateOffset);
    const std::string nextUpdate = utc_text(spec.nextUpdateOffset);
    // Without withNextUpdate, a null nextUpdate leaves that field out of the CRL.
    if ((rc = c.CreateTBS()) || (rc = c.SetSignAlgorithm(caSpec_.algorithm.c_str())) ||
        (rc = c.SetIssuerName(caSubject_.data())) ||
        (rc = c.SetValidity(thisUpdate.c_str(), spec.withNextUpdate ? nextUpdate.c_str() : nullptr)))
        return fail(rc, "CRL fields");
    // Every entry is revoked 60 s before now; an invalidity date, when asked for, is 120 s before
    // now.
    const std::string revokedAt = utc_text(-60);
    for (const CrlEntry& e : spec.entries) {
        Bytes exts;
        if (e.reason != kNoReason)
            exts = extension("2.5.29.21", false, tlv(0x0A, Bytes{static_cast<uint8_t>(e.reason)}));
        if (e.invalidityDate) {
            const std::string at = utc_text(-120);
            exts = cat({exts, extension("2.5.29.24", false, tlv(0x18, Bytes(at.begin(), at.end())))});
        }
        exts = cat({exts, added(e.extensions)});
        // An entry with no extensions passes null rather than an empty SEQUENCE.
        if (!exts.empty()) exts = tlv(0x30, exts);
        if ((rc = c.AddRevokedCert(e.serial, revokedAt.c_str(), exts.empty() ? nullptr : exts.data())))
            return fail(rc, "CRL entry");
    }
    Bytes exts;
    if (spec.withCrlNumber)
        exts = extension("2.5.29.20", false,
                         spec.crlNumberOctets.empty() ? integer(spec.crlNumber) : tlv(0x02, spec.crlNumberOctets));
    if (spec.authorityKeyId) exts = cat({authority_key_id(caKeyId_), exts});
    // The authority key id comes first, then the CRL number, then the spec's extensions. The
    // SEQUENCE is added even when it is empty.
    exts = tlv(0x30, cat({exts, added(spec.extensions)}));
    if ((rc = c.SetExtensions(exts.data()))) return fail(rc, "CRL extensions");
    Bytes tbs(static_cast<size_t>(c.GetTBSSize()));
    if (tbs.empty() || c.GetTBS(tbs.data()) != CRL_OK) return fail(-1, "CRL TBS");
    Bytes sig(64, 0);
    // zeroSignature keeps the 64 zero octets in place of a real signature.
    if (!spec.zeroSignature && (rc = SignWithCA(tbs, &sig))) return rc;
    if ((rc = c.AddSignature(sig.data(), static_cast<long>(sig.size())))) return fail(rc, "CRL signature");
    Bytes out(static_cast<size_t>(c.GetCRLSize()));
    if (out.empty() || c.GetCRL(out.data()) != CRL_OK) return fail(-1, "CRL encoding");
    *crl = std::move(out);
    return 0;
}

int MintRollover(const std::string& root, long oldLifetime, Rollover* out) {
    // Two CAs over the same root. Carol comes from the old CA; dave and frank come from the new
    // one.
    TestPki oldPki(root), newPki(root);
    CaSpec oldSpec, newSpec;
    oldSpec.container = "rollover-old-ca";
    oldSpec.notAfterOffset = oldLifetime;
    newSpec.container = "rollover-new-ca";
    // Dave's serial pair is the one the old CA's CRL lists; carol's and frank's come apart.
    constexpr unsigned kCarol = 0x300, kDave = 0x400, kFrank = 0x410;
    struct User {
        TestPki& pki;
        const char* name;
        unsigned serial;
        UserCerts* certs;
    } users[] = {{oldPki, "rollover-carol", kCarol, &out->carol},
                 {newPki, "rollover-dave", kDave, &out->dave},
                 {newPki, "rollover-frank", kFrank, &out->frank}};
    int rc = oldPki.MintCA(oldSpec, &out->oldCa);
    if (!rc) rc = newPki.MintCA(newSpec, &out->newCa);
    for (User& u : users) {
        UserSpec spec;
        spec.container = u.name;
        spec.serial = u.serial;
        // rc guards each step, so the first failure stops the rest and is returned.
        if (!rc) rc = u.pki.MintUser(spec, u.certs);
    }
    CrlSpec oldCrl, newCrl;
    oldCrl.entries = {{kCarol, kReasonKeyCompromise}, {kDave, kReasonKeyCompromise}};
    newCrl.entries = {{kFrank, kReasonKeyCompromise}};
    if (!rc) rc = oldPki.MintCRL(oldCrl, &out->oldCrl);
    if (!rc) rc = newPki.MintCRL(newCrl, &out->newCrl);
    // Only the object that failed holds error text, so joining both error strings gives it.
    if (rc) out->error = oldPki.lastError() + newPki.lastError();
    return rc;
}

}  // namespace zelto::testpki
