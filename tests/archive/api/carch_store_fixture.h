// The archive API with the stand-in provider, the test PKI and a private slapd as the
// certificate store: alice, bob and carol in the directory with both their certificates, eve
// outside it, and helpers that write an archive as alice and open it as another user.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/format/archive_rw_fixture.h"
#include "carch_api.h"
#include "crypto/cms_profile_fixture.h"
#include "support/pki/cert_store_ldif.h"
#include "support/peers/slapd_peer.h"
#include "zelto_startup.h"

namespace zelto::test {

// Own DNs as the certificates' subjects read; recipients are looked up in the directory by
// their LDAP DNs.
const char* const kAlice = "C=KZ;O=Zelto;CN=alice";
const char* const kBob = "C=KZ;O=Zelto;CN=bob";
const char* const kCarol = "C=KZ;O=Zelto;CN=carol";
const char* const kEve = "C=KZ;O=Zelto;CN=eve";
const char* const kBobLdap = "CN=bob,O=Zelto,C=KZ";
const char* const kCarolLdap = "cn=carol,o=Zelto,c=KZ";
const char* const kEveLdap = "CN=eve,O=Zelto,C=KZ";

class CArchCryptoTest : public CmsProfileTest {
protected:
    // The certificate cache is host-wide, and every test's PKI reuses the same serial numbers:
    // a cache another process keeps alive would answer with its own certificates. Where the
    // process may (as root), the suites run in a private IPC namespace, without that cache.
    static void SetUpTestSuite() { (void)unshare(CLONE_NEWIPC); }

    // Subjects under the directory's suffix o=Zelto,c=KZ.
    tp::UserSpec spec_for(const char* container) override {
        tp::UserSpec spec = CmsProfileTest::spec_for(container);
        spec.org = "Zelto";
        return spec;
    }

    void SetUp() override {
        CmsProfileTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(verifier_.trust(ca_), 0);
        startStore(alice_.sig);
    }

    // The directory holds alice, bob and carol with both their certificates (alice's
    // signature certificate as given), then the extra entries; eve is not in it.
    void startStore(const tp::Bytes& aliceSig, const std::vector<StoreEntry>& extra = {}) {
        slapd_.reset();
        std::vector<StoreEntry> entries;
        for (auto [cn, user] : {std::pair{"alice", &alice_}, {"bob", &bob_}, {"carol", &carol_}}) {
            const tp::Bytes& sig = user == &alice_ ? aliceSig : user->sig;
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", text_value(cn)},
                                {"serialNumber", cert_fields(sig).serial},
                                {"userCertificate;binary", user->exch},
                                {"userCertificate;binary", sig}}});
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        ASSERT_TRUE(write_cert_store(root(), entries, ca_));
        slapd_ = std::make_unique<SlapdPeer>(root());
        ASSERT_TRUE(slapd_->ok());
        port_ = slapd_->ldapPort();
    }

    void useStores(void* h) { ASSERT_EQ(CArchSetStore(h, const_cast<char*>("127.0.0.1"), port_, 3600), 0); }

    // Alice (or the user of container) writes an archive of type for the recipients; incCert
    // as parameter 10; her own DN as given; the close must answer closeRc.
    void write(int type, std::vector<const char*> recipients, int incCert = 0, const char* myDN = kAlice,
               int closeRc = 0, const char* container = "alice") {
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, type, const_cast<char*>(arch_.c_str()), nullptr, 0), 0);
        useStores(h);
        if (incCert) {
            ASSERT_EQ(CArchSetParam(h, 10, &incCert, 0, 0), 0);
        }
        ASSERT_EQ(CArchInitCrypt(h, const_cast<char*>(container), myDN), 0);
        if (type & 1) {
            std::vector<char*> dns;
            for (const char* r : recipients) dns.push_back(const_cast<char*>(r));
            ASSERT_EQ(CArchSetRecipients(h, dns.data(), static_cast<int>(dns.size())), 0) << CArchLastError(h);
        }
        for (size_t i = 0; i < data_.size(); ++i) {
            ArchListItem it{};
            it.kind = 1;
            it.name = const_cast<char*>(names_[i]);
            it.size = static_cast<uint32_t>(data_[i].size());
            it.mode = 0100640;
            ASSERT_EQ(CArchAddMemFile(h, &it, data_[i].data()), 0) << CArchLastError(h);
        }
        ASSERT_EQ(CArchClose(h), closeRc) << ArchLastError;
    }

    // Opens the archive as the user of container with the author's certificates cached.
    void* open(const char* container, const char* dn, bool initCrypt = true) {
        void* h = nullptr;
        int type = 0;
        EXPECT_EQ(CArchOpen(&h, &type, const_cast<char*>(arch_.c_str())), 0) << ArchLastError;
        if (!h) {
            return nullptr;
        }
        useStores(h);
        if (initCrypt) {
            EXPECT_EQ(CArchInitCrypt(h, const_cast<char*>(container), dn), 0) << CArchLastError(h);
        }
        return h;
    }

    // Every entry extracted to memory equals what was written.
    void expectEntries(void* h) {
        ArchListItem* items = nullptr;
        int n = 0;
        ASSERT_EQ(CArchListArchFile(h, &items, &n), 0);
        ASSERT_EQ(n, static_cast<int>(data_.size()));
        for (int i = 0; i < n; ++i) {
            Bytes got(items[i].origSize);
            ASSERT_EQ(CArchExtrMemFile(h, &items[i], got.data()), 0) << CArchLastError(h);
            EXPECT_TRUE(got == data_[static_cast<size_t>(i)]) << items[i].name;
        }
    }

    // Lists the archive and extracts entry i into memory: the extraction's result.
    int extractAt(void* h, int i) {
        ArchListItem* items = nullptr;
        int n = 0;
        if (CArchListArchFile(h, &items, &n) != 0 || i >= n) return -1;
        Bytes out(items[i].origSize);
        return CArchExtrMemFile(h, &items[i], out.data());
    }

    std::vector<SignData> signers(void* h, int expected = 0) {
        SignData* sd = nullptr;
        int n = 0;
        EXPECT_EQ(CArchGetSignInfo(h, &sd, &n), expected) << CArchLastError(h);
        return expected == 0 ? std::vector<SignData>(sd, sd + n) : std::vector<SignData>{};
    }

    ScopedVerifier verifier_;
    ScratchDir dir_;
    std::string arch_ = dir_ / "msg.tbz";
    std::unique_ptr<SlapdPeer> slapd_;
    int port_ = 0;
    std::vector<Bytes> data_ = {textBytes(100000), randomBytes(3000, 5), {}};
    const char* names_[3] = {"report.txt", "data/blob.bin", "empty"};
};

}  // namespace zelto::test
