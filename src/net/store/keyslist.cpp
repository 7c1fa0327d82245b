// TKeysList, the process-wide front end of the shared certificate cache, and its instance.
#include <atomic>
#include <cstdint>

#include "cert_cache.h"
#include "critical_section.h"
#include "net/store/cert_cache_wait.h"

namespace {

#if ZELTO_THREAD_SAFE
// The class-wide mutex lives while any instance does: a second instance must not
// re-initialise it under the first one, nor its end destroy it.
std::atomic<int> g_instances{0};

// Taken by the lock deadline of the call, which starts with it: a thread queued here behind
// one that waits for the shared lock gives up at its own bound (CERT_CACHE_LOCK).
class ClassLock {
public:
    ClassLock() : held_(zelto::cert_cache::lock_by_deadline(&TKeysList::hKLCriticalSection)) {}
    ~ClassLock() {
        if (held_) LeaveCriticalSection(&TKeysList::hKLCriticalSection);
    }
    ClassLock(const ClassLock&) = delete;
    ClassLock& operator=(const ClassLock&) = delete;
    bool held() const { return held_; }

private:
    zelto::cert_cache::LockDeadline call_;  // constructed first: the deadline of the whole call
    bool held_;
};
#else
struct ClassLock {
    ClassLock() {}
    ~ClassLock() {}  // the single-threaded build has no mutex
    bool held() const { return true; }
};
#endif

}  // namespace

#if ZELTO_THREAD_SAFE
pthread_mutex_t TKeysList::hKLCriticalSection;
#endif

TKeysList::TKeysList(int seconds) : validTime(seconds) {
#if ZELTO_THREAD_SAFE
    if (g_instances.fetch_add(1) == 0) InitializeCriticalSection(&hKLCriticalSection);
#endif
}

TKeysList::~TKeysList() {
#if ZELTO_THREAD_SAFE
    if (g_instances.fetch_sub(1) == 1) DeleteCriticalSection(&hKLCriticalSection);
#endif
}

// validTime may be changed by another thread while a lookup reads it. Lookups read the age
// limit as unsigned 32 bits: a limit outside that range (negative ones too) admits any age.
int TKeysList::maxAge() const {
    const long v = __atomic_load_n(&validTime, __ATOMIC_RELAXED);
    return v < 0 || v > static_cast<long>(UINT32_MAX) ? -1 : static_cast<int>(static_cast<uint32_t>(v));
}

void TKeysList::setValidTime(unsigned long seconds) {
    __atomic_store_n(&validTime, static_cast<long>(seconds), __ATOMIC_RELAXED);
}

int TKeysList::addNode(unsigned char* serial, int serialLen, char* dn, char* keyOid, unsigned char* pubKey,
                       int pubKeyLen, unsigned char* cert, int certLen, unsigned long certTime) {
    ClassLock lock;
    if (!lock.held()) return CERT_CACHE_LOCK;
    return AddCertNode(serial, serialLen, dn, keyOid, pubKey, pubKeyLen, cert, certLen, certTime);
}

int TKeysList::getNodeBySN(unsigned char* serial, int len, KEYSLIST* out) {
    const bool ca = serial && len == 1 && serial[0] == 0;
    const int age = ca ? CERT_CACHE_CA_MAX_AGE : maxAge();
    ClassLock lock;
    if (!lock.held()) return CERT_CACHE_LOCK;
    return GetCertNodeBy(CERT_CACHE_BY_SERIAL, age, serial, len, nullptr, nullptr, out);
}

int TKeysList::getNodeByKey(unsigned char* key, int len, KEYSLIST* out) {
    ClassLock lock;
    if (!lock.held()) return CERT_CACHE_LOCK;
    return GetCertNodeBy(CERT_CACHE_BY_PUBKEY, maxAge(), key, len, nullptr, nullptr, out);
}

int TKeysList::getNodeByOID(char* dn, char* keyOid, KEYSLIST* out) {
    ClassLock lock;
    if (!lock.held()) return CERT_CACHE_LOCK;
    return GetCertNodeBy(CERT_CACHE_BY_DN_OID, maxAge(), nullptr, 0, dn, keyOid, out);
}

int TKeysList::getNodeByCN(char const* cn, KEYSLIST* out) {
    if (!cn || cn[0] == 0 || cn[1] == 0 || cn[2] == 0 || cn[3] == 0 || cn[4] == 0) return CERT_CACHE_BAD_CN;
    ClassLock lock;
    if (!lock.held()) return CERT_CACHE_LOCK;
    return GetCertNodeBy(CERT_CACHE_BY_CN, maxAge(), reinterpret_cast<unsigned char*>(const_cast<char*>(cn)), 0,
                         nullptr, nullptr, out);
}

extern "C" void SetCertValidTime(unsigned long seconds) {
    if (keyslist) keyslist->setValidTime(seconds);
}
