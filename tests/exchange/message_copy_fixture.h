// Secure messages on the test message server: alice makes a real message for bob (compressed,
// encrypted for him, signed by her), sends it through an exchange handle, bob receives it
// through his. The certificate cache of a private IPC namespace gives the envelope bob's
// exchange certificate; signers' certificates come from the server's certificate nodes.
#pragma once

#include <sched.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carch_composite.h"
#include "cert_cache.h"
#include "exchange/exchange_fixture.h"
#include "exchange/server_store_fixture.h"
#include "support/env/scratch_dir.h"
#include "support/env/stepped_child.h"
#include "tcertificate.h"

namespace zelto::test {

// The cache is made in an IPC namespace of this program's own, never the host's.
inline bool own_ipc_namespace() {
    static const bool own = unshare(CLONE_NEWIPC) == 0;
    return own;
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The serial of a certificate in the library's INTEGER convention.
inline std::vector<unsigned char> serial_of(const testpki::Bytes& der) {
    TCertificate c;
    unsigned char* sn = nullptr;
    long n = 0;
    if (c.SetCertificate(const_cast<unsigned char*>(der.data()), static_cast<long>(der.size())) != 0 ||
        c.GetSerialNumber(&sn, &n) != 0)
        return {};
    return std::vector<unsigned char>(sn, sn + n);
}

// Puts a certificate into the cache for dn and keyOid (found by those or by its serial).
inline int cache_certificate(const char* dn, const char* keyOid, const testpki::Bytes& der) {
    std::vector<unsigned char> sn = serial_of(der);
    return AddCertNode(sn.data(), static_cast<int>(sn.size()), const_cast<char*>(dn), const_cast<char*>(keyOid),
                       nullptr, 0, const_cast<unsigned char*>(der.data()), static_cast<int>(der.size()),
                       static_cast<unsigned long>(time(nullptr)));
}

class MessageCopyTest : public ServerStoreTest {
protected:
    void SetUp() override {
        if (!own_ipc_namespace()) GTEST_SKIP() << "unshare(CLONE_NEWIPC) needs root";
        ServerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        DelCertCache();  // what an earlier test cached is gone
        ASSERT_EQ(InitCertCache(), 0);
        const ServerPki& pki = ServerPki::get();
        // The envelope's store finds bob by his DN and alice's exchange key OID; vcCheckConfirm
        // finds the signers of confirmations by serial.
        ASSERT_EQ(cache_certificate(kBobDn, testpki::kSystemExchKeyOid, pki.certs("bob").exch), 0);
        ASSERT_EQ(cache_certificate(kBobDn, testpki::kSystemSignKeyOid, pki.certs("bob").sig), 0);
        for (const char* d : {"out", "alice", "bob", "repeat"}) mkdir((work_ / d).c_str(), 0700);
    }

    // A handle on the server as user (dirtype 0 "dwn", 1 "upl"), through a proxy when given.
    int openRemote(Handle& h, const char* user, const char* dn, int dirtype, msgserver::MsgServer* srv = nullptr,
                   int proxyType = 0, int proxyPort = 0) {
        srv = srv ? srv : server_.get();
        char reply[VC_DN_SIZE] = "";
        return vcOpenRemote(h.out(), ServerStoreTest::c(srv->ip()), ServerStoreTest::c(std::to_string(srv->port())),
                            ServerStoreTest::c(user), ServerStoreTest::c(dn), dirtype, 20, 300, reply,
                            ServerStoreTest::c("ldap://"), 0, 3600, proxyType,
                            ServerStoreTest::c(proxyType ? "127.0.0.1" : ""), proxyPort, ServerStoreTest::c(""),
                            ServerStoreTest::c(""), ServerStoreTest::c(""));
    }

    // A secure message from alice to bob holding content, in folder out: its file name.
    std::string makeMessage(const std::string& content, const std::string& nameAs = "") {
        const std::string src = work_ / "source.txt";
        put_file(src, std::vector<uint8_t>(content.begin(), content.end()));
        char ref[33] = "";
        char* to[] = {const_cast<char*>(kBobDn)};
        const int rc = CreateCMSFromFile(ServerStoreTest::c(work_.path()), ServerStoreTest::c(src),
                                         ServerStoreTest::c("alice"), const_cast<char*>(kAliceDn),
                                         ServerStoreTest::c(""), 0, ServerStoreTest::c(""), 3600, to, 1,
                                         ServerStoreTest::c(work_ / "out"), ref, 3, ServerStoreTest::c("report"), 0,
                                         false);
        EXPECT_EQ(rc, 0) << CArchSmpLastError;
        std::string name = std::string(ref) + ".cms";
        if (!nameAs.empty()) {
            EXPECT_EQ(rename((work_ / "out/" + name).c_str(), (work_ / "out/" + nameAs).c_str()), 0);
            name = nameAs;
        }
        return name;
    }

    // vcCopyMessage with its three outputs kept.
    int copy(Handle& dst, const std::string& name, Handle& src) {
        conf_ = nullptr;
        conflen_ = -1;
        std::memset(conftext_, 'x', sizeof conftext_);
        const int rc = vcCopyMessage(dst.get(), ServerStoreTest::c(name), src.get(), &conf_, &conflen_, conftext_);
        // The block belongs to the destination handle: kept here past its close.
        confBlock_ = conf_ ? std::string(reinterpret_cast<char*>(conf_), static_cast<size_t>(conflen_)) : "";
        return rc;
    }

    // alice sends name from out; the result of the copy.
    int send(const std::string& name) {
        Handle local, remote;
        EXPECT_EQ(local.openLocal(work_ / "out"), 0);
        EXPECT_EQ(openRemote(remote, "alice", kAliceDn, 1), 0) << dump();
        return copy(remote, name, local);
    }

    // bob receives name into his folder (with the repeat folder when interval is not 0); the
    // result of the copy, with the handle's detail in *detail. beforeCopy runs after his
    // login, right before the copy.
    int receive(const std::string& name, int* detail = nullptr, int interval = 0,
                const std::function<void()>& beforeCopy = {}) {
        Handle local, remote;
        EXPECT_EQ(local.openLocal(work_ / "bob"), 0);
        if (interval) {
            std::string dir = work_ / "repeat";
            EXPECT_EQ(vcSetParam(local.get(), 14, ServerStoreTest::c(dir), interval, 0), 0);
        }
        EXPECT_EQ(openRemote(remote, "bob", kBobDn, 0), 0) << dump();
        if (beforeCopy) beforeCopy();
        const int rc = copy(local, name, remote);
        if (detail) *detail = vcGetLastError(local.get());
        return rc;
    }

    // A node of a user's server folder read over the protocol.
    std::string serverNode(const char* user, const char* dn, const std::string& folder, const std::string& name) {
        auto cli = in(folder, user, dn);
        std::string out;
        EXPECT_EQ(get(*cli, name, &out), 0) << dump();
        cli->Disconnect();
        return out;
    }

    // The text of a confirmation block checked as signer's.
    static std::string checked(const char* signer, const std::string& block, int* rc = nullptr) {
        CMS_SIGN_INFO* info = nullptr;
        const int r = vcCheckConfirm(const_cast<char*>(signer),
                                     reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())), block.size(), &info);
        if (rc) *rc = r;
        if (r != 0 || !info || !info->content) return "";
        return std::string(reinterpret_cast<const char*>(info->content), static_cast<size_t>(info->contentLen));
    }

    // From here on the server runs in a process of its own, on the same port, for as long as
    // the child answered lives (null when it could not start): a receiver run in a child of
    // this program never inherits a lock that one of the server's threads held at the fork
    // (the allocator's, under the sanitizers). faults, when given, are the new server's.
    std::unique_ptr<SteppedChild> serveFromOwnProcess(const std::function<void(msgserver::Faults&)>& faults = {}) {
        if (!ownProcessPort_) {
            ownProcessPort_ = server_->port();
            server_->Stop();
        }
        auto child = std::make_unique<SteppedChild>([this, faults](StepGate& gate) -> std::string {
            msgserver::Config cfg = server_->config();
            cfg.port = ownProcessPort_;
            msgserver::MsgServer srv(cfg);
            if (faults) srv.faults(faults);
            if (srv.Start() != 0) return srv.error();
            for (;;) gate.stop();  // serves until the test ends it
        });
        if (child->reached()) return child;
        ADD_FAILURE() << "the server process did not start: " << child->result();
        return nullptr;
    }

    ScratchDir work_;
    int ownProcessPort_ = 0;
    unsigned char* conf_ = nullptr;
    long conflen_ = -1;
    std::string confBlock_;
    char conftext_[VC_PATH_SIZE + 16];
};

}  // namespace zelto::test
