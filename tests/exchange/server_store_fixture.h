// A test PKI (CA, the server "srv" and the users alice and bob, minted once per program, its
// CA loaded into the process-wide verifier) and a test message server per test with fresh
// folders; clients are TSVNodes objects logged in
// to it. The store client falls back to the server itself for the server's certificate.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crt_verify.h"
#include "msgserver/msgserver.h"
#include "support/env/standin_env.h"
#include "testpki/testpki.h"
#include "tsvnodes.h"

namespace zelto::test {

inline const char* kServerDn = "C=KZ;O=Zelto Test;CN=srv";
inline const char* kAliceDn = "C=KZ;O=Zelto Test;CN=alice";
inline const char* kBobDn = "C=KZ;O=Zelto Test;CN=bob";

// The containers, made once for the whole program (key generation is the slow part).
class ServerPki {
public:
    static ServerPki& get() {
        static ServerPki pki;
        return pki;
    }
    const std::string& error() const { return error_; }
    // Points the stand-in provider at these containers again: a test that minted a PKI of its
    // own (a TestPki sets the root) may have left it elsewhere.
    void useRoot() const {
        if (auto setRoot = standinHook<standin_set_root_fn>("standin_set_root")) setRoot(dir_.path().c_str());
    }
    // The certificates of a party ("srv", "alice", "bob").
    const testpki::UserCerts& certs(const std::string& name) const { return certs_.at(name); }
    // A certificate with alice's signature serial and subject for a key that is not hers.
    const testpki::Bytes& aliceImpostor() const { return impostor_; }
    // The CA, and a CRL of it that revokes alice's signature certificate.
    const testpki::Bytes& ca() const { return ca_; }
    const testpki::Bytes& revokingAlice() const { return revokingAlice_; }
    // A further party of the CA, minted on first use (its container and CN are name): its
    // certificates carry these extensions besides the usual ones. "" when it is there, else
    // why not.
    std::string party(const std::string& name, const std::vector<testpki::Extension>& extensions) {
        if (certs_.count(name)) return "";
        useRoot();
        testpki::UserSpec spec;
        spec.container = name;
        spec.extensions = extensions;
        testpki::UserCerts certs;
        if (pki_.MintUser(spec, &certs)) return pki_.lastError();
        certs_[name] = certs;
        return "";
    }

private:
    ServerPki() : pki_(dir_.path()) {
        testpki::TestPki& pki = pki_;
        testpki::Bytes& ca = ca_;
        if (pki.MintCA(testpki::CaSpec{}, &ca)) {
            error_ = pki.lastError();
            return;
        }
        // The logins and confirmations verify certificates with the process-wide verifier,
        // the in-process server's as well: it trusts this CA for the whole program.
        if (cert_vrf->SetCA(ca.data(), ca.size()) != 0 || cert_vrf->CheckCA() != 1) {
            error_ = "the verifier does not take the test CA";
            return;
        }
        for (const char* name : {"srv", "alice", "bob"}) {
            testpki::UserSpec spec;
            spec.container = name;
            testpki::UserCerts certs;
            if (pki.MintUser(spec, &certs)) {
                error_ = pki.lastError();
                return;
            }
            certs_[name] = certs;
        }
        testpki::UserSpec other;
        other.container = "alice";
        other.serial = certs_["alice"].sigSerial;
        if (pki.MintCertificate(other, &impostor_)) error_ = pki.lastError();
        testpki::CrlSpec crl;
        crl.entries = {{certs_["alice"].sigSerial, testpki::kReasonKeyCompromise}};
        if (pki.MintCRL(crl, &revokingAlice_)) error_ = pki.lastError();
    }
    TempDir dir_;
    testpki::TestPki pki_;
    std::string error_;
    std::map<std::string, testpki::UserCerts> certs_;
    testpki::Bytes impostor_, ca_, revokingAlice_;
};

class ServerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ServerPki::get().error(), "");
        server_ = startServer("127.0.0.1");
        ASSERT_NE(server_, nullptr);
    }

    std::unique_ptr<msgserver::MsgServer> startServer(const std::string& ip,
                                                      const msgserver::Account& server = {"srv", kServerDn}) {
        ServerPki::get().useRoot();
        msgserver::Config cfg;
        cfg.ip = ip;
        cfg.root = folders_.path();
        cfg.server = server;
        cfg.users = {{"alice", kAliceDn}, {"bob", kBobDn}};
        auto s = std::make_unique<msgserver::MsgServer>(cfg);
        if (s->Start() != 0) {
            ADD_FAILURE() << s->error();
            return nullptr;
        }
        return s;
    }

    static char* c(const std::string& text) {
        static std::vector<std::unique_ptr<std::string>> keep;
        keep.push_back(std::make_unique<std::string>(text));
        return &(*keep.back())[0];
    }

    // A client whose certificate store falls back to the server at once.
    static std::unique_ptr<TSVNodes> client() {
        auto cli = std::make_unique<TSVNodes>();
        cli->SetStore(c("ldap://"), 0, 3600);
        return cli;
    }

    int login(TSVNodes& cli, const char* user = "alice", const char* dn = kAliceDn, int timeout = 20,
              int idle = 300, msgserver::MsgServer* srv = nullptr) {
        srv = srv ? srv : server_.get();
        identity_[0] = '\0';
        return cli.Connect(c(srv->ip()), c(std::to_string(srv->port())), c(user), c(dn), timeout, idle, identity_, 0,
                           c(""), 0, c(""), c(""), c(""));
    }

    // Logged in and in folder sub.
    std::unique_ptr<TSVNodes> in(const std::string& sub, const char* user = "alice", const char* dn = kAliceDn) {
        auto cli = client();
        EXPECT_EQ(login(*cli, user, dn), 0);
        EXPECT_EQ(cli->ChangeDir(c(sub)), 0);
        return cli;
    }

    static int put(TSVNodes& cli, const std::string& name, const std::string& data, int flags = VN_OPEN_WRITE | VN_OPEN_NEW) {
        unsigned long size = data.size();
        int rc = cli.OpenNode(c(name), &size, flags);
        if (rc) return rc;
        if ((rc = cli.WriteBlock(reinterpret_cast<unsigned char*>(c(data)), data.size())) != 0) return rc;
        return cli.CloseNode();
    }

    static int get(TSVNodes& cli, const std::string& name, std::string* out) {
        unsigned long size = 0;
        int rc = cli.OpenNode(c(name), &size, VN_OPEN_READ);
        if (rc) return rc;
        out->assign(size, '\0');
        if ((rc = cli.ReadBlock(reinterpret_cast<unsigned char*>(&(*out)[0]), size)) != 0) return rc;
        return cli.CloseNode();
    }

    // Commands the server received in session i.
    std::vector<std::string> commands(size_t i) {
        std::vector<std::string> out;
        auto s = server_->sessions();
        if (i < s.size())
            for (const auto& c : s[i].commands) out.push_back(c.line);
        return out;
    }

    // The sessions so far, for failure messages.
    std::string dump() {
        std::string out;
        for (const auto& s : server_->sessions()) {
            out += "session from " + s.peer + " (" + s.end + ")\n";
            for (const auto& c : s.commands) out += "  > " + c.line.substr(0, 200) + (c.mac ? (c.macOk ? " [mac ok]" : " [mac bad]") : "") + "\n";
            for (const auto& r : s.replies) out += "  < " + r.substr(0, 200) + "\n";
        }
        return out;
    }

    void fault(const std::function<void(msgserver::Faults&)>& f) { server_->faults(f); }

    TempDir folders_;
    std::unique_ptr<msgserver::MsgServer> server_;
    char identity_[SVN_MAX_REPLY + 1] = "";
};

}  // namespace zelto::test
