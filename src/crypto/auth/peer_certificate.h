// The server's certificate of one login as the first step of the key exchange fetched and
// checked it. The second step takes it from here instead of asking the certificate store
// again, so a store that stalls holds the login for one time-out, not for one per step.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zelto::auth {

class PeerCertificate {
public:
    // The certificate kept for this DN (NULL when none was named) and serial text, else nullptr.
    const std::vector<unsigned char>* find(const char* dn, const char* serial) const {
        if (!held_ || !serial || serial_ != serial || (dn != nullptr) != dnGiven_ || (dn && dn_ != dn)) return nullptr;
        return &cert_;
    }
    void keep(const char* dn, const char* serial, std::vector<unsigned char> cert) {
        held_ = serial != nullptr;
        dnGiven_ = dn != nullptr;
        dn_ = dn ? dn : "";
        serial_ = serial ? serial : "";
        cert_ = std::move(cert);
    }
    void forget() {
        held_ = false;
        cert_.clear();
    }

private:
    bool held_ = false;
    bool dnGiven_ = false;
    std::string dn_, serial_;
    std::vector<unsigned char> cert_;
};

}  // namespace zelto::auth
