// The test PKI: certificates and CRLs under the system's own algorithm OIDs, which the
// openssl command cannot sign, minted with the library's certificate and CRL builders and
// signed by the stand-in provider; user key containers of the stand-in filled with them.
//
//   zelto::testpki::TestPki pki(root);          // binds the stand-in, containers under root
//   Bytes ca;  pki.MintCA(CaSpec{}, &ca);        // CA key in container "testpki-ca"
//   UserCerts alice;  pki.MintUser(UserSpec{"alice"}, &alice);
//   CrlSpec c;  c.entries = {{alice.sigSerial, kReasonKeyCompromise}};
//   Bytes crl;  pki.MintCRL(c, &crl);
//
// What is minted:
//  - the CA: self-signed v3 certificate of the CA signature key with basicConstraints
//    (CA) and keyUsage (keyCertSign, cRLSign) as CaSpec chooses, a subjectKeyIdentifier (SHA-1 of the key bits,
//    cut to CaSpec::keyIdLen octets, at least 2 for a complete CA; 0 leaves it out) and
//    certificatePolicies, signed under CaSpec::algorithm;
//  - user certificates (at most kMaxCertSize octets): one for the signature key and one for
//    the exchange key of the user's container, signed by the CA under the CA's algorithm,
//    with authorityKeyIdentifier (the CA's key identifier), keyUsage, certificatePolicies
//    and the system's key OID in a SubjectPublicKeyInfo the stand-in reads (parameters
//    SEQUENCE { paramSet, digest }, the key an OCTET STRING of 64 octets). Each is bound to
//    its key in the container, and the CA certificate is kept with the signature key;
//  - CRLs (v2) of the CA with an authorityKeyIdentifier and a cRLNumber, entries with or
//    without a reasonCode.
// Each spec may add extensions of its own (Extension: any OID, critical or not, any value)
// after the usual ones; the object is signed with them like any other.
// Signatures are stored in the X.509 byte order of GOST signatures (the reverse of the
// provider's), as other issuers store them. Times are UTC.
//
// Results are 0 or a non-zero code: the builder's or the provider step's (see lastError()).
// Several TestPki objects may share one root; container names must differ.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

namespace zelto::testpki {

using Bytes = std::vector<uint8_t>;

// The system's signature algorithm and key OIDs.
constexpr const char* kSystemSignAlgorithm = "1.2.398.3.10.1.1.2.3.2";
constexpr const char* kSystemSignKeyOid = "1.2.398.3.10.1.1.1.1";
constexpr const char* kSystemExchKeyOid = "1.2.398.3.10.1.4.1.1";
constexpr const char* kParamSet = "1.2.643.2.2.35.1";
constexpr const char* kKeyDigest = "1.2.643.7.1.1.2.2";
constexpr size_t kMaxCertSize = 2048;

// Policy OIDs the minted certificates carry by default.
constexpr const char* kPolicyA = "1.2.398.3.3.2.1";
constexpr const char* kPolicyB = "1.2.398.3.3.2.2";

// CRL reason codes.
constexpr int kNoReason = -1;
constexpr int kReasonKeyCompromise = 1;
constexpr int kReasonCertificateHold = 6;
constexpr int kReasonRemoveFromCRL = 8;

// An extension added to what is minted: its OID, whether it is critical, and the DER its
// extnValue holds; oidDer, when given, is the OID's DER written in place of oid's (e.g. a
// non-minimal encoding).
struct Extension {
    std::string oid;
    bool critical = false;
    Bytes value;
    Bytes oidDer = {};
};

// The CA certificate's basicConstraints: cA TRUE; cA FALSE as DER writes it (an empty
// SEQUENCE); cA FALSE written out (BOOLEAN FALSE); or no basicConstraints at all.
enum class BasicConstraints { CaTrue, CaFalse, CaFalseWritten, Absent };

// keyUsage bits in the first octet of the BIT STRING.
constexpr int kKeyUsageDigitalSignature = 0x80;
constexpr int kKeyUsageKeyCertSign = 0x04;
constexpr int kKeyUsageCrlSign = 0x02;
constexpr int kKeyUsageAbsent = -1;

struct CaSpec {
    std::string container = "testpki-ca";
    std::string dn = "C=KZ;O=Zelto Test;CN=Zelto Test CA";
    unsigned serial = 1;
    std::string algorithm = kSystemSignAlgorithm;
    std::string keyOid = kSystemSignKeyOid;
    size_t keyIdLen = 20;
    long notBeforeOffset = -86400;  // seconds from now
    long notAfterOffset = 10L * 365 * 86400;
    std::vector<std::string> policies = {kPolicyA, kPolicyB};
    BasicConstraints basicConstraints = BasicConstraints::CaTrue;
    int keyUsage = kKeyUsageKeyCertSign | kKeyUsageCrlSign;  // kKeyUsageAbsent: none
    std::vector<Extension> extensions = {};
};

struct UserSpec {
    std::string container;            // also the common name when cn is empty
    std::string cn;
    std::string org = "Zelto Test";
    unsigned serial = 0;              // signature certificate; the exchange one is serial + 1.
                                      // 0 takes the next free pair.
    long notBeforeOffset = -3600;
    long notAfterOffset = 365L * 86400;
    std::vector<std::string> policies = {kPolicyA};
    bool authorityKeyId = true;
    std::string signKeyOid = kSystemSignKeyOid;
    std::string exchKeyOid = kSystemExchKeyOid;
    Bytes subjectName;  // a DER Name for the subject in place of C=KZ;O=org;CN=cn
    std::vector<Extension> extensions = {};  // on both certificates of a user
};

struct UserCerts {
    Bytes sig;    // certificate of the signature key
    Bytes exch;   // certificate of the exchange key
    unsigned sigSerial = 0;
    unsigned exchSerial = 0;
};

struct CrlEntry {
    unsigned serial;
    int reason = kNoReason;   // kNoReason: no reasonCode
    bool invalidityDate = false;  // the entry also carries an invalidityDate
    std::vector<Extension> extensions = {};
};

struct CrlSpec {
    std::vector<CrlEntry> entries;
    long thisUpdateOffset = -3600;
    long nextUpdateOffset = 30L * 86400;
    bool withNextUpdate = true;
    bool authorityKeyId = true;
    unsigned crlNumber = 1;
    Bytes crlNumberOctets;      // the cRLNumber's content octets in place of crlNumber (e.g. past 32 bits)
    bool withCrlNumber = true;  // false: no cRLNumber extension
    bool zeroSignature = false;  // signature bits all zero in place of the CA's (a forgery)
    std::vector<Extension> extensions = {};
};

class TestPki {
public:
    // Binds the stand-in provider (by its path in the build tree) and puts its containers
    // under root.
    explicit TestPki(const std::string& root);

    // Makes the CA key container and the self-signed CA certificate.
    int MintCA(const CaSpec& spec, Bytes* cert);
    // Makes a user container with a signature and an exchange key and their certificates.
    int MintUser(const UserSpec& spec, UserCerts* out);
    // A certificate for a fresh key of the CA's container (not bound to any container):
    // for cases the containers do not need, e.g. certificates to verify only.
    int MintCertificate(const UserSpec& spec, Bytes* cert);
    int MintCRL(const CrlSpec& spec, Bytes* crl);
    // The usual start: a CA of CaSpec{} and one user of UserSpec{user}.
    int MintCAAndUser(const std::string& user, Bytes* ca, UserCerts* out);

    // Signs data with the CA key: the X.509 byte order of the signature.
    int SignWithCA(const Bytes& data, Bytes* sig);

    const Bytes& caCertificate() const { return ca_; }
    const Bytes& caKeyId() const { return caKeyId_; }
    const std::string& root() const { return root_; }
    // Text of the last failure.
    const std::string& lastError() const { return error_; }

private:
    int fail(int code, const std::string& what);
    int issue(const UserSpec& spec, unsigned serial, const Bytes& spki, const std::string& keyOid, bool exchange,
              Bytes* cert);

    std::string root_;
    CaSpec caSpec_;
    Bytes ca_;
    Bytes caSubject_;
    Bytes caKeyId_;
    unsigned nextSerial_ = 0x100;
    std::string error_;
};

// A CA rollover: an old CA that expires oldLifetime seconds from now and a new CA of the
// same name with a new key. Users (containers "rollover-<name>", each keeping its CA):
// carol of the old CA; dave and frank of the new one. The old CA's CRL revokes carol and the
// serial the new CA gave to dave; the new CA's CRL revokes frank.
struct Rollover {
    Bytes oldCa, newCa, oldCrl, newCrl;
    UserCerts carol, dave, frank;
    std::string error;  // text of a failure
};
int MintRollover(const std::string& root, long oldLifetime, Rollover* out);

// UTC time text "YYYYMMDDhhmmssZ" of now + offset seconds.
std::string utc_text(long offset);

}  // namespace zelto::testpki
