// Binding of the user keys to the certificates of one subject, shared by the provider
// wrapper and the session authentication.
#include "crypto/provider/kcsp_zelto_keys.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "crypto/provider/kcsp_handles.h"
#include "crypto/provider/tscsp_codes.h"
#include "dn_norm.h"
#include "foundation/provider/kcsp_key_select.h"
#include "kcsp_binding.h"
#include "time_text.h"

namespace zelto {

namespace {

// A text key parameter read into a bounded buffer and always terminated.
template <size_t N>
bool keyText(KCSP_HANDLE hProv, KCSP_HANDLE hKey, uint32_t param, char (&out)[N]) {
    // One octet less than the buffer is offered, so a terminator always fits; the zero fill also
    // terminates text the provider leaves unterminated.
    uint32_t len = N - 1;
    std::memset(out, 0, N);
    if (!CPGetKeyParam(hProv, hKey, param, reinterpret_cast<uint8_t*>(out), &len, 0)) return false;
    // The returned length is clamped before terminating, so the write stays inside out.
    out[len < N - 1 ? len : N - 1] = 0;
    return true;
}

}  // namespace

int kcsp_select_zelto_keys(KCSP_HANDLE hProv, const char* dn) {
    if (!dn) return csp::kParams;
    char now[16];
    // now is UTC text from timet2str and is compared with the validity bounds by strcmp, so those
    // parameters must come in the same text form for the order to follow time.
    timet2str(now, lt2gm(static_cast<long>(time(nullptr))));

    // Both handles are ScopedKey, so they are destroyed on every return.
    ScopedKey sigKey(hProv), exchKey(hProv);
    if (!CPGetUserKey(hProv, KCSP_AT_SIGNATURE, sigKey.out())) return csp::kUserKey;
    if (!CPGetUserKey(hProv, KCSP_AT_EXCHANGE, exchKey.out())) return csp::kUserKey;

    std::vector<KcspKeySlot> records = kcsp_read_key_records(hProv);
    if (records.empty()) return csp::kNoUserKeys;

    // Latest validity start bound so far per kind (index 1 exchange, 2 signature).
    char kept[3][65] = {{0}, {0}, {0}};
    bool bound[3] = {false, false, false};
    int result = csp::kOk;
    for (const KcspKeySlot& rec : records) {
        uint32_t candidate = 0;
        // A record whose 32-bit word at offset 72 is zero is passed over.
        std::memcpy(&candidate, rec.record + 72, sizeof candidate);
        if (!candidate) continue;
        char subjectBuf[4096];
        if (!keyText(hProv, rec.keyId(), KCSP_KP_SUBJECT, subjectBuf) || compare_dn(subjectBuf, dn) != 0) continue;
        char notAfter[65], notBefore[65];
        if (!keyText(hProv, rec.keyId(), KCSP_KP_NOT_AFTER, notAfter)) {
            result = csp::kGetParam;
            break;
        }
        if (std::strcmp(now, notAfter) > 0) continue;
        if (!keyText(hProv, rec.keyId(), KCSP_KP_NOT_BEFORE, notBefore)) {
            result = csp::kGetParam;
            break;
        }
        if (std::strcmp(notBefore, now) > 0) continue;

        uint32_t kind;
        switch (rec.algorithm()) {
        case KCSP_ALG_SIG_A:
        case KCSP_ALG_SIG_B:
            kind = KCSP_AT_SIGNATURE;
            break;
        case KCSP_ALG_EXCH_A:
        case KCSP_ALG_EXCH_B:
            kind = KCSP_AT_EXCHANGE;
            break;
        default:
            continue;
        }
        // A record starting strictly before the kept one is skipped; an equal start is bound
        // again, so among equal starts the last record wins.
        if (bound[kind] && std::strcmp(kept[kind], notBefore) > 0) continue;
        KCSP_HANDLE user = kind == KCSP_AT_SIGNATURE ? sigKey.get() : exchKey.get();
        if (!CPSetKeyParam(hProv, user, KCSP_KP_SERIAL, rec.record + 48, 0)) {
            result = csp::kSetParam;
            break;
        }
        std::memcpy(kept[kind], notBefore, sizeof notBefore);
        bound[kind] = true;
    }
    // A break on a read or set failure still ends here: unless both kinds were bound before it,
    // kNoUserKeys replaces kGetParam or kSetParam.
    if (!bound[KCSP_AT_EXCHANGE] || !bound[KCSP_AT_SIGNATURE]) return csp::kNoUserKeys;
    return result;
}

}  // namespace zelto
