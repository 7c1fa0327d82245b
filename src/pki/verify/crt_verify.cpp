// The certificate verifier: CA and CRL loading, the verification road and the policy lists.
// The signature and revocation steps are in crt_verify_steps.cpp.
#include "crt_verify.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "kcsp_binding.h"
#include "pki/verify/crl_order.h"
#include "pki/verify/crl_scope.h"
#include "pki/verify/crt_verify_clock.h"
#include "pki/verify/crt_verify_lock.h"
#include "pki/verify/crt_verify_parts.h"
#include "tcertificate.h"
#include "tcrl.h"
#include "textensions.h"
#include "time_text.h"

namespace zelto {

namespace {
std::atomic<VerifierClock> g_clock{nullptr};
}

void crt_verify_set_clock(VerifierClock clock) { g_clock.store(clock); }

time_t crt_verify_now() {
    const VerifierClock c = g_clock.load();
    return c ? c() : time(nullptr);
}

std::string crt_verify_time_text(time_t t) {
    char buf[16] = "";
    gm2str(buf, static_cast<long>(t));
    return buf;
}

}  // namespace zelto

using zelto::crt_verify_now;
using zelto::crt_verify_time_text;
using zelto::VerifierReadLock;
using zelto::VerifierWriteLock;

namespace {

// A 15-character time text "YYYYMMDDhhmmssZ" of digits; anything else cannot be compared.
bool full_time(const char* t) {
    if (std::strlen(t) != 15 || t[14] != 'Z') return false;
    for (int i = 0; i < 14; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// Parses a DER certificate and checks that now lies inside its validity (bounds included):
// 0 with the 15-character notAfter in notAfter; 271 empty input; outside: the given code;
// the parser's codes.
int parse_in_validity(const unsigned char* der, unsigned long len, TCertificate& cert, int outside,
                      char notAfter[16]) {
    if (!der || len == 0 || len > static_cast<unsigned long>(LONG_MAX)) return CRTV_ERR_CERT;
    int rc = cert.SetCertificate(der, static_cast<long>(len));
    if (rc) return rc;
    char notBefore[16];
    rc = cert.GetValidity(notBefore, notAfter);
    if (rc) return rc;
    const std::string now = crt_verify_time_text(crt_verify_now());
    if (!full_time(notBefore) || !full_time(notAfter)) return outside;
    if (now < notBefore || notAfter < now) return outside;
    return CRTV_OK;
}

// keyCertSign, bit 5 of the KeyUsage BIT STRING, in its first octet.
constexpr unsigned char kKeyCertSign = 0x04;

// A trust anchor must be allowed to sign certificates: a basicConstraints, when present, must
// say cA TRUE (an empty one is the DER of cA FALSE), and a keyUsage, when present, must carry
// keyCertSign. A certificate without basicConstraints passes, as older CAs lack it.
bool may_sign_certificates(TExtensions& ext) {
    bool ca = false;
    const int bc = ext.GetBasicConstraints(&ca, nullptr);
    if (bc != EXTN_ERR_ABSENT && (bc != EXTN_OK || !ca)) return false;
    unsigned int bits = 0;
    const int ku = ext.GetKeyUsage(&bits);
    if (ku == EXTN_ERR_ABSENT) return true;
    unsigned char first = 0;
    std::memcpy(&first, &bits, 1);  // the first octet stands first in memory
    return ku == EXTN_OK && (first & kKeyCertSign) != 0;
}

}  // namespace

TCRTVERIFY::TCRTVERIFY() : crl_(nullptr), crlLoadTime_(0), crlChecked_(false), lock_{} {
    zelto::verifier_lock_init(&lock_);
}

TCRTVERIFY::~TCRTVERIFY() {
    delete crl_;
    zelto::verifier_lock_destroy(&lock_);
}

bool TCRTVERIFY::caComplete() const { return !caSignAlgorithm_.empty() && !caKeyId_.empty() && !caCert_.empty(); }

bool TCRTVERIFY::caUnexpired(const std::string& now) const { return !caNotAfter_.empty() && caNotAfter_ >= now; }

bool TCRTVERIFY::caInForce(const std::string& now) const { return caComplete() && caUnexpired(now); }

void TCRTVERIFY::dropCA() {
    caNotAfter_.clear();
    caSignAlgorithm_.clear();
    caKeyId_.clear();
    caCert_.clear();
    // A CRL is in force only under the CA that checked it: it goes with that CA, and one
    // loaded unchecked (or while no CA was loaded) is not carried over to the next CA.
    dropCRL();
}

void TCRTVERIFY::dropCRL() {
    delete crl_;
    crl_ = nullptr;
    crlScope_.reset();
    crlNextUpdate_.clear();
    crlChecked_ = false;
}

// ---- CA ----

int TCRTVERIFY::SetCA(const char* container) {
    if (!container || !*container) return CRTV_ERR_PARAMETERS;
    {
        VerifierReadLock lock(&lock_);
        if (caUnexpired(crt_verify_time_text(crt_verify_now()))) return CRTV_OK;
    }
    if (LoadKesraCSP(nullptr) != 0) return CRTV_ERR_PROVIDER_LOAD;

    // The context and the key handle are released on every path.
    struct Session {
        KCSP_HANDLE prov = 0;
        KCSP_HANDLE key = 0;
        ~Session() {
            if (key) CPDestroyKey(prov, key);
            if (prov) CPReleaseContext(prov, 0);
        }
    } s;
    if (!CPAcquireContext(&s.prov, container, 0, nullptr)) {
        s.prov = 0;
        return CRTV_ERR_ACQUIRE;
    }
    set_gost_keys(s.prov);
    if (!CPGetUserKey(s.prov, KCSP_AT_SIGNATURE, &s.key)) {
        s.key = 0;
        return CRTV_ERR_USER_KEY;
    }
    uint32_t len = 0;
    if (!CPGetKeyParam(s.prov, s.key, KCSP_KP_CA_CERTIFICATE, nullptr, &len, 0) || len == 0)
        return CRTV_ERR_KEY_PARAM;
    // One octet more than asked for, as the provider may write a terminator.
    std::vector<uint8_t> buf;
    try {
        buf.assign(static_cast<size_t>(len) + 1, 0);
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
    if (!CPGetKeyParam(s.prov, s.key, KCSP_KP_CA_CERTIFICATE, buf.data(), &len, 0) || len == 0 ||
        len > buf.size() - 1)
        return CRTV_ERR_KEY_PARAM;
    return SetCA(buf.data(), len);
}

int TCRTVERIFY::SetCA(const unsigned char* der, unsigned long len) {
    VerifierWriteLock lock(&lock_);
    // A CA is never replaced while it is unexpired, its notAfter second included: bytes that
    // fail their load then drop nothing.
    if (caUnexpired(crt_verify_time_text(crt_verify_now()))) return CRTV_OK;
    dropCA();
    int rc;
    try {
        rc = loadCA(der, len);
    } catch (const std::bad_alloc&) {
        rc = CRTV_ERR_ALLOC;
    }
    if (rc) dropCA();
    return rc;
}

int TCRTVERIFY::loadCA(const unsigned char* der, unsigned long len) {
    TCertificate cert;
    char notAfter[16];
    int rc = parse_in_validity(der, len, cert, CRTV_ERR_CRL_VALIDITY, notAfter);
    if (rc) return rc;
    caNotAfter_ = notAfter;

    char* keyAlg = nullptr;
    unsigned char* key = nullptr;
    long keyLen = 0;
    rc = cert.GetSubjectKeyInfo(&keyAlg, &key, &keyLen);
    if (rc) return rc;
    if (key && keyLen > 0) caCert_.assign(der, der + len);

    char* alg = nullptr;
    if (cert.GetSignAlgorithm(&alg) != CERT_OK || !alg || !*alg) return CRTV_ERR_CERT;
    caSignAlgorithm_ = alg;

    TExtensions ext;
    rc = zelto::crt_load_extensions(&cert, ext);
    if (rc) return rc;
    if (!may_sign_certificates(ext)) return CRTV_ERR_NOT_CA;
    // What the CA marks critical in its own certificate (constraints on the names or
    // policies of what it issues) is honoured or the CA is not trusted.
    rc = zelto::crt_check_critical_extensions(&cert);
    if (rc) return rc;
    // A key identifier of fewer than 2 octets is not kept: the CA is then not complete.
    const long kidLen = ext.GetSubjectKeyIDSize();
    if (kidLen > 1) {
        std::vector<uint8_t> kid(static_cast<size_t>(kidLen));
        if (ext.GetSubjectKeyID(kid.data()) == EXTN_OK) caKeyId_ = std::move(kid);
    }
    return CRTV_OK;
}

int TCRTVERIFY::CheckCA() {
    {
        VerifierReadLock lock(&lock_);
        if (caNotAfter_.empty()) return 0;
        if (caNotAfter_ >= crt_verify_time_text(crt_verify_now())) return caComplete() ? 1 : 0;
    }
    VerifierWriteLock lock(&lock_);
    // Checked again: another thread may have replaced the CA meanwhile.
    if (!caNotAfter_.empty() && caNotAfter_ < crt_verify_time_text(crt_verify_now())) dropCA();
    return !caNotAfter_.empty() && caComplete() ? 1 : 0;
}

// ---- CRL ----

// A CRL read and checked aside: it replaces the one in force only once it passed.
struct TCRTVERIFY::CrlCandidate {
    std::unique_ptr<TCRL> crl;
    zelto::CrlScope scope;
    std::string nextUpdate;
    bool checked = false;
};

int TCRTVERIFY::SetCRL(const unsigned char* der, unsigned long len, int verify) {
    VerifierWriteLock lock(&lock_);
    const time_t now = crt_verify_now();
    const std::string nowText = crt_verify_time_text(now);
    // The hourly shortcut keeps only a complete CRL that the CA in force has checked: one
    // loaded unchecked, or one that covers less, never keeps a later CRL out, nor does one
    // checked under a CA that has expired since (it is not dropped until CheckCA or SetCA sees
    // the expiry). Past the shortcut a check asked for under an expired CA is refused (285)
    // like one under no CA.
    if (checkedCRLInForce(nowText) && now - crlLoadTime_ < CRTV_CRL_RELOAD_SECONDS && now >= crlLoadTime_)
        return CRTV_OK;
    CrlCandidate next;
    std::unique_ptr<zelto::CrlScope> scope;  // kept for a CRL that is not complete
    int rc;
    try {
        rc = readCRL(der, len, verify, next);
        if (rc == CRTV_OK) rc = admissibleAfterInForce(next, nowText);
        if (rc == CRTV_OK && !next.scope.complete()) scope.reset(new zelto::CrlScope(std::move(next.scope)));
    } catch (const std::bad_alloc&) {
        rc = CRTV_ERR_ALLOC;
    }
    if (rc == CRTV_OK) {
        delete crl_;
        crl_ = next.crl.release();
        crlScope_ = std::move(scope);
        crlNextUpdate_ = std::move(next.nextUpdate);
        crlChecked_ = next.checked;
        crlLoadTime_ = now;
        return CRTV_OK;
    }
    // Bytes that fail their check lift no revocation: a CRL still in force stays, with its
    // load time, so that the next replacement is read at once. One past its nextUpdate, or
    // checked under a CA that is no longer in force, goes.
    if (!crlStillInForce(nowText)) {
        dropCRL();
        crlLoadTime_ = now;
    }
    return rc;
}

int TCRTVERIFY::readCRL(const unsigned char* der, unsigned long len, int verify, CrlCandidate& out) {
    if (!der || len == 0 || len > static_cast<unsigned long>(LONG_MAX)) return CRTV_ERR_CRL;
    out.crl.reset(new (std::nothrow) TCRL);
    if (!out.crl) return CRTV_ERR_ALLOC;
    TCRL& crl = *out.crl;
    if (crl.SetCRLTree(der, static_cast<long>(len)) != CRL_OK) return CRTV_ERR_CRL;
    char thisUpdate[16], nextUpdate[16];
    if (crl.GetValidity(thisUpdate, nextUpdate) != CRL_OK) return CRTV_ERR_CRL;
    const std::string now = crt_verify_time_text(crt_verify_now());
    // An absent nextUpdate counts as past.
    if (!full_time(thisUpdate) || !full_time(nextUpdate)) return CRTV_ERR_CRL_VALIDITY;
    if (now < thisUpdate || nextUpdate < now) return CRTV_ERR_CRL_VALIDITY;
    out.nextUpdate = nextUpdate;
    if (verify) {
        // A check asked for while no complete, unexpired CA is in force is refused rather
        // than postponed: no CRL is ever in force waiting for a CA to check it.
        if (!caInForce(now)) return CRTV_ERR_NO_CA;
        const int rc = checkCRLSignature(crl);
        if (rc) return rc;
        out.checked = true;
    }
    // Checked or taken at the caller's word, a CRL enters force only when it says it covers
    // the certificates the verifier judges, and nothing it marks critical goes unprocessed.
    return zelto::read_crl_scope(crl, der, static_cast<size_t>(len), out.scope);
}

// A CRL that covers fewer certificates than the complete CRL in force never replaces it,
// and a CRL older than the one in force (a replay that would lift the revocations made since)
// is refused. Only CRLs of one issuer are ordered: two checked under the CA in force are both
// that CA's; otherwise their issuer Names must be one. Their numbers are compared only within
// one scope, whose CRLs share a numbering sequence. A CRL in force that was taken unchecked
// keeps no checked one out, as it keeps none out through the hourly rule either.
int TCRTVERIFY::admissibleAfterInForce(const CrlCandidate& next, const std::string& now) {
    if (!crlStillInForce(now) || (next.checked && !crlChecked_)) return CRTV_OK;
    if (!crlScope_ && !next.scope.complete()) return CRTV_ERR_CRL_SCOPE;
    zelto::CrlStanding inForce, candidate;
    if (!zelto::crl_standing(*crl_, inForce)) return CRTV_OK;
    if (!zelto::crl_standing(*next.crl, candidate)) return CRTV_ERR_CRL;
    const bool oneIssuer = (next.checked && crlChecked_) || zelto::crl_same_issuer(inForce, candidate);
    const bool oneSequence = crlScope_ ? zelto::same_scope(*crlScope_, next.scope) : next.scope.complete();
    return oneIssuer && zelto::crl_older(candidate, inForce, oneSequence) ? CRTV_ERR_CRL_VALIDITY : CRTV_OK;
}

bool TCRTVERIFY::crlStillInForce(const std::string& now) const {
    return crl_ && !crlNextUpdate_.empty() && crlNextUpdate_ >= now && (!crlChecked_ || caInForce(now));
}

// A CRL scoped to a distribution point or to end entities never counts here: it holds
// neither the hourly rule nor a session's fetch back from the CA's complete CRL.
bool TCRTVERIFY::checkedCRLInForce(const std::string& now) const {
    return crl_ && !crlScope_ && crlChecked_ && caInForce(now) && !crlNextUpdate_.empty() && crlNextUpdate_ > now;
}

int TCRTVERIFY::CheckCRLUnderCA() {
    VerifierReadLock lock(&lock_);
    return checkedCRLInForce(crt_verify_time_text(crt_verify_now())) ? 1 : 0;
}

int TCRTVERIFY::CheckCRL() {
    {
        VerifierReadLock lock(&lock_);
        if (!crl_) return 0;
        if (crlNextUpdate_ >= crt_verify_time_text(crt_verify_now())) return 1;
    }
    VerifierWriteLock lock(&lock_);
    if (crl_ && crlNextUpdate_ < crt_verify_time_text(crt_verify_now())) dropCRL();
    return crl_ ? 1 : 0;
}

// ---- policies ----

void TCRTVERIFY::SetPolicy(int which, const char* const* oids, int count) {
    std::vector<Policy> list;
    try {
        if (oids && count > 0) {
            list.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) list.push_back(Policy{oids[i] != nullptr, oids[i] ? oids[i] : ""});
        }
    } catch (const std::bad_alloc&) {
        // Without memory for the copies the list in force stays: a failed call never drops a
        // required or forbidden policy.
        return;
    }
    VerifierWriteLock lock(&lock_);
    std::vector<Policy>& target = which == 0 ? required_ : forbidden_;
    if (!list.empty() && list == target) return;
    target.swap(list);
}

// ---- verification ----

int TCRTVERIFY::Verify(const unsigned char* der, unsigned long len) {
    VerifierReadLock lock(&lock_);
    try {
        return verifyLocked(der, len);
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
}

int TCRTVERIFY::verifyLocked(const unsigned char* der, unsigned long len) {
    TCertificate cert;
    char notAfter[16];
    int rc = parse_in_validity(der, len, cert, CRTV_ERR_CERT_VALIDITY, notAfter);
    if (rc) return rc;

    rc = policyStep(&cert, required_, forbidden_);
    if (rc) return rc;
    // Without a complete CA in force nothing tells who issued the certificate, so it is not
    // vouched for. An expired CA counts as none even before CheckCA drops it.
    if (!caInForce(crt_verify_time_text(crt_verify_now()))) return CRTV_ERR_NO_CA;
    rc = verify_crt(&cert);
    if (rc) return rc;
    rc = zelto::crt_check_critical_extensions(&cert);
    if (rc) return rc;
    if (crl_) {
        int revoked = 0;
        rc = is_revk_crt(&cert, &revoked);
        if (rc) return rc;
        if (revoked) return CRTV_ERR_REVOKED;
    }
    return CRTV_OK;
}

int TCRTVERIFY::verify_crt_policy(TCertificate* cert, const char* const* req, int reqCount, const char* const* forb,
                                  int forbCount) {
    auto copy = [](const char* const* oids, int n) {
        std::vector<Policy> v;
        for (int i = 0; oids && i < n; ++i) v.push_back(Policy{oids[i] != nullptr, oids[i] ? oids[i] : ""});
        return v;
    };
    try {
        return policyStep(cert, copy(req, reqCount), copy(forb, forbCount));
    } catch (const std::bad_alloc&) {
        return CRTV_ERR_ALLOC;
    }
}

int TCRTVERIFY::policyStep(TCertificate* cert, const std::vector<Policy>& req, const std::vector<Policy>& forb) {
    TExtensions ext;
    int rc = zelto::crt_load_extensions(cert, ext);
    if (rc) return rc;
    char** list = nullptr;
    int count = 0;
    rc = ext.GetCertPolicies(&list, &count);
    if (rc == EXTN_ERR_ABSENT) {
        count = 0;
    } else if (rc) {
        return rc;
    }
    auto carried = [&](const Policy& p) {
        if (!p.present) return false;
        for (int i = 0; i < count; ++i)
            if (list[i] && p.oid == list[i]) return true;
        return false;
    };
    for (const Policy& p : req)
        if (!carried(p)) return CRTV_ERR_POLICIES;
    for (const Policy& p : forb)
        if (carried(p)) return CRTV_ERR_POLICIES;
    return CRTV_OK;
}
