// The stand-in provider's GOST work, checked against the openssl command with the gost
// engine: digests, signatures both ways, certificates made by openssl, session-key
// wrapping between containers, stream encryption and running MACs.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "foundation/provider/kcsp_standin_fixture.h"
#include "support/pki/hex.h"

namespace zelto::test {
namespace {

// Seeds a fresh mt19937 on each call, so a given seed always gives the same bytes and a failing
// run can be repeated; each byte keeps only the low 8 bits of a 32-bit draw.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before any openssl command reads it.
void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened gives an empty vector, which the size assertions after each read
// then catch.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command and answers its standard output (and its exit status).
std::string shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    // Standard error is merged into the output, so openssl's diagnostics show up in failure
    // messages and in the text searched for results.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    // If the pipe cannot be opened, the caller gets empty output and status keeps its old value.
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // pclose gives the raw wait status, so callers compare it with 0 to mean a normal exit with
    // code 0.
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

class StandinCrypto : public StandinTest {};

TEST_F(StandinCrypto, DigestsEqualOpensslWithTheGostEngine) {
    // A verify context holds no keys, and a plain digest needs none.
    KCSP_HANDLE ctx = verifyContext();
    ASSERT_NE(ctx, 0u);
    Bytes data = randomBytes(100000, 1);
    std::string file = root() + "/data.bin";
    writeFile(file, data);
    // Each row pairs a provider digest id with the openssl digest it must match; two provider ids
    // are checked against md_gost12_256.
    struct Row {
        uint32_t alg;
        const char* md;
    } rows[] = {{KCSP_ALG_DIGEST, "md_gost12_256"}, {KCSP_ALG_DIGEST_B, "md_gost94"}, {KCSP_ALG_DIGEST_K, "md_gost12_256"}};
    for (const Row& r : rows) {
        std::string out = shell(std::string("openssl dgst -engine gost -") + r.md + " -r '" + file + "'");
        // Searching back from size-2 skips the trailing newline and finds the newline before the
        // last line, so engine messages printed earlier are dropped; with a single line rfind
        // gives npos and npos+1 wraps to 0. The 64 characters are a 32-byte digest in hex.
        std::string expected = out.substr(out.rfind('\n', out.size() - 2) + 1, 64);
        EXPECT_EQ(to_hex(digestOf(ctx, r.alg, data)), expected) << std::hex << r.alg << " " << out;
    }
    // The digest does not depend on how the data is cut.
    KCSP_HANDLE h = 0;
    ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    // Chunk sizes run 1, 4, 13, 40, 121 and so on (step*3+1), with the last one clipped to the
    // bytes left, so the offsets 0, 1, 5, 18, 58 cut the data at many alignments.
    for (size_t off = 0, step = 1; off < data.size(); off += step, step = step * 3 + 1)
        ASSERT_TRUE(CPHashData(ctx, h, data.data() + off, static_cast<uint32_t>(std::min(step, data.size() - off)), 0));
    EXPECT_EQ(hashValue(ctx, h), digestOf(ctx, KCSP_ALG_DIGEST, data));
    // A read value ends the hash.
    EXPECT_FALSE(CPHashData(ctx, h, data.data(), 1, 0));
    // The refused call must also leave a nonzero last error.
    EXPECT_NE(lastError(), 0u);
}

TEST_F(StandinCrypto, SignaturesVerifyWithOpensslAndBack) {
    GostCa ca;
    // Serial base 10 gives alice's two certificates the serials 10 and 11.
    KCSP_HANDLE ctx = makeUser("alice", ca, 10);
    ASSERT_NE(ctx, 0u);
    Bytes data = randomBytes(5000, 2);

    // Stand-in signs; openssl pkeyutl verifies the signature turned around.
    KCSP_HANDLE h = 0, sigKey = 0;
    ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    ASSERT_TRUE(CPHashData(ctx, h, data.data(), static_cast<uint32_t>(data.size()), 0));
    // The buffer is larger than needed; the provider writes the real length into n, which must be
    // 64 for this key.
    Bytes sig(2048);
    uint32_t n = static_cast<uint32_t>(sig.size());
    ASSERT_TRUE(CPSignHash(ctx, h, KCSP_AT_SIGNATURE, nullptr, 0, sig.data(), &n));
    ASSERT_EQ(n, 64u);
    sig.resize(n);
    // pkeyutl works on a precomputed digest file, so the provider's digest value is read out for
    // openssl to check.
    Bytes dgst = hashValue(ctx, h);
    CPDestroyHash(ctx, h);
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &sigKey));
    Pkey pub = keyFromPublicBlob(publicBlob(ctx, sigKey));
    ASSERT_TRUE(pub);
    writeFile(root() + "/pub.pem", publicPem(pub.get()));
    writeFile(root() + "/dgst.bin", dgst);
    // The reversed copy must pass openssl's check, and the provider's own order, written next,
    // must fail it.
    Bytes reversed(sig.rbegin(), sig.rend());
    writeFile(root() + "/sig.bin", reversed);
    std::string verifyCmd = "openssl pkeyutl -engine gost -verify -pubin -inkey '" + root() + "/pub.pem' -in '" +
                            root() + "/dgst.bin' -sigfile '" + root() + "/sig.bin'";
    EXPECT_NE(shell(verifyCmd).find("Signature Verified Successfully"), std::string::npos);
    writeFile(root() + "/sig.bin", sig);  // the provider's own order is not openssl's
    EXPECT_EQ(shell(verifyCmd).find("Signature Verified Successfully"), std::string::npos);

    // openssl signs; the stand-in verifies the turned-around signature with the public key.
    Pkey other = gostKeyPair();
    writeFile(root() + "/other.pem", privatePem(other.get()));
    int status = 0;
    shell("openssl pkeyutl -engine gost -sign -inkey '" + root() + "/other.pem' -in '" + root() +
              "/dgst.bin' -out '" + root() + "/osig.bin'",
          &status);
    // A nonzero status means openssl failed and osig.bin would be missing.
    ASSERT_EQ(status, 0);
    Bytes osig = readFile(root() + "/osig.bin");
    ASSERT_EQ(osig.size(), 64u);
    std::reverse(osig.begin(), osig.end());
    // The openssl public key is imported as SubjectPublicKeyInfo DER, with no unwrapping key.
    Bytes spki = spkiDer(other.get());
    KCSP_HANDLE imported = 0;
    ASSERT_TRUE(CPImportKey(ctx, spki.data(), static_cast<uint32_t>(spki.size()), 0, 0, &imported));
    // h was destroyed after signing, so the handle is reused for a new hash over the same data.
    ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    ASSERT_TRUE(CPHashData(ctx, h, data.data(), static_cast<uint32_t>(data.size()), 0));
    EXPECT_TRUE(CPVerifySignature(ctx, h, osig.data(), 64, imported, nullptr, 0));
    // One flipped bit must make the check fail with this exact last error, not just any failure.
    osig[5] ^= 1;
    EXPECT_FALSE(CPVerifySignature(ctx, h, osig.data(), 64, imported, nullptr, 0));
    EXPECT_EQ(lastError(), 0x80090006u);
}

// What the certificate verifier does: digest the TBS with 0x801D before the key is known,
// import the CA certificate, verify; the first try with the certificate's own byte order
// fails and the retry on the same hash with the bytes reversed succeeds.
TEST_F(StandinCrypto, VerifiesCertificatesMadeByOpensslFor2001And2012Keys) {
    KCSP_HANDLE ctx = verifyContext();
    ASSERT_NE(ctx, 0u);
    struct Row {
        const char* alg;
        const char* md;
    } rows[] = {{"gost2001", "md_gost94"}, {"gost2012_256", "md_gost12_256"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg);
        std::string key = root() + "/" + r.alg + ".key", crt = root() + "/" + r.alg + ".der";
        int status = 0;
        // A self-signed DER certificate with a fresh key on parameter set A; the key file is not
        // read afterwards.
        shell(std::string("openssl req -engine gost -x509 -newkey ") + r.alg + " -pkeyopt paramset:A -nodes -keyout '" +
                  key + "' -subj /CN=ca -days 30 -" + r.md + " -outform DER -out '" + crt + "'",
              &status);
        ASSERT_EQ(status, 0);
        Bytes der = readFile(crt);
        const unsigned char* p = der.data();
        // d2i_X509 moves p past the parsed bytes, so a copy of der.data() is passed and der stays
        // intact.
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        unsigned char* tbs = nullptr;
        // The TBS part is re-encoded into a buffer that openssl allocates; it is freed once
        // hashed.
        int tbsLen = i2d_re_X509_tbs(x, &tbs);
        const ASN1_BIT_STRING* bits = nullptr;
        X509_get0_signature(&bits, nullptr, x);
        // The signature bits point into x, so they are copied before x is freed.
        Bytes stored(bits->data, bits->data + bits->length);
        X509_free(x);

        KCSP_HANDLE h = 0, k = 0;
        ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST_K, 0, 0, &h));
        ASSERT_TRUE(CPHashData(ctx, h, tbs, static_cast<uint32_t>(tbsLen), 0));
        OPENSSL_free(tbs);
        ASSERT_TRUE(CPImportKey(ctx, der.data(), static_cast<uint32_t>(der.size()), 0, 0, &k));
        // A failed check must leave the hash usable, because the reversed signature is verified on
        // the same handle.
        EXPECT_FALSE(CPVerifySignature(ctx, h, stored.data(), 64, k, nullptr, 0));
        Bytes reversed(stored.rbegin(), stored.rend());
        EXPECT_TRUE(CPVerifySignature(ctx, h, reversed.data(), 64, k, nullptr, 0));
        // The bare subjectPublicKey bits import as well (the curve is found from the point).
        const unsigned char* q = der.data();
        // x was freed above, so the certificate is parsed again to reach its key.
        X509* again = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
        const unsigned char* keyBits = nullptr;
        int keyLen = 0;
        // keyBits points at the content of the subjectPublicKey bit string, with no algorithm
        // identifier around it.
        X509_PUBKEY_get0_param(nullptr, &keyBits, &keyLen, nullptr, X509_get_X509_PUBKEY(again));
        KCSP_HANDLE bare = 0;
        EXPECT_TRUE(CPImportKey(ctx, keyBits, static_cast<uint32_t>(keyLen), 0, 0, &bare));
        EXPECT_TRUE(CPVerifySignature(ctx, h, reversed.data(), 64, bare, nullptr, 0));
        X509_free(again);
        // Handles are released per row; TearDown releases the context.
        CPDestroyHash(ctx, h);
        CPDestroyKey(ctx, k);
        CPDestroyKey(ctx, bare);
    }
}

TEST_F(StandinCrypto, CertificatesWithTheSystemsKeyOidImport) {
    GostCa ca;
    KCSP_HANDLE ctx = makeUser("alice", ca, 20);
    ASSERT_NE(ctx, 0u);
    KCSP_HANDLE sigKey = 0;
    ASSERT_TRUE(CPGetUserKey(ctx, KCSP_AT_SIGNATURE, &sigKey));
    Pkey pub = keyFromPublicBlob(publicBlob(ctx, sigKey));
    CertSpec spec;
    // The certificate is issued with this key OID through CertSpec; the test only asks that import
    // and verification accept it.
    spec.keyOid = "1.3.6.1.4.1.6801.1.4.4";
    Bytes cert = ca.issue(pub.get(), spec);
    // A separate keyless context, so the check rests only on the imported certificate key.
    KCSP_HANDLE verify = verifyContext(), imported = 0;
    ASSERT_TRUE(CPImportKey(verify, cert.data(), static_cast<uint32_t>(cert.size()), 0, 0, &imported));

    Bytes data = randomBytes(300, 3), sig(64);
    KCSP_HANDLE h = 0;
    uint32_t n = 64;
    ASSERT_TRUE(CPCreateHash(ctx, KCSP_ALG_DIGEST, 0, 0, &h));
    ASSERT_TRUE(CPHashData(ctx, h, data.data(), 300, 0));
    ASSERT_TRUE(CPSignHash(ctx, h, KCSP_AT_SIGNATURE, nullptr, 0, sig.data(), &n));
    KCSP_HANDLE vh = 0;
    ASSERT_TRUE(CPCreateHash(verify, KCSP_ALG_DIGEST, 0, 0, &vh));
    ASSERT_TRUE(CPHashData(verify, vh, data.data(), 300, 0));
    // Both sides are the provider, so the signature is passed in its own order, not reversed.
    EXPECT_TRUE(CPVerifySignature(verify, vh, sig.data(), 64, imported, nullptr, 0));
}

// Three containers under one CA; certA, certB and certC receive the exchange-key certificates,
// since makeUser's sigCert slot gets nullptr.
class SessionKeys : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // Serial bases 100, 200 and 300 keep all six serials distinct: 100, 101, 200, 201, 300 and
        // 301.
        a = makeUser("a", ca, 100, nullptr, &certA);
        b = makeUser("b", ca, 200, nullptr, &certB);
        c = makeUser("c", ca, 300, nullptr, &certC);
        ASSERT_TRUE(a && b && c);
    }
    // A failed import is recorded by EXPECT and returns handle 0.
    KCSP_HANDLE importCert(KCSP_HANDLE ctx, const Bytes& cert) {
        KCSP_HANDLE k = 0;
        EXPECT_TRUE(CPImportKey(ctx, cert.data(), static_cast<uint32_t>(cert.size()), 0, 0, &k));
        return k;
    }
    GostCa ca;
    KCSP_HANDLE a = 0, b = 0, c = 0;
    Bytes certA, certB, certC;
};

TEST_F(SessionKeys, WrappedForBUnwrapsOnlyInBWithAsCertificate) {
    KCSP_HANDLE session = 0;
    ASSERT_TRUE(CPGenKey(a, KCSP_ALG_SESSION, 1, &session));
    // b's exchange certificate, imported into a, is the recipient key that the session key is
    // wrapped for.
    KCSP_HANDLE forB = importCert(a, certB);
    Bytes blob(512);
    uint32_t n = static_cast<uint32_t>(blob.size());
    ASSERT_TRUE(CPExportKey(a, session, forB, KCSP_BLOB_SESSION, 0, blob.data(), &n));
    ASSERT_LE(n, 512u);
    blob.resize(n);
    Bytes plain = randomBytes(10000, 4), data = plain;
    uint32_t len = static_cast<uint32_t>(data.size());
    // The last argument is the buffer size; len must come back unchanged, so no padding is added.
    ASSERT_TRUE(CPEncrypt(a, session, 0, 1, 0, data.data(), &len, len));
    EXPECT_EQ(len, plain.size());
    EXPECT_NE(data, plain);

    KCSP_HANDLE fromA = importCert(b, certA), got = 0;
    // b unwraps the key, using a's exchange certificate as the sender key.
    ASSERT_TRUE(CPImportKey(b, blob.data(), n, fromA, 0, &got));
    Bytes back = data;
    ASSERT_TRUE(CPDecrypt(b, got, 0, 1, 0, back.data(), &len));
    EXPECT_EQ(back, plain);

    // A third container, a changed blob or the wrong sender's key: refused.
    KCSP_HANDLE cFromA = importCert(c, certA), none = 0;
    EXPECT_FALSE(CPImportKey(c, blob.data(), n, cFromA, 0, &none));
    EXPECT_NE(lastError(), 0u);
    // Each offset is flipped in its own copy of the blob, and every copy must be refused.
    for (size_t i : {9u, 20u, 27u, 40u, 65u}) {
        Bytes bad = blob;
        bad[i] ^= 0x10;
        EXPECT_FALSE(CPImportKey(b, bad.data(), n, fromA, 0, &none)) << i;
    }
    KCSP_HANDLE fromC = importCert(b, certC);
    EXPECT_FALSE(CPImportKey(b, blob.data(), n, fromC, 0, &none));
}

TEST_F(SessionKeys, StreamOutputDoesNotDependOnTheCutAndRestartsAfterFinal) {
    KCSP_HANDLE key = 0, copy = 0;
    ASSERT_TRUE(CPGenKey(a, KCSP_ALG_SESSION, 1, &key));
    // The copy is taken before any encryption, so it holds the key's start state for decryption.
    ASSERT_TRUE(CPDuplicateKey(a, key, nullptr, 0, &copy));
    const size_t total = 1 << 20;
    Bytes plain = randomBytes(total, 5), enc = plain;
    std::mt19937 rng(6);
    size_t off = 0;
    while (off < total) {
        // Pieces are 1 to 40000 bytes long, the last one clipped; only the piece that ends at
        // total carries the final flag.
        size_t piece = std::min<size_t>(total - off, 1 + rng() % 40000);
        uint32_t len = static_cast<uint32_t>(piece);
        ASSERT_TRUE(CPEncrypt(a, key, 0, off + piece == total, 0, enc.data() + off, &len, len));
        ASSERT_EQ(len, piece);
        off += piece;
    }
    Bytes dec = enc;
    off = 0;
    for (size_t i = 0; off < total; ++i) {
        // Decryption cuts at 16374, 32758, 49142 and so on, 10 bytes off the 16384 grid and
        // unrelated to the random encryption cuts.
        size_t piece = std::min<size_t>(total - off, i == 0 ? 16374 : 16384);
        uint32_t len = static_cast<uint32_t>(piece);
        ASSERT_TRUE(CPDecrypt(a, copy, 0, off + piece == total, 0, dec.data() + off, &len));
        off += piece;
    }
    EXPECT_EQ(dec, plain);

    // The next entry starts again from the key's start state: it decrypts on its own.
    Bytes second = randomBytes(5000, 7), enc2 = second;
    uint32_t len = 5000;
    ASSERT_TRUE(CPEncrypt(a, key, 0, 1, 0, enc2.data(), &len, len));
    KCSP_HANDLE fresh = 0;
    // fresh is duplicated after key's final call, so it also holds the start state and can decrypt
    // enc2 alone.
    ASSERT_TRUE(CPDuplicateKey(a, key, nullptr, 0, &fresh));
    ASSERT_TRUE(CPDecrypt(a, fresh, 0, 1, 0, enc2.data(), &len));
    EXPECT_EQ(enc2, second);
    // Without the final call the state runs on: the same text then encrypts differently.
    Bytes third = second, fourth = second;
    len = 5000;
    // fresh was reset by its final decrypt; third uses final 0, so fourth continues from the state
    // third left.
    ASSERT_TRUE(CPEncrypt(a, fresh, 0, 0, 0, third.data(), &len, len));
    ASSERT_TRUE(CPEncrypt(a, fresh, 0, 1, 0, fourth.data(), &len, len));
    EXPECT_NE(third, fourth);
}

TEST_F(SessionKeys, RunningMacReadThroughDuplicatesEqualsTheMacOfEachPrefix) {
    KCSP_HANDLE key = 0, running = 0;
    ASSERT_TRUE(CPGenKey(a, KCSP_ALG_SESSION, 1, &key));
    // The session key passed as the third argument keys the MAC.
    ASSERT_TRUE(CPCreateHash(a, KCSP_ALG_MAC, key, 0, &running));
    std::string texts[] = {"USER alice", "SITE IDLE 300", "LIST /incoming with a longer argument"};
    Bytes prefix;
    std::vector<Bytes> seen;
    for (const std::string& t : texts) {
        ASSERT_TRUE(CPHashData(a, running, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), 0));
        prefix.insert(prefix.end(), t.begin(), t.end());
        KCSP_HANDLE dup = 0;
        // Reading a value ends a hash, so each value is read from a duplicate while the running
        // MAC keeps taking data.
        ASSERT_TRUE(CPDuplicateHash(a, running, nullptr, 0, &dup));
        Bytes v = hashValue(a, dup);
        CPDestroyHash(a, dup);
        ASSERT_FALSE(v.empty());
        EXPECT_LE(v.size(), 57u);
        // The text so far is joined without separators, so after the second text the one-shot MAC
        // is over "USER aliceSITE IDLE 300".
        EXPECT_EQ(v, digestOf(a, KCSP_ALG_MAC, prefix, key));
        seen.push_back(v);
    }
    EXPECT_NE(seen[0], seen[1]);
    // Another key gives another MAC.
    KCSP_HANDLE other = 0;
    ASSERT_TRUE(CPGenKey(a, KCSP_ALG_SESSION, 1, &other));
    EXPECT_NE(digestOf(a, KCSP_ALG_MAC, prefix, other), seen.back());
    EXPECT_FALSE(CPCreateHash(a, KCSP_ALG_MAC, 0, 0, &other));  // a MAC needs a session key
}

// Entry points the system binds but does not call still do what their names say.
TEST_F(SessionKeys, DeriveDuplicateHashSessionKeyAndRandom) {
    Bytes seed = randomBytes(100, 8);
    KCSP_HANDLE h1 = 0, h2 = 0, k1 = 0, k2 = 0;
    for (KCSP_HANDLE* h : {&h1, &h2}) {
        ASSERT_TRUE(CPCreateHash(a, KCSP_ALG_DIGEST, 0, 0, h));
        ASSERT_TRUE(CPHashData(a, *h, seed.data(), 100, 0));
    }
    // Both hashes hold the same value, so the derived keys must encrypt alike.
    ASSERT_TRUE(CPDeriveKey(a, KCSP_ALG_SESSION, h1, 0, &k1));
    ASSERT_TRUE(CPDeriveKey(a, KCSP_ALG_SESSION, h2, 0, &k2));
    Bytes x = seed, y = seed;
    // Stream output keeps the input length, so n is still 100 for the second call.
    uint32_t n = 100;
    ASSERT_TRUE(CPEncrypt(a, k1, 0, 1, 0, x.data(), &n, n));
    ASSERT_TRUE(CPEncrypt(a, k2, 0, 1, 0, y.data(), &n, n));
    EXPECT_EQ(x, y);  // same hash value, same key
    EXPECT_NE(x, seed);
    // Hashing a session key: equal for a key and its duplicate, different for another key.
    KCSP_HANDLE dup = 0, other = 0;
    ASSERT_TRUE(CPDuplicateKey(a, k1, nullptr, 0, &dup));
    ASSERT_TRUE(CPGenKey(a, KCSP_ALG_SESSION, 1, &other));
    Bytes values[3];
    KCSP_HANDLE keys[3] = {k1, dup, other};
    for (int i = 0; i < 3; ++i) {
        KCSP_HANDLE h = 0;
        ASSERT_TRUE(CPCreateHash(a, KCSP_ALG_DIGEST, 0, 0, &h));
        // The key is fed into a fresh digest: k1 and its duplicate must hash alike, and the
        // generated key must not.
        ASSERT_TRUE(CPHashSessionKey(a, h, keys[i], 0));
        values[i] = hashValue(a, h);
    }
    EXPECT_EQ(values[0], values[1]);
    EXPECT_NE(values[0], values[2]);
    Bytes r1(32), r2(32);
    ASSERT_TRUE(CPGenRandom(a, 32, r1.data()));
    ASSERT_TRUE(CPGenRandom(a, 32, r2.data()));
    EXPECT_NE(r1, r2);
    // A set hash value is what a signature covers and what a check compares.
    KCSP_HANDLE set = 0, fed = 0, sigUser = 0;
    ASSERT_TRUE(CPCreateHash(a, KCSP_ALG_DIGEST, 0, 0, &set));
    Bytes digest = digestOf(a, KCSP_ALG_DIGEST, seed);
    // The seed's digest is set directly, with no data fed; the signature covers that value.
    ASSERT_TRUE(CPSetHashParam(a, set, KCSP_HP_HASHVAL, digest.data(), 0));
    Bytes sig(64);
    n = 64;
    ASSERT_TRUE(CPSignHash(a, set, KCSP_AT_SIGNATURE, nullptr, 0, sig.data(), &n));
    ASSERT_TRUE(CPCreateHash(a, KCSP_ALG_DIGEST, 0, 0, &fed));
    ASSERT_TRUE(CPHashData(a, fed, seed.data(), 100, 0));
    ASSERT_TRUE(CPGetUserKey(a, KCSP_AT_SIGNATURE, &sigUser));
    // fed digests the same seed, so passing proves the set value was the one signed.
    EXPECT_TRUE(CPVerifySignature(a, fed, sig.data(), 64, sigUser, nullptr, 0));
}

}  // namespace
}  // namespace zelto::test
