// Texts and code conversions of the LDAP client. The texts are the system's own, kept
// exactly as they are known to callers (trailing blanks and spelling included).
#include "net/ldap/ldap_errors.h"

#include <algorithm>
#include <iterator>

#include "ldap_client_codes.h"

namespace zelto::net {
namespace {

// One row of the text table that ldap_error_text looks up.
struct CodeText {
    int code;
    const char* text;
};

// Sorted by code.
constexpr CodeText kTexts[] = {
    {-1, "Search in progress"},
    {0, "success"},
    {1, "Server, operations error"},
    {2, "Server, protocol error"},
    {3, "Server, time limit exceeded"},
    {4, "Server, size limit exceeded"},
    {5, "Server, compare false"},
    {6, "Server, compare true"},
    {7, "Server, auth method not supported"},
    {8, "Server, strong auth required"},
    {10, "Server, referral"},
    {11, "Server, admin limit exceeded"},
    {12, "Server, unavailable critical extension"},
    {13, "Server, confidentiality required"},
    {14, "Server, sasl bind in progress"},
    {16, "Server, no such attribute"},
    {17, "Server, undefined attribute type"},
    {18, "Server, inappropriate matching"},
    {19, "Server, constraint violation"},
    {20, "Server, attribute or value exists"},
    {21, "Server, invalid attribute syntax"},
    {32, "Server, no such object"},
    {33, "Server, alias problem"},
    {34, "Server, invalid DN syntax"},
    {36, "Server, alias dereferencing problem"},
    {48, "Server, inappropriate authentication"},
    {49, "Server, invalid credentials"},
    {50, "Server, insufficient access rights"},
    {51, "Server, busy"},
    {52, "Server, unavailable"},
    {53, "Server, unwilling to perform"},
    {54, "Server, loop detect"},
    {64, "Server, naming violation"},
    {65, "Server, object class violation"},
    {66, "Server, not allowed on non leaf"},
    {67, "Server, not allowed on RDN"},
    {68, "Server, entry already exists"},
    {69, "Server, object class mods prohibited"},
    {71, "Server, affects multiple DSAs"},
    {80, "Server, other"},
    {200, "Error index of control"},
    {201, "Error controls is absent"},
    {202, "Error DN is empty"},
    {203, "Error extension format"},
    {204, "Error parameter of proxy"},
    {205, "Error URL format"},
    {206, "Error URL schema"},
    {207, "Error memory alloc"},
    {208, "Error OID is empty"},
    {209, "Error param bind"},
    {210, "Error reference"},
    {211, "Error response check"},
    {212, "Error response format"},
    {213, "Error response is not ldap message"},
    {214, "Error response message ID"},
    {215, "Error response read"},
    {216, "Error DN size"},
    {217, "Error response size"},
    {218, "Error response size"},
    {219, "Error response type"},
    {220, "Error response wait type"},
    {221, "Error schema format"},
    {222, "Error schema loaded"},
    {223, "Error schema no such"},
    {224, "Error schema not loaded"},
    {225, "Error schema "},
    {226, "Error schema "},
    {227, "Error service is not ldap"},
    {228, "Error control not found"},
    {229, "Error search was finished"},
    {230, "Error handle of search "},
    {231, "Error request"},
    {232, "Error empty name of attribute"},
    {233, "Error empty value of attribute"},
    {240, "Error connect"},
    {241, "Error connection close"},
    {242, "Error create event"},
    {243, "Error fcntl"},
    {244, "Error get address info"},
    {245, "Error get host by name"},
    {246, "Error get socket"},
    {247, "Error get socket option"},
    {248, "Error nets failed"},
    {249, "Error not connection"},
    {250, "Error proxy progress"},
    {251, "Error proxy request"},
    {252, "Error reciving data"},
    {253, "Error select event"},
    {254, "Error sending data"},
    {255, "Error socket option"},
    {256, "Error timeout"},
    {257, "Error wait failed"},
    {258, "Error WSA invalid"},
    {259, "Error connection aborted"},
    {270, "Error sasl, generic failure"},
    {271, "Error sasl, memory shortage failure"},
    {272, "Error sasl, overflowed buffer"},
    {273, "Error sasl, mechanism not supported"},
    {274, "Error sasl, bad protocol / cancel"},
    {275, "Error sasl, can't request info until later in exchange"},
    {276, "Error sasl, invalid parameter supplied"},
    {277, "Error sasl, transient failure (e.g., weak key)"},
    {278, "Error sasl, integrity check failed"},
    {279, "Error sasl, server failed mutual authentication step"},
    {280, "Error sasl, mechanism doesn't support requested feature"},
    {281, "Error sasl, SASL library not initialized"},
    {282, "Error sasl, needs user interaction"},
    {283, "Error sasl, sasl continue"},
    {284, "Error sasl, sasl errors not describe"},
    {290, "Error SSL, invlid parameter"},
    {291, "Error SSL, not create context"},
    {292, "Error SSL, set options"},
    {293, "Error SSL, set CA certificate"},
    {294, "Error SSL, set self certificate"},
    {295, "Error SSL, set private key"},
    {296, "Error SSL, session close"},
    {297, "Error SSL, connect"},
    {298, "Error SSL, accept"},
    {299, "Error SSL, create connection"},
    {300, "Error SSL, set fd"},
    {311, "Error SSL, IO"},
    {312, "Error SSL, load library"},
    {313, "Error SSL, check private key"},
    {314, "Error SSL, handshake already executed"},
};

// TLS codes of the socket (40 to 54 but 46) and their client codes.
int tlsCode(int code) {
    // A return of 0 means the code is not a TLS code, which lets callers use the result as a test.
    switch (code) {
        case 40: return 290;
        case 41: return 291;
        case 42: return 292;
        case 43: return 293;
        case 44: return 294;
        case 45: return 295;
        case 47: return 296;
        case 48: return 297;
        case 49: return 298;
        case 50: return 299;
        case 51: return 300;
        case 52: return 311;
        case 53: return 312;
        case 54: return 313;
        default: return 0;
    }
}

// Connect failures by socket code; every other code is 239.
int connectCode(int code) {
    // Socket codes of a failed connect; 7, 8, 10, 11, 15 and 35 are also used by send and receive.
    switch (code) {
        case 1: return 258;
        case 2: return 245;
        case 3: return 246;
        case 4: return 242;
        case 5: return 253;
        case 6: return 240;
        case 7: return 256;
        case 8: return 241;
        case 9: return 255;
        case 10: return 257;
        case 11: return 248;
        case 13: return 252;
        case 15: return 249;
        case 22: return 243;
        case 23: return 247;
        case 31: return 251;
        case 32: return 250;
        case 33: return 244;
        case 35: return 259;
        default: return LDAPC_ERR_SOCK_OTHER;
    }
}

}  // namespace

const char* ldap_error_text(int code) {
    // lower_bound finds the first row whose code is not below the one sought; for code 9 it lands
    // on 10, which differs, so "Undefined error" comes back.
    const auto* end = std::end(kTexts);
    const auto* it = std::lower_bound(std::begin(kTexts), end, code,
                                      [](const CodeText& e, int c) { return e.code < c; });
    return (it != end && it->code == code) ? it->text : "Undefined error";
}

int ldap_conv_error_sock(int code, int kind) {
    // Code 0 stays 0 for every kind, so success never turns into an error.
    if (code == 0) return 0;
    switch (kind) {
        case LDAPC_KIND_CONNECT:
            // Every nonzero code of a connect goes through connectCode, and unlisted ones become
            // LDAPC_ERR_SOCK_OTHER.
            return connectCode(code);
        case LDAPC_KIND_SEND:
        case LDAPC_KIND_RECEIVE: {
            // TLS codes come first: receive code 48 gives 297, not the connect table's value.
            if (const int tls = tlsCode(code)) return tls;
            // Time-outs, closes, aborts and the like keep their own code in every direction.
            switch (code) {
                // Example: receive code 7 gives 256 ("Error timeout"), while receive code 13 falls
                // through to LDAPC_ERR_SOCK_RECEIVE, although a connect with 13 gives 252.
                case 7: case 8: case 10: case 11: case 15: case 35:
                    return connectCode(code);
                default:
                    return kind == LDAPC_KIND_SEND ? LDAPC_ERR_SOCK_SEND : LDAPC_ERR_SOCK_RECEIVE;
            }
        }
        case LDAPC_KIND_TLS: {
            const int tls = tlsCode(code);
            // In TLS setup, a code that is not in the TLS table is returned unchanged.
            return tls ? tls : code;
        }
        default:
            // A kind outside the four known ones gives 0.
            return 0;
    }
}

int ldap_conv_error_sasl(int code) {
    if (code == 0) return 0;
    // The SASL library's two positive codes map to 283 ("sasl continue") and 282 ("needs user
    // interaction").
    if (code == 1) return 283;
    if (code == 2) return 282;
    // Negative codes count up from LDAPC_ERR_SASL_FIRST: -1 gives LDAPC_ERR_SASL_FIRST, and -12
    // gives LDAPC_ERR_SASL_FIRST + 11; any other code becomes LDAPC_ERR_SASL_OTHER.
    if (code >= -12 && code <= -1) return LDAPC_ERR_SASL_FIRST - 1 - code;
    return LDAPC_ERR_SASL_OTHER;
}

}  // namespace zelto::net
