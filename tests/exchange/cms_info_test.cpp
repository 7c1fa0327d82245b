// Envelope and signature blocks decoded through a handle's parser into caller buffers, with
// parties of the test PKI.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/cms_profile_fixture.h"
#include "exchange/exchange_fixture.h"
#include "tcms_simple.h"

namespace zelto::test {
namespace {

// Returns an empty buffer when the reported size is below 1 or GetData fails, so callers test
// empty() for failure; otherwise it copies exactly GetSize() bytes.
tp::Bytes der_of(TCMSSIMPLE& m) {
    const long n = m.GetSize();
    tp::Bytes out(static_cast<size_t>(n > 0 ? n : 0));
    if (n < 1 || m.GetData(out.data()) != 0) return {};
    return out;
}

// DN buffers of VC_DN_SIZE bytes with a guard byte behind each.
struct DnBuffers {
    // Each buffer is VC_DN_SIZE + 1 bytes, all '#'; ptrs gets the buffers' data pointers, so it
    // can be passed where the API wants an array of DN pointers.
    explicit DnBuffers(int n) : bufs(static_cast<size_t>(n), std::vector<char>(VC_DN_SIZE + 1, '#')) {
        for (auto& b : bufs) ptrs.push_back(b.data());
    }
    // A leading '#' means the callee wrote nothing into this slot; otherwise the text is read up
    // to its terminating NUL.
    std::string at(size_t i) const { return bufs[i][0] == '#' ? "<untouched>" : std::string(bufs[i].data()); }
    // The last byte lies just past the VC_DN_SIZE bytes the callee may use, so it only changes
    // when a DN is written too long.
    bool guardsIntact() const {
        for (const auto& b : bufs)
            if (b[VC_DN_SIZE] != '#') return false;
        return true;
    }
    std::vector<std::vector<char>> bufs;
    std::vector<char*> ptrs;
};

class CmsInfoTest : public CmsProfileTest {
protected:
    void SetUp() override {
        CmsProfileTest::SetUp();
        // A fatal failure in the base setup only returns from that setup, so this check keeps the
        // handle from being opened over an incomplete fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(h_.openLocal(root()), 0);
    }

    // Author alice, recipients bob and carol (the wrapped keys are not read here).
    tp::Bytes packet() {
        TCMSSIMPLE m;
        unsigned char key[] = {1, 2, 3, 4};
        unsigned char* certs[] = {alice_.exch.data(), bob_.exch.data(), carol_.exch.data()};
        long lens[] = {len_of(alice_.exch), len_of(bob_.exch), len_of(carol_.exch)};
        unsigned char* k[] = {key, key};
        long kl[] = {4, 4};
        EXPECT_EQ(m.CreateCMSPacket(certs, lens, k, kl, 3), 0);
        return der_of(m);
    }

    // Signers alice and bob (signature values are not checked when reading).
    tp::Bytes signedMessage() {
        TCMSSIMPLE m;
        unsigned char content[] = "text";
        EXPECT_EQ(m.CreateCMSSigned(content, 4), 0);
        for (tp::Bytes* cert : {&alice_.sig, &bob_.sig}) {
            unsigned char digest[32] = {7};
            unsigned char* attrs = nullptr;
            long attrsLen = 0;
            unsigned char sig[64] = {9};
            // For each signer, the attributes come from GetAttribute and are passed unchanged to
            // AddSignature, so the two calls go in that order.
            EXPECT_EQ(m.GetAttribute(cert->data(), len_of(*cert), digest, 32, &attrs, &attrsLen), 0);
            EXPECT_EQ(m.AddSignature(cert->data(), len_of(*cert), attrs, attrsLen, sig, sizeof sig), 0);
        }
        return der_of(m);
    }

    Handle h_;
};

TEST_F(CmsInfoTest, EnvelopeGivesAuthorTimeAndAsManyRecipientsAsThereIsRoom) {
    tp::Bytes der = packet();
    ASSERT_FALSE(der.empty());
    const std::string alice = cert_fields(alice_.exch).subject, bob = cert_fields(bob_.exch).subject,
                      carol = cert_fields(carol_.exch).subject;
    // count holds the capacity on the way in and the total number of recipients on the way out.
    // For example, with 1 it comes back as 2, and only names[0] is written; with 5, names 2 to 4
    // stay '#'.
    for (int capacity : {0, 1, 2, 5}) {
        SCOPED_TRACE(capacity);
        DnBuffers author(1), names(5);
        time_t when = 0;
        int count = capacity;
        ASSERT_EQ(vcGetEnvpInfo(h_.get(), der.data(), len_of(der), &when, author.ptrs[0], names.ptrs.data(), &count), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(author.at(0), alice);
        // The packet was made moments earlier, so its time must lie within ten minutes of now.
        EXPECT_LE(std::labs(static_cast<long>(when - time(nullptr))), 600L);
        EXPECT_EQ(names.at(0), capacity > 0 ? bob : "<untouched>");
        EXPECT_EQ(names.at(1), capacity > 1 ? carol : "<untouched>");
        EXPECT_EQ(names.at(2), "<untouched>");
        EXPECT_TRUE(author.guardsIntact() && names.guardsIntact());
    }
    // No count: nothing about recipients is asked or given.
    EXPECT_EQ(vcGetEnvpInfo(h_.get(), der.data(), len_of(der), nullptr, nullptr, nullptr, nullptr), 0);

    tp::Bytes signedDer = signedMessage();
    int count = 1;
    // The envelope reader refuses a signed message, and count keeps the value passed in. The same
    // return code appears for a truncated input and for a null input.
    EXPECT_EQ(vcGetEnvpInfo(h_.get(), signedDer.data(), len_of(signedDer), nullptr, nullptr, nullptr, &count), 2024);
    EXPECT_EQ(vcGetLastError(h_.get()), 38);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(vcGetEnvpInfo(h_.get(), der.data(), 10, nullptr, nullptr, nullptr, &count), 2024);
    EXPECT_EQ(vcGetEnvpInfo(h_.get(), nullptr, 0, nullptr, nullptr, nullptr, &count), 2024);
}

TEST_F(CmsInfoTest, SignatureGivesSignersAndTimesUpToTheCapacity) {
    tp::Bytes der = signedMessage();
    ASSERT_FALSE(der.empty());
    const std::string alice = cert_fields(alice_.sig).subject, bob = cert_fields(bob_.sig).subject;
    for (int capacity : {0, 1, 2, 3}) {
        SCOPED_TRACE(capacity);
        DnBuffers dns(3);
        // The -1 marks show which time slots the call filled. Only the first min(capacity, 2)
        // slots may change.
        long t[3] = {-1, -1, -1};
        long* times[3] = {&t[0], &t[1], &t[2]};
        int count = capacity;
        ASSERT_EQ(vcGetSignInfo(h_.get(), der.data(), len_of(der), dns.ptrs.data(), times, &count), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(dns.at(0), capacity > 0 ? alice : "<untouched>");
        EXPECT_EQ(dns.at(1), capacity > 1 ? bob : "<untouched>");
        EXPECT_EQ(dns.at(2), "<untouched>");
        for (int i = 0; i < 3; ++i) {
            if (i < capacity && i < 2) EXPECT_LE(std::labs(t[i] - static_cast<long>(time(nullptr))), 600L);
            else EXPECT_EQ(t[i], -1);
        }
        EXPECT_TRUE(dns.guardsIntact());
    }
    int count = 2;
    long t0 = 0;
    long* onlyTimes[2] = {&t0, nullptr};
    // The call accepts a null DN array and a null second time pointer, and it still fills the
    // first time.
    EXPECT_EQ(vcGetSignInfo(h_.get(), der.data(), len_of(der), nullptr, onlyTimes, &count), 0);
    EXPECT_GT(t0, 0);

    tp::Bytes env = packet();
    // The reverse mismatch: the signature reader refuses an envelope and sets the same last error
    // as the envelope reader.
    EXPECT_EQ(vcGetSignInfo(h_.get(), env.data(), len_of(env), nullptr, nullptr, &count), 2025);
    EXPECT_EQ(vcGetLastError(h_.get()), 38);
}

}  // namespace
}  // namespace zelto::test
