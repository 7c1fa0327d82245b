// Protected lines of a session: the running MACs appended to commands and checked on replies.
#include <cstring>
#include <string>

#include "crypto/provider/kcsp_handles.h"
#include "crypto/auth/tauth_codes.h"
#include "kcsp_binding.h"
#include "tauth.h"
#include "textutil.h"

using namespace zelto;

namespace {

constexpr uint32_t kMaxMac = 64;
constexpr size_t kMinReply = 19;

// Steps of one running MAC and the codes its failures answer.
struct MacCodes {
    int create, hash, duplicate, read;
};
constexpr MacCodes kSendCodes = {auth::kSendCreate, auth::kSendHash, auth::kSendDuplicate, auth::kSendRead};
constexpr MacCodes kCheckCodes = {auth::kCheckCreate, auth::kCheckHash, auth::kCheckDuplicate, auth::kCheckRead};

// Adds text to the running MAC *mac (created keyed by key on first use) and writes the Base64
// of its value so far into *b64; the running MAC goes on.
int running_mac(KCSP_HANDLE prov, KCSP_HANDLE key, KCSP_HANDLE* mac, const char* text, size_t len,
                const MacCodes& codes, std::string* b64) {
    if (!*mac) {
        KCSP_HANDLE h = 0;
        if (!CPCreateHash(prov, KCSP_ALG_MAC, key, 0, &h)) return codes.create;
        *mac = h;
    }
    if (!CPHashData(prov, *mac, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(len), 0))
        return codes.hash;
    // Reading a value ends a hash: the value comes from a duplicate.
    ScopedHash dup(prov);
    if (!CPDuplicateHash(prov, *mac, nullptr, 0, dup.out())) return codes.duplicate;
    unsigned char value[kMaxMac];
    uint32_t n = sizeof value;
    if (!CPGetHashParam(prov, dup.get(), KCSP_HP_HASHVAL, value, &n, 0) || n > kMaxMac) return codes.read;
    b64->assign(4 * ((n + 2) / 3) + 1, '\0');
    long outLen = 0;
    Bin2Base(value, n, reinterpret_cast<unsigned char*>(&(*b64)[0]), &outLen);
    b64->resize(static_cast<size_t>(outLen));
    return auth::kOk;
}

// Equality of two texts in a time that depends on their lengths only.
bool same_text(const std::string& a, const char* b, size_t bLen) {
    if (a.size() != bLen) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < bLen; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

int TAUTH::GetAuthMessForSend(char* cmd) {
    if (!cmd) return auth::kParam;
    if (!hPeerSessKey) return auth::kSendNoKey;
    std::string mac;
    const size_t len = std::strlen(cmd);
    const int rc = running_mac(hProv, hPeerSessKey, &hSendMac, cmd, len, kSendCodes, &mac);
    if (rc) return rc;
    std::memcpy(cmd + len, " [", 2);
    std::memcpy(cmd + len + 2, mac.data(), mac.size());
    std::memcpy(cmd + len + 2 + mac.size(), "]", 2);
    return auth::kOk;
}

int TAUTH::CheckResponderMess(char* reply) {
    if (!reply) return auth::kParam;
    if (!hOwnSessKey) return auth::kCheckNoKey;
    const size_t len = strnlen(reply, TAUTH_MAX_REPLY + 1);
    if (len < kMinReply || len > TAUTH_MAX_REPLY) return auth::kCheckSize;
    if (reply[len - 1] != ']') return auth::kCheckFormat;
    const char* bracket = static_cast<const char*>(memrchr(reply, '[', len));
    // The suffix needs the blank before its "[": a reply that is nothing but a suffix has none.
    if (!bracket || bracket == reply) return auth::kCheckFormat;
    const size_t at = static_cast<size_t>(bracket - reply);
    const std::string macText(bracket + 1, len - at - 2);
    const size_t checked = at - 1;
    reply[checked] = '\0';

    std::string mac;
    const int rc = running_mac(hProv, hOwnSessKey, &hRecvMac, reply, checked, kCheckCodes, &mac);
    if (rc) return rc;
    return same_text(mac, macText.data(), macText.size()) ? auth::kOk : auth::kCheckMac;
}
