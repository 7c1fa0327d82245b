// The signed attributes of the user's own signature, shared by the archive's signatures and
// the CMS message functions: built for the certificate kept with the signature key, or else
// for the store's certificate of the own DN and that key's serial (which is then kept with
// the key for the next signature).
#pragma once

class TSCSP;
class TCMS_SIGNED;

namespace zelto {

// Working sizes of the certificate and the serial read from the signature key; a provider
// that states more than they hold is not believed.
constexpr unsigned kOwnCertBuffer = 4096;
constexpr unsigned kOwnSerialBuffer = 64;

struct OwnSigner {
    const char* myDN;             // names the store's certificate when the key keeps none
    const char* requiredSubject;  // when set, the kept certificate's subject must be this DN
};

// The attributes over digest into *attrs (held by signer): 0; the signature object's code;
// or, with *serialFailed set, the code of reading the key's serial (168 for a serial that
// is empty or longer than its buffer).
int own_signer_attributes(TSCSP& csp, TCMS_SIGNED& signer, const OwnSigner& who, unsigned char* digest,
                          long digestLen, unsigned char** attrs, long* attrsLen, bool* serialFailed);

}  // namespace zelto
