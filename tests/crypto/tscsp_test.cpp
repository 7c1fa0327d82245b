// The provider wrapper against the stand-in provider with real GOST keys in temporary
// containers.
#include "tscsp.h"

#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "foundation/provider/kcsp_standin_fixture.h"

namespace zelto::test {
namespace {

// Seconds in one day, used for validity offsets from now: 365 * kDay is 31,536,000 seconds, one
// year ahead.
constexpr long kDay = 86400;

// A provider key record paired with the DER certificate issued for it; a record of 0 means
// addCertifiedKey failed.
struct Key {
    KCSP_HANDLE record = 0;
    Bytes cert;
};

class TscspTest : public StandinTest {
protected:
    // A certified key of alg in container ctx, valid from notBefore to notAfter (seconds
    // from now).
    Key addKey(KCSP_HANDLE ctx, uint32_t alg, const std::string& cn, long serial, long notBefore = -3600,
               long notAfter = 365 * kDay) {
        // With the default offsets the certificate started an hour ago and ends a year from now,
        // so the key is valid unless a caller shifts either bound.
        CertSpec s;
        s.cn = cn;
        s.serial = serial;
        s.notBeforeOffset = notBefore;
        s.notAfterOffset = notAfter;
        Key k;
        // A zero record is reported with EXPECT_NE rather than ASSERT, so a loop over cases keeps
        // running and the failing serial shows in the message.
        k.record = addCertifiedKey(ctx, alg, ca_, s, &k.cert);
        EXPECT_NE(k.record, 0u) << "key " << serial;
        return k;
    }

    // Filled by addUser with certificates only; the record fields stay 0 because makeUser hands
    // back no key handles.
    struct User {
        Key sig, exch;
    };
    // The tests later name keys by serialBase + 1, e.g. "alice;sn=11" for base 16 and SetExchKey
    // with serial 11 for base 10.
    User addUser(const char* name, long serialBase) {
        User u;
        makeUser(name, ca_, serialBase, &u.sig.cert, &u.exch.cert);
        return u;
    }

    size_t liveHandles() { return standinHook<standin_live_handles_fn>("standin_live_handles")(); }
    // Makes provider entry `name` fail after `skip` successful calls, for `times` calls; with
    // times = -1 the tests expect every call to fail until clearFaults runs.
    void fault(const char* name, int skip = 0, int times = 1) {
        standinHook<standin_fault_fn>("standin_fault")(name, 0, skip, times);
    }
    void clearFaults() { standinHook<standin_clear_faults_fn>("standin_clear_faults")(); }
    // Clearing before enabling means countLines and undestroyed see only the calls made after this
    // point.
    void startLog() {
        standinHook<standin_log_clear_fn>("standin_log_clear")();
        standinHook<standin_log_enable_fn>("standin_log_enable")(1);
    }
    // rfind(prefix, 0) == 0 is a starts-with test; prefixes can carry the outcome too, e.g. "...
    // -> ok".
    size_t countLines(const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : logLines())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // Handles of keys and hashes made during the log that no destroy line names.
    std::set<std::string> undestroyed() {
        // Handles added by successful create lines and removed by destroy lines; what is left at
        // the end is what was leaked during the log.
        std::set<std::string> made;
        for (const auto& l : logLines()) {
            bool creates = l.rfind("CPImportKey ", 0) == 0 || l.rfind("CPGenKey ", 0) == 0 ||
                           l.rfind("CPCreateHash ", 0) == 0;
            // Only creates that succeeded count: the handle is the text after the first '='
            // following "-> ok ", so a line ending "-> ok key=7" yields "7".
            size_t ok = l.find("-> ok ");
            if (creates && ok != std::string::npos) made.insert(l.substr(l.find('=', ok) + 1));
            if (l.rfind("CPDestroyKey ", 0) == 0 || l.rfind("CPDestroyHash ", 0) == 0) {
                // Index 9 is the letter right after the nine characters of "CPDestroy": 'K' for a
                // key, 'H' for a hash, which picks the parameter name to look for.
                size_t at = l.find(l[9] == 'K' ? "key=" : "hash=");
                std::string h = l.substr(l.find('=', at) + 1);
                // The handle ends at the next space so trailing fields don't stop the match;
                // erasing a handle not made during the log does nothing.
                made.erase(h.substr(0, h.find(' ')));
            }
        }
        return made;
    }

    // which = 0 gives the exchange certificate and 1 the signature certificate, as the tests
    // compare them; n goes in as the buffer size and comes back as the length, and any nonzero
    // code yields empty Bytes.
    static Bytes certOf(TSCSP& csp, int which) {
        Bytes b(8192);
        unsigned int n = static_cast<unsigned int>(b.size());
        if (csp.GetCert(which, b.data(), &n) != 0) return {};
        b.resize(n);
        return b;
    }

    // Issuer of every certificate made in this fixture, shared by addKey and addUser.
    GostCa ca_;
};

// ---- initialisation ------------------------------------------------------------------------

TEST_F(TscspTest, InitWithoutContainerMakesSessionKeyAndHashOnly) {
    TSCSP csp;
    startLog();
    // No container: only a context is acquired; the last two arguments set to 1 make the session
    // key and the data hash usable below.
    ASSERT_EQ(csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
    // The log must show exactly one acquire with a null container, and no user key or provider
    // parameter is ever requested.
    EXPECT_EQ(countLines("CPAcquireContext container=(null) flags=0xf0000000 -> ok"), 1u);
    EXPECT_EQ(countLines("CPGetUserKey"), 0u);
    EXPECT_EQ(countLines("CPGetProvParam"), 0u);

    unsigned char buf[32] = {1, 2, 3};
    EXPECT_EQ(csp.Encrypt(buf, sizeof buf, true), 0);
    EXPECT_EQ(csp.HashData(0, buf, sizeof buf), 0);
    unsigned char value[TSCSP_HASH_BUFFER];
    long n = 0;
    EXPECT_EQ(csp.GetHash(0, value, &n), 0);
    // The hash value read back is 32 bytes long.
    EXPECT_EQ(n, 32);
    unsigned int len = 64;
    // With no user keys loaded, reading a serial of either kind returns 158.
    EXPECT_EQ(csp.GetSN(0, value, &len), 158);
    EXPECT_EQ(csp.GetSN(1, value, &len), 158);
}

TEST_F(TscspTest, ContainerNamesDecideAboutKeySelection) {
    User alice = addUser("alice", 16);
    // Makes the empty container name below open alice's container.
    standinHook<standin_set_default_container_fn>("standin_set_default_container")("alice");
    char snName[64];
    // 17 in hex gives "alice;sn=11", naming one of alice's keys by serial.
    snprintf(snName, sizeof snName, "alice;sn=%X", 17);
    struct Case {
        const char* name;
        bool selects;
        bool userKeys;
    } cases[] = {{"alice", true, true}, {"", true, false}, {snName, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSCSP csp;
        startLog();
        ASSERT_EQ(csp.InitCSP(c.name, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        EXPECT_EQ(countLines("CPGetProvParam ") > 0, c.selects);
        if (c.userKeys) {
            EXPECT_EQ(certOf(csp, 0), alice.exch.cert);
            EXPECT_EQ(certOf(csp, 1), alice.sig.cert);
        } else {
            unsigned int len = 0;
            // A null buffer with length 0 would otherwise only ask for the size; 158 shows no user
            // key was fetched.
            EXPECT_EQ(csp.GetCert(0, nullptr, &len), 158);
        }
    }
}

TEST_F(TscspTest, InitExportsPublicBlobsAndNeedsTheKeys) {
    KCSP_HANDLE ctx = acquire("bob", KCSP_NEW_KEYSET);
    Key sig = addKey(ctx, KCSP_ALG_SIG_A, "bob", 5);
    Key exch = addKey(ctx, KCSP_ALG_EXCH_A, "bob", 6);
    std::vector<unsigned char> e(TSCSP_BLOB_BUFFER), s(TSCSP_BLOB_BUFFER);
    long en = 0, sn = 0;
    {
        TSCSP csp;
        ASSERT_EQ(csp.InitCSP("bob", "ignored", e.data(), &en, s.data(), &sn, 0, 0), 0);
        EXPECT_EQ(Bytes(e.begin(), e.begin() + en), publicBlob(ctx, exch.record));
        EXPECT_EQ(Bytes(s.begin(), s.begin() + sn), publicBlob(ctx, sig.record));
    }
    {
        // No container name: the default container is opened, but no user key is fetched.
        TSCSP csp;
        standinHook<standin_set_default_container_fn>("standin_set_default_container")("bob");
        // The default container opens, yet asking for the exchange blob without a user key returns
        // 158.
        EXPECT_EQ(csp.InitCSPOLD(nullptr, e.data(), &en, nullptr, nullptr, 0, 0), 158);
    }
    KCSP_HANDLE only = acquire("sigonly", KCSP_NEW_KEYSET);
    addKey(only, KCSP_ALG_SIG_A, "sigonly", 7);
    TSCSP csp;
    // A container holding only a signature key cannot give the exchange blob, so init fails with
    // 158 as a whole.
    EXPECT_EQ(csp.InitCSP("sigonly", nullptr, e.data(), &en, nullptr, nullptr, 0, 0), 158);
}

// ---- session keys, signatures, encryption ---------------------------------------------------

TEST_F(TscspTest, SessionKeyReachesEachRecipientAndNobodyElse) {
    User author = addUser("author", 10);
    User bob = addUser("bob", 20);
    User carol = addUser("carol", 30);
    // Eve has keys of her own but is never a recipient, so she must fail to read.
    addUser("eve", 40);

    TSCSP writer;
    ASSERT_EQ(writer.InitCSP("author", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    std::vector<unsigned char> plain(5000);
    // i * 7 is cut to one byte, e.g. i = 40 gives 280 & 0xFF = 24, so the plaintext isn't uniform
    // and a wrong key shows.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> data = plain;
    ASSERT_EQ(writer.Encrypt(data.data(), 4096, false), 0);
    // 4096 plus the final 904 bytes cover all 5000; only the last piece ends the cipher run.
    ASSERT_EQ(writer.Encrypt(data.data() + 4096, 904, true), 0);
    EXPECT_NE(data, plain);

    std::vector<unsigned char> blob0(TSCSP_BLOB_BUFFER), blob1(TSCSP_BLOB_BUFFER);
    unsigned char* certs[] = {bob.exch.cert.data(), carol.exch.cert.data()};
    long certLens[] = {static_cast<long>(bob.exch.cert.size()), static_cast<long>(carol.exch.cert.size())};
    unsigned char* out[] = {blob0.data(), blob1.data()};
    long outLens[] = {0, 0};
    // One wrapped session key per recipient certificate lands in out[i] with its length in
    // outLens[i]; a count of 0 is refused with 152.
    ASSERT_EQ(writer.ExportSesKeys(certs, certLens, 2, out, outLens), 0);
    EXPECT_EQ(writer.ExportSesKeys(certs, certLens, 0, out, outLens), 152);

    // Imports the blob as `who`, naming the author's exchange certificate as sender; on success it
    // decrypts in pieces of 1000 and 4000, on failure it expects 160 and then 155 from Decrypt,
    // which has no session key to use.
    auto reads = [&](const char* who, const unsigned char* blob, long len) {
        TSCSP reader;
        EXPECT_EQ(reader.InitCSP(who, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        int rc = reader.ImportSesKey(blob, static_cast<int>(len), author.exch.cert.data(),
                                     static_cast<int>(author.exch.cert.size()));
        std::vector<unsigned char> copy = data;
        if (rc == 0) {
            // Other piece sizes than the writer's: the cipher runs on across calls.
            EXPECT_EQ(reader.Decrypt(copy.data(), 1000, false), 0);
            EXPECT_EQ(reader.Decrypt(copy.data() + 1000, 4000, true), 0);
        } else {
            EXPECT_EQ(rc, 160);
            EXPECT_EQ(reader.Decrypt(copy.data(), 1000, true), 155);
        }
        return copy == plain;
    };
    EXPECT_TRUE(reads("bob", blob0.data(), outLens[0]));
    EXPECT_TRUE(reads("carol", blob1.data(), outLens[1]));
    EXPECT_FALSE(reads("eve", blob0.data(), outLens[0]));
    // Carol's own key cannot unwrap the blob made for bob.
    EXPECT_FALSE(reads("carol", blob0.data(), outLens[0]));

    // A certificate that cannot be imported stops the export; what was written stays.
    std::vector<unsigned char> fresh(TSCSP_BLOB_BUFFER);
    // Five bytes that are not a certificate, placed second so the first blob is already written
    // when the export stops.
    unsigned char junk[] = {0x30, 0x03, 1, 2, 3};
    unsigned char* mixed[] = {bob.exch.cert.data(), junk};
    long mixedLens[] = {certLens[0], sizeof junk};
    unsigned char* out2[] = {fresh.data(), blob1.data()};
    long outLens2[] = {0, 0};
    // The export returns 160 at the bad certificate, yet the blob for bob in fresh and its length
    // stay usable.
    EXPECT_EQ(writer.ExportSesKeys(mixed, mixedLens, 2, out2, outLens2), 160);
    EXPECT_TRUE(reads("bob", fresh.data(), outLens2[0]));
}

TEST_F(TscspTest, SignatureChecksAndAChangedByteFails) {
    User author = addUser("author", 10);
    TSCSP signer;
    ASSERT_EQ(signer.InitCSP("author", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    unsigned char data[300];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i);
    unsigned char sig[TSCSP_SIGNATURE_BUFFER];
    long sigLen = 0;
    // SignData hashes and signs in one call; sigLen receives the signature length.
    ASSERT_EQ(signer.SignData(data, sizeof data, sig, &sigLen), 0);
    ASSERT_GT(sigLen, 0);

    // checker never runs InitCSP; CheckData must acquire a verify-only context by itself.
    TSCSP checker;  // no context of its own: the verify-only context is acquired once
    startLog();
    const Bytes& cert = author.sig.cert;
    auto check = [&](const unsigned char* d, const unsigned char* s) {
        return checker.CheckData(d, sizeof data, s, sigLen, cert.data(), static_cast<long>(cert.size()));
    };
    EXPECT_EQ(check(data, sig), 0);
    unsigned char changed[sizeof data];
    memcpy(changed, data, sizeof data);
    // Flipping one bit of byte 123 must make the check fail with 167.
    changed[123] ^= 1;
    EXPECT_EQ(check(changed, sig), 167);
    unsigned char badSig[TSCSP_SIGNATURE_BUFFER];
    memcpy(badSig, sig, static_cast<size_t>(sigLen));
    // Flipping the top bit of signature byte 5 fails the same way.
    badSig[5] ^= 0x80;
    EXPECT_EQ(check(data, badSig), 167);
    // Three checks but one acquire: the verify-only context is kept between calls.
    EXPECT_EQ(countLines("CPAcquireContext "), 1u);
    // Every key and hash the checks made was destroyed again.
    EXPECT_TRUE(undestroyed().empty());

    // The same through the data hash: hashed in two pieces, signed, checked.
    TSCSP hasher;
    // The last argument set to 1 creates the data hash that HashData(0, ...) feeds.
    ASSERT_EQ(hasher.InitCSP("author", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), 0);
    ASSERT_EQ(hasher.HashData(0, data, 100), 0);
    // Hashing 100 then 200 bytes gives the same digest as all 300 at once, so CheckData over the
    // whole buffer accepts the SignHash signature.
    ASSERT_EQ(hasher.HashData(0, data + 100, 200), 0);
    unsigned char sig2[TSCSP_SIGNATURE_BUFFER];
    long sig2Len = 0;
    ASSERT_EQ(hasher.SignHash(sig2, &sig2Len), 0);
    EXPECT_EQ(check(data, sig2), 0);
    // Index 1 is the verify-only hash, available now that checker holds that context; hashing the
    // changed data makes CheckHash fail with 167.
    ASSERT_EQ(checker.CreateHash(1), 0);
    ASSERT_EQ(checker.HashData(1, changed, sizeof changed), 0);
    EXPECT_EQ(checker.CheckHash(sig2, sig2Len, cert.data(), static_cast<long>(cert.size())), 167);
}

TEST_F(TscspTest, EncryptionArgumentsAndTheFinalFlag) {
    TSCSP none;
    unsigned char buf[64] = {0};
    // Without InitCSP there is no context at all: 153.
    EXPECT_EQ(none.Encrypt(buf, 8, true), 153);
    TSCSP noKey;
    ASSERT_EQ(noKey.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    // Zero length or a null buffer give 152 before the missing key gives 155, so argument checks
    // come first.
    EXPECT_EQ(noKey.Encrypt(buf, 0, true), 152);
    EXPECT_EQ(noKey.Encrypt(nullptr, 8, true), 152);
    // Init with 0 for the session key leaves both directions without a key: 155.
    EXPECT_EQ(noKey.Encrypt(buf, 8, true), 155);
    EXPECT_EQ(noKey.Decrypt(buf, 8, true), 155);

    TSCSP csp;
    ASSERT_EQ(csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    // After a final piece the cipher starts again from the key: equal messages encrypt
    // equally; without final it runs on.
    unsigned char a[64] = {0}, b[64] = {0}, c[64] = {0};
    // a ends with final, so b starts from the key again and encrypts equally; b is not final, so c
    // continues the run and differs.
    ASSERT_EQ(csp.Encrypt(a, sizeof a, true), 0);
    ASSERT_EQ(csp.Encrypt(b, sizeof b, false), 0);
    ASSERT_EQ(csp.Encrypt(c, sizeof c, true), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_NE(memcmp(a, c, sizeof a), 0);
}

// ---- key selection --------------------------------------------------------------------------

// The container's current key has the newest record; certificates are matched to keys by
// algorithm, so the older and the newer key differ in algorithm.
TEST_F(TscspTest, KeySelectionReplacesKeysWithoutUsableCertificate) {
    // Each case makes one container where the older "other" key and the newer "current" key share
    // a kind but differ in algorithm.
    struct Case {
        const char* what;
        uint32_t newerAlg, currentAlg;
        long otherNotAfter, currentNotAfter;
        bool bySerial;      // the container name names the current key itself
        bool expectOther;   // the other key becomes current
    } cases[] = {
        {"expired exchange key", KCSP_ALG_EXCH_B, KCSP_ALG_EXCH_A, 365 * kDay, -kDay, false, true},
        {"exchange key ending soon", KCSP_ALG_EXCH_B, KCSP_ALG_EXCH_A, 365 * kDay, 10 * kDay, false, false},
        {"no usable replacement", KCSP_ALG_EXCH_B, KCSP_ALG_EXCH_A, -kDay, -kDay, false, false},
        {"named by serial", KCSP_ALG_EXCH_B, KCSP_ALG_EXCH_A, 365 * kDay, -kDay, true, false},
        {"expired signature key", KCSP_ALG_SIG_B, KCSP_ALG_SIG_A, 365 * kDay, -2 * kDay, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh container per case, "sel1" to "sel5", so no keys carry over.
        std::string name = "sel" + std::to_string(++n);
        KCSP_HANDLE ctx = acquire(name.c_str(), KCSP_NEW_KEYSET);
        bool exchange = c.currentAlg == KCSP_ALG_EXCH_A;
        // The kind not under test gets one valid key.
        addKey(ctx, exchange ? KCSP_ALG_SIG_A : KCSP_ALG_EXCH_A, name, 100 * n);
        Key other = addKey(ctx, c.newerAlg, name, 100 * n + 1, -7 * kDay, c.otherNotAfter);
        // Added last, so this record is the container's current key.
        Key current = addKey(ctx, c.currentAlg, name, 100 * n + 2, -7 * kDay, c.currentNotAfter);
        // Released so the TSCSP below opens the container on its own.
        release(ctx);
        std::string open = name;
        if (c.bySerial) {
            char hex[32];
            // The current key's serial in hex, e.g. case 4 gives 402 = 0x192, so the name is
            // "sel4;sn=192".
            snprintf(hex, sizeof hex, "%X", 100 * n + 2);
            open = name + ";sn=" + hex;
        }
        TSCSP csp;
        ASSERT_EQ(csp.InitCSP(open.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        // Exchange cases read certificate 0, signature cases certificate 1.
        EXPECT_EQ(certOf(csp, exchange ? 0 : 1), c.expectOther ? other.cert : current.cert);
    }
}

TEST_F(TscspTest, ZeltoKeysBindTheLatestValidKeysOfTheSubject) {
    KCSP_HANDLE ctx = acquire("zk", KCSP_NEW_KEYSET);
    // Starts of 7 days ago, 2 days ago, a key that ended an hour ago, one starting tomorrow,
    // another subject and two exchange keys.
    Key older = addKey(ctx, KCSP_ALG_SIG_A, "zk", 1, -7 * kDay);
    Key later = addKey(ctx, KCSP_ALG_SIG_A, "zk", 2, -2 * kDay);
    Key expired = addKey(ctx, KCSP_ALG_SIG_A, "zk", 3, -kDay, -3600);
    Key future = addKey(ctx, KCSP_ALG_SIG_A, "zk", 4, kDay);
    Key otherSubject = addKey(ctx, KCSP_ALG_SIG_A, "someone", 5, -3600);
    Key exch = addKey(ctx, KCSP_ALG_EXCH_A, "zk", 6, -kDay);
    Key exchLast = addKey(ctx, KCSP_ALG_EXCH_A, "zk", 7, -kDay);
    // A later record with the same start wins: make the two exchange starts equal.
    for (int tries = 0; tries < 5; ++tries) {
        const unsigned char* p1 = exch.cert.data();
        const unsigned char* p2 = exchLast.cert.data();
        X509* a = d2i_X509(nullptr, &p1, static_cast<long>(exch.cert.size()));
        X509* b = d2i_X509(nullptr, &p2, static_cast<long>(exchLast.cert.size()));
        int cmp = ASN1_TIME_compare(X509_get0_notBefore(a), X509_get0_notBefore(b));
        X509_free(a);
        X509_free(b);
        if (cmp == 0) break;
        exchLast = addKey(ctx, KCSP_ALG_EXCH_A, "zk", 8 + tries, -kDay);
    }
    (void)older, (void)expired, (void)future, (void)otherSubject;
    release(ctx);

    KCSP_HANDLE h = acquire("zk");
    TSCSP csp;
    // Binds the subject's signature and exchange keys as the user keys of context h.
    ASSERT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=zk"), 0);
    auto userCert = [&](uint32_t spec) {
        KCSP_HANDLE k = 0;
        Bytes b(8192);
        uint32_t n = static_cast<uint32_t>(b.size());
        // Reads the bound certificate straight from the provider, without TSCSP, to see what
        // set_zelto_keys left behind.
        if (!CPGetUserKey(h, spec, &k) || !CPGetKeyParam(h, k, KCSP_KP_CERTIFICATE, b.data(), &n, 0)) return Bytes();
        b.resize(n);
        return b;
    };
    // Among valid signature keys of "zk" the newest start wins: later, not older; the expired and
    // future ones are excluded.
    EXPECT_EQ(userCert(KCSP_AT_SIGNATURE), later.cert);
    EXPECT_EQ(userCert(KCSP_AT_EXCHANGE), exchLast.cert);

    // A subject with a signature key but no exchange key cannot be served.
    EXPECT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=someone"), 88);
    EXPECT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=nobody"), 88);
}

TEST_F(TscspTest, SetExchKeySwitchesOnlyWhenTheSerialDiffers) {
    KCSP_HANDLE ctx = acquire("two", KCSP_NEW_KEYSET);
    addKey(ctx, KCSP_ALG_SIG_A, "two", 0x41);
    Key first = addKey(ctx, KCSP_ALG_EXCH_A, "two", 0x42);
    Key second = addKey(ctx, KCSP_ALG_EXCH_A, "two", 0x43);
    TSCSP csp;
    ASSERT_EQ(csp.InitCSP("two", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    // The newest exchange record, serial 0x43, is current after init.
    ASSERT_EQ(certOf(csp, 0), second.cert);
    unsigned char sn[64];
    unsigned int len = sizeof sn;
    ASSERT_EQ(csp.GetSN(0, sn, &len), 0);
    startLog();
    // The serial that is already current changes nothing, so no CPSetKeyParam is logged.
    EXPECT_EQ(csp.SetExchKey(sn, static_cast<int>(len)), 0);
    EXPECT_EQ(countLines("CPSetKeyParam"), 0u);

    unsigned char firstSerial[4] = {0x42, 0, 0, 0};  // small serials travel as u32 LE
    EXPECT_EQ(csp.SetExchKey(firstSerial, 4), 0);
    EXPECT_EQ(certOf(csp, 0), first.cert);
    // No key has serial 0x7F7F: 169, and the current exchange key stays first.
    unsigned char unknown[4] = {0x7F, 0x7F, 0, 0};
    EXPECT_EQ(csp.SetExchKey(unknown, 4), 169);
    EXPECT_EQ(certOf(csp, 0), first.cert);
}

// ---- certificates kept with the keys, requests ----------------------------------------------

TEST_F(TscspTest, CertificatesKeptWithKeysAndRequests) {
    User alice = addUser("alice", 50);
    TSCSP csp;
    ASSERT_EQ(csp.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    unsigned int len = 0;
    // A null buffer only reports the length the certificate needs.
    ASSERT_EQ(csp.GetCert(1, nullptr, &len), 0);
    EXPECT_EQ(len, alice.sig.cert.size());
    EXPECT_EQ(certOf(csp, 1), alice.sig.cert);
    // No CA is kept with the keys yet, so GetCertCA fails with 168.
    EXPECT_EQ(csp.GetCertCA(nullptr, &len), 168);  // no CA kept yet

    // A certificate whose DER claims more bytes than given never reaches the provider.
    Bytes cut(alice.exch.cert.begin(), alice.exch.cert.end() - 10);
    startLog();
    EXPECT_EQ(csp.SetCert(0, cut.data(), static_cast<unsigned int>(cut.size())), 152);
    EXPECT_EQ(countLines("CPSetKeyParam"), 0u);
    // A new certificate for the same exchange key replaces the kept one.
    Pkey pub = keyFromPublicBlob([&] {
        std::vector<unsigned char> b(TSCSP_BLOB_BUFFER);
        long n = 0;
        TSCSP again;
        EXPECT_EQ(again.InitCSP("alice", nullptr, b.data(), &n, nullptr, nullptr, 0, 0), 0);
        return Bytes(b.begin(), b.begin() + n);
    }());
    ASSERT_TRUE(pub);
    CertSpec spec;
    spec.cn = "alice";
    spec.serial = 77;
    // Serial 77 makes the renewed certificate differ from the kept one while naming the same key.
    Bytes renewed = ca_.issue(pub.get(), spec);
    EXPECT_EQ(csp.SetCert(0, renewed.data(), static_cast<unsigned int>(renewed.size())), 0);
    EXPECT_EQ(certOf(csp, 0), renewed);

    std::vector<unsigned char> req(8192);
    len = static_cast<unsigned int>(req.size());
    // Kind 0 asks for an exchange key request.
    ASSERT_EQ(csp.GetCrtRequest(0, req.data(), &len), 0);
    const unsigned char* p = req.data();
    X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, len);
    ASSERT_NE(parsed, nullptr);
    // The request carries a new key, not the exchange key already certified.
    EVP_PKEY* reqKey = X509_REQ_get0_pubkey(parsed);
    ASSERT_NE(reqKey, nullptr);
    // EVP_PKEY_eq returns 1 only for equal keys, so anything else shows a new key.
    EXPECT_NE(EVP_PKEY_eq(reqKey, pub.get()), 1);
    X509_REQ_free(parsed);
    // Kind 2 is neither exchange nor signature: 152.
    EXPECT_EQ(csp.GetCrtRequest(2, req.data(), &len), 152);
}

// ---- failures, handles, last error ----------------------------------------------------------

TEST_F(TscspTest, ProviderFailuresGiveTheMethodCodeAndDestroyTemporaries) {
    User author = addUser("author", 10);
    User bob = addUser("bob", 20);
    // A second exchange key, the current one: SetExchKey can switch back to serial 11.
    Key authorExch = addKey(acquire("author"), KCSP_ALG_EXCH_A, "author", 12);
    TSCSP other;
    // other produces the wrapped session key and the signature the failing operations reuse.
    ASSERT_EQ(other.InitCSP("author", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    std::vector<unsigned char> wrapped(TSCSP_BLOB_BUFFER);
    {
        unsigned char* certs[] = {bob.exch.cert.data()};
        long certLens[] = {static_cast<long>(bob.exch.cert.size())};
        unsigned char* out[] = {wrapped.data()};
        long outLens[] = {0};
        ASSERT_EQ(other.ExportSesKeys(certs, certLens, 1, out, outLens), 0);
        // Trimmed to the real length so ImportSesKey gets exactly the blob.
        wrapped.resize(static_cast<size_t>(outLens[0]));
    }
    Bytes& sigCert = author.sig.cert;
    unsigned char data[100] = {9};
    unsigned char sig[TSCSP_SIGNATURE_BUFFER];
    long sigLen = 0;
    ASSERT_EQ(other.SignData(data, sizeof data, sig, &sigLen), 0);

    using Op = std::function<int(TSCSP&)>;
    Op signData = [&](TSCSP& c) {
        long n;
        unsigned char s[TSCSP_SIGNATURE_BUFFER];
        return c.SignData(data, sizeof data, s, &n);
    };
    Op checkData = [&](TSCSP& c) {
        return c.CheckData(data, sizeof data, sig, sigLen, sigCert.data(), static_cast<long>(sigCert.size()));
    };
    Op exportKeys = [&](TSCSP& c) {
        std::vector<unsigned char> b(TSCSP_BLOB_BUFFER);
        unsigned char* certs[] = {bob.exch.cert.data()};
        long certLens[] = {static_cast<long>(bob.exch.cert.size())};
        unsigned char* out[] = {b.data()};
        long outLens[] = {0};
        return c.ExportSesKeys(certs, certLens, 1, out, outLens);
    };
    Op importKey = [&](TSCSP& c) {
        return c.ImportSesKey(wrapped.data(), static_cast<int>(wrapped.size()), authorExch.cert.data(),
                              static_cast<int>(authorExch.cert.size()));
    };
    Op getHash = [&](TSCSP& c) {
        unsigned char v[TSCSP_HASH_BUFFER];
        long n = 0;
        return c.GetHash(0, v, &n);
    };
    Op getCert = [&](TSCSP& c) {
        unsigned int n = 0;
        return c.GetCert(1, nullptr, &n);
    };
    Op getSN = [&](TSCSP& c) {
        unsigned char v[64];
        unsigned int n = sizeof v;
        return c.GetSN(0, v, &n);
    };
    Op setCert = [&](TSCSP& c) {
        return c.SetCert(1, sigCert.data(), static_cast<unsigned int>(sigCert.size()));
    };
    Op request = [&](TSCSP& c) {
        unsigned char v[4096];
        unsigned int n = sizeof v;
        return c.GetCrtRequest(1, v, &n);
    };
    Op encrypt = [&](TSCSP& c) {
        unsigned char v[16] = {0};
        return c.Encrypt(v, sizeof v, true);
    };
    Op decrypt = [&](TSCSP& c) {
        unsigned char v[16] = {0};
        return c.Decrypt(v, sizeof v, true);
    };
    Op setHash = [&](TSCSP& c) {
        unsigned char v[32] = {0};
        return c.SetHash(0, v, sizeof v);
    };
    Op setExch = [&](TSCSP& c) {
        unsigned char sn[4] = {11, 0, 0, 0};
        return c.SetExchKey(sn, 4);
    };

    struct Case {
        const char* what;
        const char* entry;
        int skip;
        Op op;
        int code;
        // liveDelta -1 means the failing call first dropped a handle the object already held, its
        // session key or data hash, before creating a replacement.
        long liveDelta;  // change of the provider's live handles (the object's own ones)
    } cases[] = {
        {"SignData create", "CPCreateHash", 0, signData, 161, 0},
        {"SignData hash", "CPHashData", 0, signData, 162, 0},
        {"SignData sign", "CPSignHash", 0, signData, 164, 0},
        {"CheckData create", "CPCreateHash", 0, checkData, 161, 0},
        {"CheckData hash", "CPHashData", 0, checkData, 162, 0},
        {"CheckData import", "CPImportKey", 0, checkData, 160, 0},
        {"CheckData verify", "CPVerifySignature", 0, checkData, 167, 0},
        {"ExportSesKeys import", "CPImportKey", 0, exportKeys, 160, 0},
        {"ExportSesKeys export", "CPExportKey", 0, exportKeys, 159, 0},
        {"ImportSesKey author", "CPImportKey", 0, importKey, 160, 0},
        {"ImportSesKey unwrap", "CPImportKey", 1, importKey, 160, -1},
        {"CreateHash", "CPCreateHash", 0, [](TSCSP& c) { return c.CreateHash(0); }, 161, -1},
        {"HashData", "CPHashData", 0, [&](TSCSP& c) { return c.HashData(0, data, 10); }, 162, 0},
        {"GetHash", "CPGetHashParam", 0, getHash, 163, 0},
        {"SetHash", "CPSetHashParam", 0, setHash, 170, 0},
        {"Encrypt", "CPEncrypt", 0, encrypt, 165, 0},
        {"Decrypt", "CPDecrypt", 0, decrypt, 166, 0},
        {"GetSN", "CPGetKeyParam", 0, getSN, 168, 0},
        {"GetCert", "CPGetKeyParam", 0, getCert, 168, 0},
        {"SetCert", "CPSetKeyParam", 0, setCert, 169, 0},
        {"GetCrtRequest user key", "CPGetUserKey", 0, request, 158, 0},
        {"GetCrtRequest algorithm", "CPGetKeyParam", 0, request, 168, 0},
        {"GetCrtRequest generate", "CPGenKey", 0, request, 157, 0},
        {"GetCrtRequest export", "CPExportKey", 0, request, 159, 0},
        {"SetExchKey read", "CPGetKeyParam", 0, setExch, 168, 0},
        {"SetExchKey bind", "CPSetKeyParam", 0, setExch, 169, 0},
        {"SetExchKey user key", "CPGetUserKey", 0, setExch, 158, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh object with session key and data hash, so handle counts start
        // equal.
        TSCSP csp;
        ASSERT_EQ(csp.InitCSP("author", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
        size_t before = liveHandles();
        startLog();
        fault(c.entry, c.skip);
        EXPECT_EQ(c.op(csp), c.code);
        clearFaults();
        EXPECT_EQ(static_cast<long>(liveHandles()) - static_cast<long>(before), c.liveDelta);
        // gtest evaluates the streamed message only when the check fails, so begin() is never read
        // on an empty set.
        EXPECT_TRUE(undestroyed().empty()) << *undestroyed().begin();
        // Every failing method leaves a nonzero provider error behind.
        EXPECT_NE(csp.CSPLastError(), 0u);
    }

    // The initialisation's own steps.
    struct InitCase {
        const char* entry;
        int code;
    } inits[] = {{"CPAcquireContext", 156}, {"CPGenKey", 157}, {"CPCreateHash", 161}, {"CPGetUserKey", 158},
                 {"CPExportKey", 159}};
    const size_t baseline = liveHandles();
    for (const InitCase& c : inits) {
        SCOPED_TRACE(c.entry);
        std::vector<unsigned char> blob(TSCSP_BLOB_BUFFER);
        long n = 0;
        // times = -1: every call of the entry fails during the whole init.
        fault(c.entry, 0, -1);
        {
            TSCSP csp;
            // A blob buffer is passed so init gets as far as CPExportKey.
            EXPECT_EQ(csp.InitCSP("author", nullptr, blob.data(), &n, nullptr, nullptr, 1, 1), c.code);
            clearFaults();
        }
        // After the object is gone, no handle from the failed init is left.
        EXPECT_EQ(liveHandles(), baseline);
    }

    // set_zelto_keys.
    KCSP_HANDLE h = acquire("author");
    TSCSP csp;
    fault("CPGetUserKey");
    // A single CPGetUserKey failure gives 158.
    EXPECT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=author"), 158);
    fault("CPGetProvParam", 0, -1);
    // With CPGetProvParam failing the keys cannot be listed, giving 88 as for a subject without
    // keys.
    EXPECT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=author"), 88);
    clearFaults();
    EXPECT_EQ(csp.set_zelto_keys(h, "C=KZ;O=Zelto Test;CN=author"), 0);
}

TEST_F(TscspTest, GetHashAnswersFailureAfterTheValueWasRead) {
    TSCSP csp;
    ASSERT_EQ(csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1), 0);
    unsigned char v[TSCSP_HASH_BUFFER];
    long n = 0;
    // Reading the value ends the provider's hash.
    ASSERT_EQ(csp.GetHash(0, v, &n), 0);
    // Reading the value ends the provider's hash; more data is refused with its own code.
    EXPECT_EQ(csp.HashData(0, v, 4), 162);
    // Index 1 needs the verify-only context, which only CreateHash(1) acquires here.
    EXPECT_EQ(csp.HashData(1, v, 4), 153);   // no verify-only context yet
    EXPECT_EQ(csp.CreateHash(1), 0);
    EXPECT_EQ(csp.HashData(1, v, 4), 0);
}

TEST_F(TscspTest, SecondInitDestroysTheFirstContextsHandles) {
    addUser("alice", 60);
    TSCSP csp;
    ASSERT_EQ(csp.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
    EXPECT_EQ(liveHandles(), 2u);  // session key and data hash
    startLog();
    ASSERT_EQ(csp.InitCSP("alice", nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
    EXPECT_EQ(liveHandles(), 2u);
    std::vector<std::string> lines = logLines();
    ASSERT_FALSE(lines.empty());
    size_t destroyedKeys = 0, destroyedHashes = 0, released = 0;
    for (const auto& l : lines) {
        // Stopping at the first acquire checks the old handles are gone before the new context
        // opens.
        if (l.rfind("CPAcquireContext", 0) == 0) break;  // all of it happens before the new context
        destroyedKeys += l.rfind("CPDestroyKey", 0) == 0 && l.find("-> ok") != std::string::npos;
        destroyedHashes += l.rfind("CPDestroyHash", 0) == 0 && l.find("-> ok") != std::string::npos;
        released += l.rfind("CPReleaseContext", 0) == 0 && l.find("-> ok") != std::string::npos;
    }
    // Three keys and one hash destroyed and the old context released exactly once.
    EXPECT_EQ(destroyedKeys, 3u);  // session key, exchange key, signature key
    EXPECT_EQ(destroyedHashes, 1u);
    EXPECT_EQ(released, 1u);
    unsigned char buf[16] = {0};
    // The second init leaves a working session key.
    EXPECT_EQ(csp.Encrypt(buf, sizeof buf, true), 0);
}

TEST_F(TscspTest, LastErrorFunctions) {
    TSCSP csp;
    ASSERT_EQ(csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0), 0);
    fault("CPEncrypt");
    unsigned char buf[8] = {0};
    EXPECT_EQ(csp.Encrypt(buf, sizeof buf, true), 165);
    const unsigned int injected = 0x8009FA17;
    EXPECT_EQ(csp.CSPLastError(), injected);
    EXPECT_EQ(static_cast<unsigned int>(GetCPLastError()), injected);
    EXPECT_EQ(static_cast<unsigned int>(GetLastErrCSP(0)), injected);
    // The argument makes no difference to the value returned.
    EXPECT_EQ(static_cast<unsigned int>(GetLastErrorCSP(0x12345)), injected);
    fault("CPGetProvParam", 0, -1);
    // With CPGetProvParam failing, CSPLastError gives 0 and the free functions give -1, so each
    // reads the error through that call.
    EXPECT_EQ(csp.CSPLastError(), 0u);
    EXPECT_EQ(GetCPLastError(), -1);
    EXPECT_EQ(GetLastErrCSP(0), -1);
}

}  // namespace
}  // namespace zelto::test
