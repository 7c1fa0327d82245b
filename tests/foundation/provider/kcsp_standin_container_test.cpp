// Key containers of the stand-in provider as the callers read them: record walks, key
// parameters, the key-switch rules, selection by serial, the request-and-install cycle,
// container names, handle lifetimes, last errors, fault injection and the container tool.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/provider/kcsp_standin_fixture.h"

namespace zelto::test {
namespace {

// Little-endian read; p[3] is widened before the shift so bit 31 does not land in a signed int.
// For example, {0x0B,0,0,0} gives 11.
uint32_t u32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// Little-endian 64-bit read: the low word comes first, then the high word.
uint64_t u64At(const uint8_t* p) { return u32At(p) | static_cast<uint64_t>(u32At(p + 4)) << 32; }

// Walks a record parameter (flags 1 then 0 until the provider answers false).
std::vector<Bytes> walk(KCSP_HANDLE ctx, uint32_t param, uint32_t size) {
    std::vector<Bytes> out;
    // The first request uses KCSP_ENUM_FIRST; each later one passes 0 to continue. A false answer
    // ends the walk, including at the end of the records.
    for (uint32_t flags = KCSP_ENUM_FIRST;; flags = 0) {
        Bytes rec(size);
        uint32_t n = size;
        if (!CPGetProvParam(ctx, param, rec.data(), &n, flags)) break;
        // Records have a fixed size, so every successful read must fill the whole buffer.
        EXPECT_EQ(n, size);
        out.push_back(rec);
    }
    return out;
}

// The callers' automatic key selection: when the current key of a kind has an unusable
// certificate (status 0 or 3), make current the last selectable key of that kind whose
// certificate is usable.
void selectUsableKeys(KCSP_HANDLE ctx) {
    // id, alg and flag come from key-record offsets 0, 8 and 16. kind and status stay 0 unless a
    // certificate record matches, so a key without a certificate counts as unusable.
    struct Slot {
        uint64_t id;
        uint32_t alg, flag, status, kind;
    };
    std::vector<Slot> slots;
    for (const Bytes& r : walk(ctx, KCSP_PP_KEY_RECORDS, KCSP_KEY_RECORD_SIZE))
        slots.push_back({u64At(&r[0]), u32At(&r[8]), u32At(&r[16]), 0, 0});
    // kind 1 walks exchange-certificate records and kind 2 signature ones. Certificates match keys
    // by the algorithm id at offset 4, and the status is read from offset 32.
    for (uint32_t kind : {1u, 2u}) {
        for (const Bytes& c : walk(ctx, kind == 1 ? KCSP_PP_EXCH_CERT_RECORDS : KCSP_PP_SIG_CERT_RECORDS,
                                   KCSP_CERT_RECORD_SIZE))
            for (Slot& s : slots)
                if (s.alg == u32At(&c[4])) {
                    s.kind = kind;
                    s.status = u32At(&c[32]);
                }
    }
    for (uint32_t kind : {1u, 2u}) {
        KCSP_HANDLE user = 0;
        // kind is passed as the key spec. A kind with no current key is skipped.
        if (!CPGetUserKey(ctx, kind, &user)) continue;
        const Slot* cur = nullptr;
        for (const Slot& s : slots)
            if (s.id == user) cur = &s;
        // Only status 0 or 3 triggers a switch. A certificate that ends soon (status 2) keeps its
        // key current.
        if (!cur || (cur->status != 0 && cur->status != 3)) continue;
        // Searching from the end makes the last usable key win. In "kit", the request key (no
        // certificate, kind 0) and exchOld (status 3) are passed over, and exchNew (status 1) is
        // chosen.
        for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
            // flag 0 excludes request keys, which can never be made current.
            if (it->kind == kind && it->flag == 0 && it->status != 0 && it->status != 3) {
                CPSetKeyParam(ctx, it->id, KCSP_KP_MAKE_CURRENT, nullptr, 0);
                break;
            }
        }
    }
}

// Each test reacquires the "kit" container that SetUp writes. Only the key handles and certificate
// bytes are kept in the fixture.
class Containers : public StandinTest {
protected:
    // Container "kit": signature key AA3A (serial 10), exchange keys A04B (serial 11,
    // valid) and A045 (serial 12, expired, bound last so it is the container's current
    // exchange key), and a request key 2A4C without certificate.
    void SetUp() override {
        StandinTest::SetUp();
        // KCSP_NEW_KEYSET creates the container. It fails if the container already exists.
        KCSP_HANDLE ctx = acquire("kit", KCSP_NEW_KEYSET);
        ASSERT_NE(ctx, 0u);
        CertSpec s;
        s.cn = "kit";
        s.serial = 10;
        sig = addCertifiedKey(ctx, KCSP_ALG_SIG_A, ca, s, &sigCert);
        s.serial = 11;
        exchNew = addCertifiedKey(ctx, KCSP_ALG_EXCH_B, ca, s, &exchNewCert);
        s.serial = 12;
        // notBefore 400 days back and notAfter one day back make the certificate expired (status 3
        // in its record).
        s.notBeforeOffset = -400L * 86400;
        s.notAfterOffset = -86400;
        exchOld = addCertifiedKey(ctx, KCSP_ALG_EXCH_A, ca, s);
        ASSERT_TRUE(sig && exchNew && exchOld);
        // Generation flag 1 makes a request key: record flag 1, and no certificate record.
        ASSERT_TRUE(CPGenKey(ctx, KCSP_ALG_SIG_B, 1, &request));
        // The keys persist in the container after the context is released.
        release(ctx);
    }
    GostCa ca;
    KCSP_HANDLE sig = 0, exchNew = 0, exchOld = 0, request = 0;
    Bytes sigCert, exchNewCert;
};

TEST_F(Containers, RecordWalksAsTheCallersReadThem) {
    KCSP_HANDLE ctx = acquire("kit");
    ASSERT_NE(ctx, 0u);
    // Counting with no buffer advances the walk like reading does.
    uint32_t n = 0, count = 0;
    // A null buffer still consumes a record, so this loop counts all four keys.
    for (uint32_t flags = KCSP_ENUM_FIRST; CPGetProvParam(ctx, KCSP_PP_KEY_RECORDS, nullptr, &n, flags); flags = 0)
        ++count;
    EXPECT_EQ(count, 4u);
    // 259 is the last error left when the walk runs past the last record.
    EXPECT_EQ(lastError(), 259u);
    Bytes rec(KCSP_KEY_RECORD_SIZE);
    n = KCSP_KEY_RECORD_SIZE;
    // The null-buffer FIRST call consumes record 0, so the read with flags 0 returns record 1.
    ASSERT_TRUE(CPGetProvParam(ctx, KCSP_PP_KEY_RECORDS, nullptr, &n, KCSP_ENUM_FIRST));
    ASSERT_TRUE(CPGetProvParam(ctx, KCSP_PP_KEY_RECORDS, rec.data(), &n, 0));
    EXPECT_EQ(u64At(&rec[0]), exchNew);  // the second record

    auto keys = walk(ctx, KCSP_PP_KEY_RECORDS, KCSP_KEY_RECORD_SIZE);
    ASSERT_EQ(keys.size(), 4u);
    struct Want {
        uint64_t id;
        uint32_t alg, flag, candidate;
    } want[] = {{sig, KCSP_ALG_SIG_A, 0, 1}, {exchNew, KCSP_ALG_EXCH_B, 0, 1}, {exchOld, KCSP_ALG_EXCH_A, 0, 1},
                {request, KCSP_ALG_SIG_B, 1, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(u64At(&keys[i][0]), want[i].id) << i;
        EXPECT_EQ(u32At(&keys[i][8]), want[i].alg) << i;
        EXPECT_EQ(u32At(&keys[i][16]), want[i].flag) << i;
        // The value at offset 72 is nonzero for the three certified keys and zero for the request
        // key.
        EXPECT_EQ(u32At(&keys[i][72]) != 0, want[i].candidate != 0) << i;
    }
    auto exch = walk(ctx, KCSP_PP_EXCH_CERT_RECORDS, KCSP_CERT_RECORD_SIZE);
    ASSERT_EQ(exch.size(), 2u);
    EXPECT_EQ(u32At(&exch[0][4]), KCSP_ALG_EXCH_B);
    // Status 1 is a valid certificate; 3 below is expired.
    EXPECT_EQ(u32At(&exch[0][32]), 1u);
    EXPECT_EQ(u32At(&exch[1][4]), KCSP_ALG_EXCH_A);
    EXPECT_EQ(u32At(&exch[1][32]), 3u);  // expired
    auto sigs = walk(ctx, KCSP_PP_SIG_CERT_RECORDS, KCSP_CERT_RECORD_SIZE);
    ASSERT_EQ(sigs.size(), 1u);  // the request key has no certificate record
    EXPECT_EQ(u32At(&sigs[0][4]), KCSP_ALG_SIG_A);

    // A short buffer is refused with the size, without moving on.
    n = 10;
    EXPECT_FALSE(CPGetProvParam(ctx, KCSP_PP_SIG_CERT_RECORDS, rec.data(), &n, KCSP_ENUM_FIRST));
    // A short buffer fails and reports the required size in n, without advancing the walk.
    EXPECT_EQ(n, KCSP_CERT_RECORD_SIZE);
    // A context without container has no records.
    KCSP_HANDLE none = verifyContext();
    n = KCSP_KEY_RECORD_SIZE;
    // A verify context has no container, so it has no key records.
    EXPECT_FALSE(CPGetProvParam(none, KCSP_PP_KEY_RECORDS, rec.data(), &n, KCSP_ENUM_FIRST));
}

TEST_F(Containers, KeySwitchRulesReplaceAnExpiredCurrentKeyInTheContextOnly) {
    KCSP_HANDLE ctx = acquire("kit"), user = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    // exchOld is current because it was bound last in SetUp.
    EXPECT_EQ(user, exchOld);
    selectUsableKeys(ctx);
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    EXPECT_EQ(user, exchNew);
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &user));
    EXPECT_EQ(user, sig);
    // The choice belongs to that context.
    KCSP_HANDLE other = acquire("kit");
    ASSERT_TRUE(CPGetUserKey(other, KCSP_AT_EXCHANGE, &user));
    // The switch stays in the context that made it; a new context still starts with the
    // container's current key.
    EXPECT_EQ(user, exchOld);
    // A request key cannot be made current.
    EXPECT_FALSE(CPSetKeyParam(ctx, request, KCSP_KP_MAKE_CURRENT, nullptr, 0));
}

TEST_F(Containers, KeySwitchKeepsACurrentKeyWhoseCertificateEndsSoon) {
    KCSP_HANDLE ctx = acquire("kit");
    CertSpec s;
    s.cn = "kit";
    s.serial = 13;
    s.notAfterOffset = 10L * 86400;
    // notAfter ten days ahead gives status 2. Being added last, it is also the current exchange
    // key.
    KCSP_HANDLE soon = addCertifiedKey(ctx, KCSP_ALG_EXCH_A, ca, s);
    ASSERT_NE(soon, 0u);
    auto exch = walk(ctx, KCSP_PP_EXCH_CERT_RECORDS, KCSP_CERT_RECORD_SIZE);
    ASSERT_EQ(exch.size(), 3u);
    EXPECT_EQ(u32At(&exch[2][32]), 2u);
    selectUsableKeys(ctx);
    KCSP_HANDLE user = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    EXPECT_EQ(user, soon);
}

TEST_F(Containers, KeyParametersOfUserKeys) {
    KCSP_HANDLE ctx = acquire("kit");
    uint8_t buf[4096];
    // n = 4 is exactly the size of an algorithm id.
    uint32_t n = 4;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_ALGID, buf, &n, 0));
    EXPECT_EQ(u32At(buf), KCSP_ALG_SIG_A);
    n = 0;
    // A size query with a null buffer answers the certificate's DER length.
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_CERTIFICATE, nullptr, &n, 0));
    ASSERT_EQ(n, sigCert.size());
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_CERTIFICATE, buf, &n, 0));
    EXPECT_EQ(Bytes(buf, buf + n), sigCert);
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_SERIAL, buf, &n, 0));
    // A short serial comes back as four little-endian bytes: 10 becomes {10,0,0,0}.
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{10, 0, 0, 0}));
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_SUBJECT, buf, &n, 0));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "C=KZ;O=Zelto Test;CN=kit");
    char now[32];
    time_t t = time(nullptr);
    struct tm tm {};
    gmtime_r(&t, &tm);
    // YYYYMMDDHHMMSSZ is fixed width (15 characters), so strcmp orders these strings the same way
    // as the times.
    snprintf(now, sizeof now, "%4d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_NOT_BEFORE, buf, &n, 0));
    EXPECT_EQ(strlen(reinterpret_cast<char*>(buf)), 15u);
    EXPECT_LT(strcmp(reinterpret_cast<char*>(buf), now), 0);
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_NOT_AFTER, buf, &n, 0));
    EXPECT_GT(strcmp(reinterpret_cast<char*>(buf), now), 0);
    // No CA kept yet; once kept it answers its size and bytes.
    n = sizeof buf;
    // The CA-certificate query fails until one has been set.
    EXPECT_FALSE(CPGetKeyParam(ctx, sig, KCSP_KP_CA_CERTIFICATE, buf, &n, 0));
    Bytes caDer = ca.der();
    ASSERT_TRUE(CPSetKeyParam(ctx, sig, KCSP_KP_CA_CERTIFICATE, caDer.data(), 0));
    n = 0;
    ASSERT_TRUE(CPGetKeyParam(ctx, sig, KCSP_KP_CA_CERTIFICATE, nullptr, &n, 0));
    EXPECT_EQ(n, caDer.size());
    // A request key has no certificate.
    n = sizeof buf;
    EXPECT_FALSE(CPGetKeyParam(ctx, request, KCSP_KP_CERTIFICATE, buf, &n, 0));
    EXPECT_NE(lastError(), 0u);
}

TEST_F(Containers, LongSerialsKeepTheirContentOctets) {
    KCSP_HANDLE ctx = acquire("kit");
    CertSpec s;
    // The five content octets 01..05 come back as stored, in big-endian order, unlike the
    // four-byte little-endian form of short serials.
    s.serial = 0x0102030405L;
    KCSP_HANDLE key = addCertifiedKey(ctx, KCSP_ALG_SIG_A, ca, s);
    uint8_t buf[64];
    uint32_t n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, key, KCSP_KP_SERIAL, buf, &n, 0));
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{1, 2, 3, 4, 5}));
    s.serial = 0x80000000L;  // five content octets with a leading zero: still a u32
    key = addCertifiedKey(ctx, KCSP_ALG_SIG_A, ca, s);
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, key, KCSP_KP_SERIAL, buf, &n, 0));
    // 0x80000000 is encoded as 00 80 00 00 00. Without the leading zero it fits a u32 and is
    // reported little-endian.
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0, 0, 0, 0x80}));
}

TEST_F(Containers, SerialOrRecordValueSelectsTheUserKeyWithoutChangingTheContainer) {
    KCSP_HANDLE ctx = acquire("kit"), user = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    const uint8_t serial11[4] = {11, 0, 0, 0};
    // {11,0,0,0} is serial 11, which picks exchNew as this context's exchange key.
    ASSERT_TRUE(CPSetKeyParam(ctx, user, KCSP_KP_SERIAL, serial11, 0));
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    EXPECT_EQ(user, exchNew);
    // The record value (offset 48 of the key record) selects as well.
    auto keys = walk(ctx, KCSP_PP_KEY_RECORDS, KCSP_KEY_RECORD_SIZE);
    // keys[2] is exchOld's record; the value at its offset 48 works as a serial.
    ASSERT_TRUE(CPSetKeyParam(ctx, user, KCSP_KP_SERIAL, &keys[2][48], 0));
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    EXPECT_EQ(user, exchOld);
    // Unknown serial, or one of a key of the other kind: refused.
    const uint8_t serial99[4] = {99, 0, 0, 0}, serial10[4] = {10, 0, 0, 0};
    EXPECT_FALSE(CPSetKeyParam(ctx, user, KCSP_KP_SERIAL, serial99, 0));
    // Serial 10 belongs to the signature key, so the exchange key cannot be selected with it.
    EXPECT_FALSE(CPSetKeyParam(ctx, user, KCSP_KP_SERIAL, serial10, 0));
    KCSP_HANDLE fresh = acquire("kit");
    ASSERT_TRUE(CPGetUserKey(fresh, KCSP_AT_EXCHANGE, &user));
    // A new context still sees the container's own choice, so selection changed only the context.
    EXPECT_EQ(user, exchOld);
}

TEST_F(Containers, RequestAndInstallCycle) {
    KCSP_HANDLE ctx = acquire("kit"), user = 0, fresh = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &user));
    uint8_t algBuf[4];
    uint32_t n = 4;
    ASSERT_TRUE(CPGetKeyParam(ctx, user, KCSP_KP_ALGID, algBuf, &n, 0));
    // The new request key uses the same algorithm as the current signature key.
    ASSERT_TRUE(CPGenKey(ctx, u32At(algBuf), 1, &fresh));
    Bytes req(8192);
    n = static_cast<uint32_t>(req.size());
    // The request carries the new key's public key and is signed with the current signature key.
    ASSERT_TRUE(CPExportKey(ctx, fresh, user, KCSP_BLOB_REQUEST, 0, req.data(), &n));
    const unsigned char* p = req.data();
    // d2i_X509_REQ advances p; parsing uses the n bytes actually exported.
    X509_REQ* r = d2i_X509_REQ(nullptr, &p, n);
    ASSERT_NE(r, nullptr);
    Pkey sigPub = keyFromPublicBlob(publicBlob(ctx, user));
    Pkey freshPub = keyFromPublicBlob(publicBlob(ctx, fresh));
    EXPECT_EQ(X509_REQ_verify(r, sigPub.get()), 1);  // signed by the signature key
    EXPECT_EQ(spkiDer(X509_REQ_get0_pubkey(r)), spkiDer(freshPub.get()));
    char subject[256];
    X509_NAME_oneline(X509_REQ_get_subject_name(r), subject, sizeof subject);
    EXPECT_STREQ(subject, "/C=KZ/O=Zelto Test/CN=kit");
    CertSpec s;
    s.serial = 50;
    Bytes cert = ca.issue(X509_REQ_get0_pubkey(r), s);
    X509_REQ_free(r);

    // Bound through any key handle, the certificate finds its request key.
    ASSERT_TRUE(CPSetKeyParam(ctx, user, KCSP_KP_CERTIFICATE, cert.data(), 0));
    release(ctx);
    KCSP_HANDLE again = acquire("kit");
    ASSERT_TRUE(CPGetUserKey(again, KCSP_AT_SIGNATURE, &user));
    // Binding the certificate made the request key the container's current signature key, which a
    // fresh context sees.
    EXPECT_EQ(user, fresh);
    auto keys = walk(again, KCSP_PP_KEY_RECORDS, KCSP_KEY_RECORD_SIZE);
    // The new key's record is last, and its flag is now 0.
    EXPECT_EQ(u32At(&keys.back()[16]), 0u);  // no longer a request key

    // A certificate for a key the container does not hold is refused.
    Pkey stranger = gostKeyPair();
    Bytes foreign = ca.issue(stranger.get(), s);
    EXPECT_FALSE(CPSetKeyParam(again, user, KCSP_KP_CERTIFICATE, foreign.data(), 0));
    EXPECT_NE(lastError(), 0u);
}

TEST_F(Containers, ContainerNamesDefaultAndSerialSelection) {
    // "sn=" names the key of that serial (hex of the value).
    KCSP_HANDLE ctx = acquire("kit;sn=0B"), user = 0;
    ASSERT_NE(ctx, 0u);
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_EXCHANGE, &user));
    EXPECT_EQ(user, exchNew);
    // There is no key with serial 0x7F7F, so acquiring fails.
    EXPECT_EQ(acquire("kit;sn=7F7F"), 0u);
    EXPECT_EQ(acquire("missing"), 0u);
    EXPECT_EQ(acquire("../kit"), 0u);
    EXPECT_NE(lastError(), 0u);
    // NULL and "" open the default container.
    standinHook<standin_set_default_container_fn>("standin_set_default_container")("kit");
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        KCSP_HANDLE d = acquire(name);
        ASSERT_NE(d, 0u);
        ASSERT_TRUE(CPGetUserKey(d, KCSP_AT_SIGNATURE, &user));
        EXPECT_EQ(user, sig);
    }
    KCSP_HANDLE none = verifyContext();
    EXPECT_FALSE(CPGetUserKey(none, KCSP_AT_SIGNATURE, &user));
    EXPECT_EQ(acquire("kit", KCSP_NEW_KEYSET), 0u);  // exists already
}

TEST_F(Containers, ReleaseFreesKeysAndHashesAndUserKeyHandlesStayUsable) {
    auto live = standinHook<standin_live_handles_fn>("standin_live_handles");
    size_t before = live();
    KCSP_HANDLE ctx = acquire("kit"), h = 0, session = 0, pub = 0, user = 0;
    ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    ASSERT_TRUE(CPGenKey(ctx, KCSP_ALG_SESSION, 1, &session));
    ASSERT_TRUE(CPImportKey(ctx, sigCert.data(), static_cast<uint32_t>(sigCert.size()), 0, 0, &pub));
    // The hash, the session key and the imported public key each add one handle.
    EXPECT_EQ(live(), before + 3);
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &user));
    // Destroying a user key releases only the handle; signing with KCSP_AT_SIGNATURE still works
    // below.
    EXPECT_TRUE(CPDestroyKey(ctx, user));  // releases the handle only
    uint8_t sigBuf[64];
    uint32_t n = 64;
    EXPECT_TRUE(CPSignHash(ctx, h, KCSP_AT_SIGNATURE, nullptr, 0, sigBuf, &n));
    EXPECT_TRUE(CPDestroyKey(ctx, session));
    EXPECT_FALSE(CPDestroyKey(ctx, session));
    // The session key is gone, leaving the hash and the imported key.
    EXPECT_EQ(live(), before + 2);
    release(ctx);
    EXPECT_EQ(live(), before);
    // A released context cannot be released again.
    EXPECT_FALSE(CPReleaseContext(ctx, 0));
}

TEST_F(Containers, LastErrorIsPerThreadAndSetByEveryFailure) {
    KCSP_HANDLE bogus = 0x7777;
    EXPECT_FALSE(CPReleaseContext(bogus, 0));
    uint32_t mine = lastError();
    EXPECT_NE(mine, 0u);
    uint32_t theirs = 1;
    // A new thread starts with last error 0, unaffected by this thread's failure.
    std::thread([&] { theirs = lastError(); }).join();
    EXPECT_EQ(theirs, 0u);
    uint32_t version = 0, n = 4;
    KCSP_HANDLE ctx = verifyContext();
    ASSERT_TRUE(CPGetProvParam(ctx, KCSP_PP_VERSION, reinterpret_cast<uint8_t*>(&version), &n, 0));
    // The default version is none of these three values.
    EXPECT_TRUE(version != 0x340 && version != 0x440 && version != 0x540);
    standinHook<standin_set_version_fn>("standin_set_version")(0x440);
    ASSERT_TRUE(CPGetProvParam(ctx, KCSP_PP_VERSION, reinterpret_cast<uint8_t*>(&version), &n, 0));
    EXPECT_EQ(version, 0x440u);
    // 0x400 is again outside the three values, so later checks of the default still hold.
    standinHook<standin_set_version_fn>("standin_set_version")(0x400);
}

TEST_F(Containers, FaultInjectionAndCallLog) {
    standinHook<standin_log_enable_fn>("standin_log_enable")(1);
    // With this setup, the first CPCreateHash succeeds, the second fails with the given code, and
    // the third succeeds again.
    standinHook<standin_fault_fn>("standin_fault")("CPCreateHash", 0x80090020u, 1, 1);
    KCSP_HANDLE ctx = verifyContext(), h = 0;
    EXPECT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    EXPECT_FALSE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    EXPECT_EQ(lastError(), 0x80090020u);
    EXPECT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST_B, 0, 0, &h));
    std::vector<std::string> lines = logLines();
    std::vector<std::string> hashes;
    for (const auto& l : lines)
        if (l.rfind("CPCreateHash", 0) == 0) hashes.push_back(l);
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_NE(hashes[0].find("alg=0x8023"), std::string::npos);
    EXPECT_NE(hashes[0].find("-> ok hash="), std::string::npos);
    EXPECT_NE(hashes[1].find("-> error 0x80090020"), std::string::npos);
    EXPECT_NE(hashes[2].find("alg=0x8022"), std::string::npos);
}

TEST_F(Containers, ContextsInUseOnSeveralThreads) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            KCSP_HANDLE ctx = 0;
            // Odd-numbered threads open "kit"; even ones use verify contexts without a container.
            if (!CPAcquireContext(&ctx, t % 2 ? "kit" : nullptr, t % 2 ? 0 : KCSP_VERIFY_CONTEXT, nullptr)) {
                ++failures;
                return;
            }
            for (int i = 0; i < 20; ++i) {
                KCSP_HANDLE key = 0, copy = 0;
                uint8_t data[1000], orig[1000];
                // The bytes differ per thread and per iteration, so mixed-up data would fail the
                // memcmp.
                for (int j = 0; j < 1000; ++j) orig[j] = data[j] = static_cast<uint8_t>(t * 31 + i + j);
                uint32_t n = sizeof data;
                // Encrypting with the key and decrypting with its duplicate checks that both hold
                // the same key. n is in-out: the data length, with the buffer size as limit.
                bool ok = CPGenKey(ctx, KCSP_ALG_SESSION, 1, &key) && CPDuplicateKey(ctx, key, nullptr, 0, &copy) &&
                          CPEncrypt(ctx, key, 0, 1, 0, data, &n, n) && CPDecrypt(ctx, copy, 0, 1, 0, data, &n) &&
                          memcmp(data, orig, sizeof data) == 0 && CPDestroyKey(ctx, key) && CPDestroyKey(ctx, copy);
                // The digest must be 32 bytes.
                if (!ok || digestOf(ctx, KCSP_ALG_DIGEST, Bytes(orig, orig + 1000)).size() != 32) ++failures;
            }
            CPReleaseContext(ctx, 0);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// The container tool makes what the provider then reads.
TEST_F(Containers, ToolCreatesAndEditsContainers) {
    std::string tool = std::string(ZELTO_BINARY_DIR) + "/tests/provider/kesra-cont --root '" + root() + "' ";
    ASSERT_EQ(system((tool + "create tooled").c_str()), 0);
    std::string pubPem = root() + "/pub.pem";
    FILE* p = popen((tool + "genkey tooled aa3a '" + pubPem + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned record = 0;
    // genkey prints the new key's record number on stdout.
    ASSERT_EQ(fscanf(p, "%u", &record), 1);
    ASSERT_EQ(pclose(p), 0);
    // Certificate for the public key the tool wrote.
    FILE* f = fopen(pubPem.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* pub = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(pub, nullptr);
    CertSpec s;
    s.cn = "tooled";
    s.serial = 77;
    Bytes cert = ca.issue(pub, s);
    EVP_PKEY_free(pub);
    std::string certFile = root() + "/cert.der", caFile = root() + "/ca.der";
    FILE* out = fopen(certFile.c_str(), "wb");
    fwrite(cert.data(), 1, cert.size(), out);
    fclose(out);
    Bytes caDer = ca.der();
    out = fopen(caFile.c_str(), "wb");
    fwrite(caDer.data(), 1, caDer.size(), out);
    fclose(out);
    ASSERT_EQ(system((tool + "bind tooled '" + certFile + "'").c_str()), 0);
    ASSERT_EQ(system((tool + "ca tooled '" + caFile + "'").c_str()), 0);
    // The CA certificate matches no key in the container, so bind exits nonzero.
    EXPECT_NE(system((tool + "bind tooled '" + caFile + "' 2>/dev/null").c_str()), 0);  // not a container key

    KCSP_HANDLE ctx = acquire("tooled"), user = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &user));
    // The low 32 bits of the user-key handle equal the record number the tool printed.
    EXPECT_EQ(user & 0xFFFFFFFFu, record);
    uint32_t n = 0;
    ASSERT_TRUE(CPGetKeyParam(ctx, user, KCSP_KP_CA_CERTIFICATE, nullptr, &n, 0));
    EXPECT_EQ(n, caDer.size());
    release(ctx);

    // Only the serial kept: no certificate, the serial still answers, the status is fixed.
    std::string rec = std::to_string(record);
    // serial-only keeps just the serial in place of the certificate; status then sets the record
    // status to 3.
    ASSERT_EQ(system((tool + "serial-only tooled " + rec).c_str()), 0);
    ASSERT_EQ(system((tool + "status tooled " + rec + " 3").c_str()), 0);
    ctx = acquire("tooled");
    uint8_t buf[4096];
    n = sizeof buf;
    EXPECT_FALSE(CPGetKeyParam(ctx, user, KCSP_KP_CERTIFICATE, buf, &n, 0));
    n = sizeof buf;
    ASSERT_TRUE(CPGetKeyParam(ctx, user, KCSP_KP_SERIAL, buf, &n, 0));
    // Serial 77 still answers after the certificate is dropped.
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{77, 0, 0, 0}));
    auto sigs = walk(ctx, KCSP_PP_SIG_CERT_RECORDS, KCSP_CERT_RECORD_SIZE);
    ASSERT_EQ(sigs.size(), 1u);
    // The status written by the tool is what the record walk reports.
    EXPECT_EQ(u32At(&sigs[0][32]), 3u);
}

}  // namespace
}  // namespace zelto::test
