// Session authentication: the provider context of a session, its session keys and the
// exchange of session keys with the server.
#include "tauth.h"

#include <cstring>
#include <vector>

#include "crypto/provider/kcsp_handles.h"
#include "crypto/provider/kcsp_zelto_keys.h"
#include "crypto/auth/peer_certificate.h"
#include "crypto/auth/tauth_codes.h"
#include "foundation/provider/kcsp_key_select.h"
#include "kcsp_binding.h"
#include "pki/subject/subject_match.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "textutil.h"

using namespace zelto;

namespace {

constexpr size_t kMaxWrapped = 2048;
constexpr uint32_t kWrapBuffer = 512;

// Decodes Base64 text of at most max bytes; false for anything else (also empty text).
bool decode_bounded(const char* text, size_t max, std::vector<unsigned char>* out) {
    if (!text) return false;
    // Four characters carry three bytes; blanks and line ends are skipped by the decoder, so
    // the text may be a little longer than its bytes need, but never unboundedly so.
    const size_t n = strnlen(text, 4 * max + 64 + 1);
    if (n > 4 * max + 64) return false;
    out->assign(n * 3 / 4 + 1, 0);
    long len = 0;
    if (Base2Bin(reinterpret_cast<const unsigned char*>(text), static_cast<long>(n), out->data(), &len) != 0 ||
        len <= 0 || static_cast<size_t>(len) > max)
        return false;
    out->resize(static_cast<size_t>(len));
    return true;
}

void encode(const unsigned char* in, size_t n, char* out) {
    Bin2Base(in, static_cast<long>(n), reinterpret_cast<unsigned char*>(out), nullptr);
}

}  // namespace

TAUTH::TAUTH()
    : exchPubLen(0), exchPub(), sigPubLen(0), sigPub(), cmsSigned(new TCMS_SIGNED), hProv(0), hVerifyProv(0), hExchKey(0),
      hSigKey(0), hOwnSessKey(0), hPeerSessKey(0), hRecvMac(0), hSendMac(0),
      peerCert(new zelto::auth::PeerCertificate) {}

// The provider frees the keys and hashes of a context with it.
TAUTH::~TAUTH() {
    if (hProv) CPReleaseContext(hProv, 0);
    if (hVerifyProv) CPReleaseContext(hVerifyProv, 0);
    delete cmsSigned;
}

TCRTSIMPLE* TAUTH::store() { return cmsSigned->store; }

int TAUTH::InitCSP(char* container, char* /*user*/) { return InitCSPOLD(container); }

int TAUTH::InitCSPOLD(char* container) {
    if (LoadKesraCSP(nullptr) != 0) return auth::kLoad;
    // A second initialisation starts from a fresh context: nothing of the old one survives.
    if (hProv) CPReleaseContext(hProv, 0);
    hProv = hExchKey = hSigKey = hOwnSessKey = hPeerSessKey = hRecvMac = hSendMac = 0;
    exchPubLen = sigPubLen = 0;
    peerCert->forget();

    const bool named = container && *container;
    KCSP_HANDLE h = 0;
    if (!CPAcquireContext(&h, named ? container : nullptr, named ? 0 : KCSP_VERIFY_CONTEXT, nullptr))
        return auth::kContext;
    hProv = h;
    if (!container) return auth::kOk;

    if (!std::strstr(container, "sn=")) set_gost_keys(hProv);
    if (!CPGenKey(hProv, KCSP_ALG_SESSION, 1, &h)) return auth::kGenKey;
    hOwnSessKey = h;
    struct Blob {
        uint32_t kind;
        KCSP_HANDLE* key;
        unsigned char* out;
        unsigned int* len;
    } blobs[] = {{KCSP_AT_EXCHANGE, &hExchKey, exchPub, &exchPubLen}, {KCSP_AT_SIGNATURE, &hSigKey, sigPub, &sigPubLen}};
    for (const Blob& b : blobs) {
        if (!CPGetUserKey(hProv, b.kind, &h)) return auth::kUserKey;
        *b.key = h;
        uint32_t n = TAUTH_PUBLIC_BLOB;
        if (!CPExportKey(hProv, h, 0, KCSP_BLOB_PUBLIC, 0, b.out, &n)) return auth::kExport;
        *b.len = n;
    }
    return auth::kOk;
}

void TAUTH::set_gost_keys(KCSP_HANDLE h) { kcsp_select_gost_keys(h); }

int TAUTH::set_zelto_keys(KCSP_HANDLE h, char* dn) { return kcsp_select_zelto_keys(h, dn); }

KCSP_HANDLE TAUTH::userKey(int which) const { return which ? hSigKey : hExchKey; }

int TAUTH::GetMySNBin(int which, unsigned char* out, unsigned int* len) {
    return auth::kStepCodes(kcsp_steps::get_key_param(hProv, userKey(which), KCSP_KP_SERIAL, out, len, false));
}

int TAUTH::GetMySN(int which, char* out) {
    if (!out) return auth::kParam;
    unsigned char sn[auth::kMaxSerial];
    unsigned int len = sizeof sn;
    const int rc = GetMySNBin(which, sn, &len);
    if (rc) return rc;
    encode(sn, len, out);
    return auth::kOk;
}

// The server's certificate by its Base64 serial, checked against peerDN, and its public key
// imported into *pub. The certificate is fetched and kept unless reuse finds it kept for the
// same DN and serial: both steps of a login's key exchange ask the store once.
int TAUTH::peerKey(char* peerDN, char* peerSerial, KCSP_HANDLE* pub, bool reuse) {
    std::vector<unsigned char> sn;
    if (!decode_bounded(peerSerial, auth::kMaxSerial, &sn)) return auth::kSerial;
    const std::vector<unsigned char>* kept = reuse ? peerCert->find(peerDN, peerSerial) : nullptr;
    if (!kept) {
        peerCert->forget();
        unsigned char* cert = nullptr;
        long certLen = 0;
        int rc = store()->GetCertBySerial(1, peerDN, sn.data(), static_cast<long>(sn.size()), &cert, &certLen);
        if (rc) return rc;
        if (!cert || certLen <= 0) return auth::kImport;
        if (peerDN && zelto::pki::compare_cert_subject(cert, static_cast<size_t>(certLen), peerDN) != 0)
            return auth::kParam;
        // The certificate is taken at its real size, whatever it is.
        peerCert->keep(peerDN, peerSerial, std::vector<unsigned char>(cert, cert + certLen));
        kept = peerCert->find(peerDN, peerSerial);
    }
    if (!CPImportKey(hProv, kept->data(), static_cast<uint32_t>(kept->size()), 0, 0, pub)) return auth::kImport;
    return auth::kOk;
}

int TAUTH::ExpSessKey(char* peerDN, char* peerSerial, char* out) {
    if (!hProv) return auth::kContext;
    if (!out) return auth::kParam;
    ScopedKey pub(hProv);
    int rc = peerKey(peerDN, peerSerial, pub.out(), false);
    if (rc) return rc;
    unsigned char blob[kWrapBuffer];
    uint32_t n = sizeof blob;
    if (!CPExportKey(hProv, hOwnSessKey, pub.get(), KCSP_BLOB_SESSION, 0, blob, &n)) return auth::kExport;
    encode(blob, n, out);
    return auth::kOk;
}

int TAUTH::ImpSessKey(char* peerDN, char* peerSerial, char* wrapped) {
    if (!hProv) return auth::kContext;
    ScopedKey pub(hProv);
    int rc = peerKey(peerDN, peerSerial, pub.out(), true);
    if (rc) return rc;
    std::vector<unsigned char> blob;
    if (!decode_bounded(wrapped, kMaxWrapped, &blob)) return auth::kSerial;
    KCSP_HANDLE k = 0;
    if (!CPImportKey(hProv, blob.data(), static_cast<uint32_t>(blob.size()), pub.get(), 0, &k)) return auth::kImport;
    hPeerSessKey = k;
    return auth::kOk;
}

unsigned int TAUTH::CSPLastError() {
    uint32_t value = 0;
    return kcsp_steps::last_error(hProv, &value) ? value : 1;
}

void TAUTH::SetStoreURL(char* url) {
    if (url) cmsSigned->SetStoreURL(url);
}

void TAUTH::SetStoreVTime(int seconds) { cmsSigned->SetStoreVTime(seconds); }

void TAUTH::SetStoreProxy(char* url) { cmsSigned->SetStoreProxy(url); }

void TAUTH::UseIncCert(bool on) { cmsSigned->UseIncCert(on); }

void TAUTH::SetSFTP(void* nodeStore) { store()->SetSFTP(nodeStore); }
