// Minimal GOST certificates for provider tests, made in this process with OpenSSL and the
// gost engine: a CA key pair and certificates for given public keys.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelto::test {

using Pkey = std::shared_ptr<EVP_PKEY>;

// Loads the gost engine into this process (once); false when it is missing.
bool loadGostEngine();
// A new GOST R 34.10 key pair (2012 256-bit, or 2001), CryptoPro-A parameters.
Pkey gostKeyPair(bool gost2001 = false);
// The public key of a type-6 public-key blob (8-byte header, then SubjectPublicKeyInfo).
Pkey keyFromPublicBlob(const std::vector<uint8_t>& blob);
std::vector<uint8_t> spkiDer(EVP_PKEY* key);
std::string publicPem(EVP_PKEY* key);
std::string privatePem(EVP_PKEY* key);

struct CertSpec {
    std::string cn = "User";
    std::string org = "Zelto Test";
    long serial = 1;
    long notBeforeOffset = -3600;           // seconds from now
    long notAfterOffset = 365L * 86400;
    std::string keyOid;                     // replaces the SubjectPublicKeyInfo algorithm OID
};

class GostCa {
public:
    explicit GostCa(const std::string& cn = "Test CA", bool gost2001 = false);
    std::vector<uint8_t> der() const { return der_; }
    EVP_PKEY* key() const { return key_.get(); }
    // A certificate for subjectKey signed by this CA.
    std::vector<uint8_t> issue(EVP_PKEY* subjectKey, const CertSpec& spec) const;

private:
    Pkey key_;
    bool gost2001_;
    std::vector<uint8_t> der_;
};

}  // namespace zelto::test
