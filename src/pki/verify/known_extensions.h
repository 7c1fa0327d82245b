// The extensions the verifier recognises in certificates, CRLs and CRL entries, and the walk
// that tells whether an Extensions encoding marks any other one critical. What an issuer
// marks critical is honoured or the object is not used: a critical extension outside these
// lists makes the certificate or CRL unusable (crt_verify.h lists them for its readers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto {

enum class ExtensionsOf { Certificate, Crl, CrlEntry };

enum class CriticalCheck {
    Known,      // every critical extension is one of the kind's list
    Unknown,    // a critical extension outside it
    Malformed,  // not a SEQUENCE OF Extension of exactly the octets given, or (for a CRL)
                // one extension given twice, where the two could say different things
};

// Walks the Extensions element of exactly len octets at der.
CriticalCheck check_critical_extensions(const uint8_t* der, size_t len, ExtensionsOf kind);

}  // namespace zelto
