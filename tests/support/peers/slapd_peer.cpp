#include "support/peers/slapd_peer.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/peers/tls_fixture.h"

namespace zelto::test {
namespace {

std::string script() { return peer_script("slapd.sh"); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// slapd answers a search of its root entry on the ldap:// port (a listening port alone could
// still belong to a server that is opening its database).
bool answers_search(const std::vector<int>& ports) { return directory_answers_search(ports[0]); }

}  // namespace

bool directory_answers_search(int port) {
    // A server that accepts and never answers must not hold the start past its deadline: the
    // network time-out ends a connect that hangs, timeout(1) a search that never returns.
    const std::string cmd = "timeout 3 ldapsearch -o nettimeout=2 -l 2 -x -H ldap://127.0.0.1:" +
                            std::to_string(port) + " -b '' -s base -LLL namingContexts >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

SlapdPeer::SlapdPeer() : SlapdPeer(std::string()) {}

SlapdPeer::SlapdPeer(const std::string& storeFolder) {
    char tmpl[] = "/tmp/zelto-slapd-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    folder_ = tmpl;
    ldapiPath_ = folder_ + "/ldapi";
    std::string prepare = "bash " + quoted(script()) + " prepare " + quoted(folder_) + " " + quoted(tls_pki_dir());
    if (!storeFolder.empty()) prepare += " " + quoted(storeFolder);
    if (std::system(prepare.c_str()) != 0) return;
    std::string why;
    const std::string folder = folder_;
    server_ = PeerProcess::launch(
        [folder](const std::vector<int>& ports) {
            return std::vector<std::string>{"/bin/bash", script(), "run", folder, std::to_string(ports[0]),
                                            std::to_string(ports[1])};
        },
        2, "127.0.0.1", &why, 60000, answers_search);
    if (!server_) {
        std::fprintf(stderr, "slapd did not start: %s\n", why.c_str());
        return;
    }
    ldapPort_ = server_->ports()[0];
    ldapsPort_ = server_->ports()[1];
}

SlapdPeer::~SlapdPeer() {
    server_.reset();
    if (folder_.empty()) return;
    if (std::system(("rm -rf " + quoted(folder_)).c_str()) != 0) return;
}

int SlapdPeer::countLog(const std::string& needle) const {
    if (!server_) return 0;
    std::ifstream in(server_->logPath());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

// slapd writes its log lines after it answers, so a line may come a moment after the reply;
// on a busy machine, many seconds after.
int SlapdPeer::waitLog(const std::string& needle, int atLeast) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int n = countLog(needle);
    while (n < atLeast && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = countLog(needle);
    }
    return n;
}

}  // namespace zelto::test
