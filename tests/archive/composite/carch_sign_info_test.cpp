// Opening a received message with its signatures checked in one call: the signer report on
// success, and on every failure the step's code, its detail in CArchSmpLastError and no handle
// left open.
#include "carch_composite.h"

#include "archive/api/carch_store_fixture.h"
#include "dn_norm.h"
#include "hlist.h"
#include "cert_cache.h"
#include "support/env/ipc_isolation.h"
#include "support/archive/mem_vnodes.h"
#include "textutil.h"

namespace zelto::test {
namespace {

class CArchSignInfoTest : public CArchCryptoTest {
protected:
    // OpenCArchSignInfoEx as the user of container with the suite's store.
    int openSigned(void** h, const char* container, const char* dn, unsigned flags = 0, void* nodes = nullptr,
                   int port = -1) {
        out_ = nullptr;
        count_ = -1;
        return OpenCArchSignInfoEx(h, const_cast<char*>(arch_.c_str()), const_cast<char*>(container),
                                   const_cast<char*>(dn), const_cast<char*>("127.0.0.1"), port < 0 ? port_ : port,
                                   const_cast<char*>(""), 3600, flags, nodes, &out_, &count_);
    }

    SignData* out_ = nullptr;
    int count_ = -1;
};

TEST_F(CArchSignInfoTest, SignedMessageOpensWithItsSignersChecked) {
    write(3, {kBobLdap});
    const int before = chlist->count;
    void* h = reinterpret_cast<void*>(1);
    ASSERT_EQ(OpenCArchSignInfo(&h, const_cast<char*>(arch_.c_str()), const_cast<char*>("bob"),
                                const_cast<char*>(kBob), const_cast<char*>("127.0.0.1"), port_, nullptr, 3600, 0,
                                &out_, &count_),
              0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(out_[0].verified, 1);
    EXPECT_EQ(compare_dn(out_[0].sender, kAlice), 0);
    // The handle is the archive's: its entries extract as the recipient.
    expectEntries(h);
    EXPECT_EQ(CloseCArchSignInfo(h), 0);
    EXPECT_EQ(chlist->count, before);
    EXPECT_EQ(CloseCArchSignInfo(nullptr), 0);
}

// Co-signing on the handle that reported the signers reloads its signature; the records
// already handed out stay readable, with the texts they had, until the handle is closed.
TEST_F(CArchSignInfoTest, ReportOutlivesCoSigningOnTheSameHandle) {
    write(2, {});
    void* h = nullptr;
    ASSERT_EQ(openSigned(&h, "carol", kCarol), 0) << CArchSmpLastError;
    ASSERT_EQ(count_, 1);
    SignData* const reported = out_;
    const std::string sender = out_[0].sender, timeText = out_[0].signTimeText, digestAlg = out_[0].digestAlg,
                      signAlg = out_[0].signAlg;
    ASSERT_EQ(timeText.size(), 15u);
    ASSERT_EQ(CArchAddSign(h), 0) << CArchLastError(h);
    EXPECT_EQ(out_, reported);
    EXPECT_EQ(out_[0].sender, sender);
    EXPECT_EQ(out_[0].signTimeText, timeText);
    EXPECT_EQ(out_[0].digestAlg, digestAlg);
    EXPECT_EQ(out_[0].signAlg, signAlg);
    EXPECT_EQ(out_[0].verified, 1);
    EXPECT_EQ(out_[1].sender, nullptr);  // the closing zero-filled record
    // A further report on the handle lists the co-signer as well.
    SignData* again = nullptr;
    int n = 0;
    ASSERT_EQ(CArchGetSignInfoEx(h, &again, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(compare_dn(again[1].sender, kCarol), 0);
    EXPECT_EQ(CloseCArchSignInfo(h), 0);
}

TEST_F(CArchSignInfoTest, FailuresCloseTheHandleAndKeepTheDetail) {
    const int before = chlist->count;
    struct Case {
        const char* what;
        int type;          // 0: no archive written
        bool tamper;
        const char* container;
        int code;
        bool detail;       // a non-zero detail code is expected
        bool signingFails; // written signed but closed without a signature entry
    } cases[] = {
        {"missing file", 0, false, "bob", CARCH_ERR_OPEN, true, false},
        {"enveloped only", 1, false, "bob", CARCH_ERR_NOT_SIGNED, false, false},
        {"plain", 0x10, false, "bob", CARCH_ERR_NOT_SIGNED, false, false},
        {"unknown container", 3, false, "nobody", CARCH_ERR_CSP, true, false},
        {"changed data", 3, true, "bob", CARCH_ERR_HASH, false, false},
        {"signing failed when it was made", 3, false, "bob", CARCH_ERR_CMS, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(arch_.c_str());
        if (c.type == 0x10) {
            void* w = nullptr;
            ASSERT_EQ(CArchCreate(&w, 0, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
            ASSERT_EQ(CArchClose(w), 0);
        } else if (c.signingFails) {
            // Signed as carol with alice's key: the close finds no matching certificate.
            write(c.type, {kBobLdap}, 0, kCarol, CARCH_ERR_CMS);
        } else if (c.type) {
            write(c.type, {kBobLdap});
        }
        if (c.tamper) {
            Bytes file = readFile(arch_);
            file[storedOffset(file, 0) + 10] ^= 0x01;
            writeFile(arch_, file);
        }
        CArchSmpLastError = -1;
        void* h = reinterpret_cast<void*>(1);
        EXPECT_EQ(openSigned(&h, c.container, kBob), c.code);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(chlist->count, before);
        if (c.detail) {
            EXPECT_GT(CArchSmpLastError, 0);
        } else {
            EXPECT_EQ(CArchSmpLastError, 0);
        }
        if (c.type == 0) {
            EXPECT_EQ(CArchSmpLastError, CArchLastError(nullptr));
        }
    }
}

// The node store given to the call serves the signer's certificate when the directory cannot.
TEST_F(CArchSignInfoTest, NodeStoreIsTheSignatureStoresFallback) {
    write(2, {});
    slapd_.reset();  // no directory any more
    ZELTO_ISOLATED_IPC([&] {
        ASSERT_EQ(InitCertCache(), 0);
        // Without it the signer's certificate is nowhere to be found.
        void* h = reinterpret_cast<void*>(1);
        EXPECT_EQ(openSigned(&h, "bob", kBob), CARCH_ERR_CMS);
        EXPECT_EQ(h, nullptr);
        EXPECT_GT(CArchSmpLastError, 0);

        MemVNodes nodes;
        ASSERT_EQ(nodes.Connect(const_cast<char*>("mem")), 0);
        const tp::Bytes sn = cert_fields(alice_.sig).serial;
        std::string b64(4 * ((sn.size() + 2) / 3) + 1, '\0');
        long n = 0;
        Bin2Base(sn.data(), static_cast<long>(sn.size()), reinterpret_cast<unsigned char*>(&b64[0]), &n);
        b64.resize(static_cast<size_t>(n));
        nodes.nodes()[std::string("$$Certificate$$") + kAlice + "$SER$" + b64].data = alice_.sig;
        ASSERT_EQ(openSigned(&h, "bob", kBob, 0, &nodes), 0) << CArchSmpLastError;
        ASSERT_EQ(count_, 1);
        EXPECT_EQ(out_[0].verified, 1);
        CloseCArchSignInfo(h);
    });
}

}  // namespace
}  // namespace zelto::test
