// The provider steps both wrappers take, the archive's TSCSP and the session's TAUTH: the
// serials and certificates kept with the user keys, digests, signatures made and checked,
// the context without container and the provider's last error. A step answers which part of
// it failed; each wrapper turns that into its own result codes (StepCodes).
#pragma once

#include <cstdint>

#include "crypto/provider/kcsp_handles.h"
#include "kcsp_binding.h"

namespace zelto::kcsp_steps {

enum class Fail {
    None,
    NoContext,   // no context to work in
    NoKey,       // the user key is not there
    Args,        // a missing or unusable argument
    Load,        // the provider library cannot be bound
    Acquire,     // a context cannot be acquired
    CreateHash,
    HashData,    // also data that is missing or longer than the provider takes
    Sign,        // also no room for the signature
    Import,      // also no certificate to import
    Verify,      // also no signature to check
    GetParam,
    SetParam,
};

// One wrapper's code for each failure (0 for None).
struct StepCodes {
    int noContext, noKey, args, load, acquire, createHash, hashData, sign, import, verify, getParam, setParam;
    int operator()(Fail f) const;
};

// A parameter of a user key into out, *len its size on entry and the length on return; with
// sizeQuery, out NULL asks the length only.
Fail get_key_param(KCSP_HANDLE prov, KCSP_HANDLE key, uint32_t param, unsigned char* out, unsigned int* len,
                   bool sizeQuery);
// Keeps a certificate DER with a user key. The provider takes no length: the DER must end
// within len octets.
Fail set_key_certificate(KCSP_HANDLE prov, KCSP_HANDLE key, const unsigned char* cert, unsigned int len);

// The context without container in *held, acquired on first use and kept there.
Fail verify_context(KCSP_HANDLE* held);

// A digest (0x8023) of data in prov, left in *hash for the caller's last step.
Fail digest(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, ScopedHash* hash);
// The digest of data signed with the signature key into sig (cap bytes; sig NULL fails as
// Sign); the signature's length into *sigLen.
Fail sign_data(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, unsigned char* sig, uint32_t cap,
               uint32_t* sigLen);
// Checks sig over the digest of data with the public key of the DER certificate cert.
Fail check_data(KCSP_HANDLE prov, const unsigned char* data, unsigned long len, const unsigned char* sig,
                unsigned long sigLen, const unsigned char* cert, unsigned long certLen);

// The provider's last error for prov (0: asked without context); false when it cannot be asked.
bool last_error(KCSP_HANDLE prov, uint32_t* out);

}  // namespace zelto::kcsp_steps
