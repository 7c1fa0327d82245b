// Parties of the CMS message and PKI utility tests, made once per suite: a CA and users of
// the test PKI in stand-in containers (alice and bob with their certificates kept with the
// keys, carol whose signature key keeps only its serial, eve whom the store does not know),
// a CRL of the CA, and a private slapd certificate store holding the users' signature
// certificates and the CRL.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/cms_profile_fixture.h"
#include "support/pki/cert_store_ldif.h"
#include "support/env/scratch_dir.h"
#include "support/peers/slapd_peer.h"
#include "tcrtsimple.h"

namespace zelto::test {

class PkiApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(LoadKesraCSP(standinPath().c_str()), 0);
        ASSERT_TRUE(loadGostEngine());
        dir_ = new ScratchDir;
        pki_ = new tp::TestPki(dir_->path());
        ASSERT_EQ(pki_->MintCA(tp::CaSpec{}, &ca_), 0) << pki_->lastError();
        for (auto [name, out] : {std::pair{"alice", &alice_}, {"bob", &bob_}, {"carol", &carol_}, {"eve", &eve_}}) {
            tp::UserSpec u;
            u.container = name;
            u.org = "Zelto";  // subjects under the directory's suffix
            ASSERT_EQ(pki_->MintUser(u, out), 0) << pki_->lastError();
        }
        // carol's signature key (the container's first record) keeps its serial only.
        ASSERT_EQ(kesra_cont("serial-only carol 1"), 0);
        tp::CrlSpec c;
        c.entries = {{eve_.sigSerial, tp::kReasonKeyCompromise}};
        ASSERT_EQ(pki_->MintCRL(c, &crl_), 0) << pki_->lastError();

        std::vector<StoreEntry> entries;
        for (auto [cn, user] : {std::pair{"alice", &alice_}, {"bob", &bob_}, {"carol", &carol_}})
            entries.push_back({std::string("cn=") + cn + ",o=Zelto,c=KZ",
                               {{"cn", text_value(cn)},
                                {"serialNumber", cert_serial(user->sig)},
                                {"userCertificate;binary", user->sig}}});
        entries.push_back({"cn=crl,o=Zelto,c=KZ",
                           {{"cn", text_value("crl")}, {"CRL", crl_}, {"keyOID", text_value(CRTS_CRL_KEY_OID)}}});
        const std::string storeDir = dir_->path() + "/store";
        ASSERT_EQ(mkdir(storeDir.c_str(), 0700), 0);
        ASSERT_TRUE(write_cert_store(storeDir, entries, ca_));
        slapd_ = new SlapdPeer(storeDir);
        ASSERT_TRUE(slapd_->ok());
        url_ = "ldap://127.0.0.1:" + std::to_string(slapd_->ldapPort());
    }
    static void TearDownTestSuite() {
        delete slapd_;
        delete pki_;
        delete dir_;
        slapd_ = nullptr;
        pki_ = nullptr;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(dir_, nullptr);
        ASSERT_EQ(LoadKesraCSP(standinPath().c_str()), 0);
        standinHook<standin_set_root_fn>("standin_set_root")(dir_->path().c_str());
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
    }

    // kesra-cont with the suite's container root; its exit status.
    static int kesra_cont(const std::string& args) {
        const std::string cmd = standinPath("kesra-cont") + " --root '" + dir_->path() + "' " + args + " >/dev/null";
        return system(cmd.c_str());
    }

    // Subject text as the signer report gives it (leaf first).
    static std::string sender_of(const char* cn) { return std::string("CN=") + cn + ";O=Zelto;C=KZ"; }

    ScopedVerifier verifier_;
    static inline ScratchDir* dir_ = nullptr;
    static inline tp::TestPki* pki_ = nullptr;
    static inline SlapdPeer* slapd_ = nullptr;
    static inline std::string url_;
    static inline tp::Bytes ca_, crl_;
    static inline tp::UserCerts alice_, bob_, carol_, eve_;
};

}  // namespace zelto::test
