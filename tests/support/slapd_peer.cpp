/*
 * Runs an LDAP server for tests through the slapd.sh script in a fresh folder under /tmp, and
 * stops it and deletes that folder on destruction. The constructor reads the script's standard
 * output as KEY=VALUE lines for the ports, the ldapi socket path and the log file. countLog and
 * waitLog scan that log, so they need the SLAPD_LOG line to have been printed.
 */
#include "support/slapd_peer.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/tls_fixture.h"

namespace zelto::test {
namespace {

// The script is found from the source tree fixed at build time, not from the working directory.
std::string script() { return std::string(ZELTO_TEST_SOURCE_DIR) + "/tests/peers/slapd.sh"; }

}  // namespace

SlapdPeer::SlapdPeer() : SlapdPeer(std::string()) {}

SlapdPeer::SlapdPeer(const std::string& storeFolder) {
    char tmpl[] = "/tmp/zelto-slapd-XXXXXX";
    // When no folder can be made, folder_ stays empty, nothing is started, and the destructor has
    // nothing to stop.
    if (!mkdtemp(tmpl)) return;
    folder_ = tmpl;
    // Each argument is wrapped in single quotes for the shell; this process's pid is passed too.
    std::string cmd = "bash '" + script() + "' start '" + folder_ + "' '" + tls_pki_dir() + "' " +
                      std::to_string(getpid());
    if (!storeFolder.empty()) cmd += " '" + storeFolder + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    char line[512];
    int ldap = 0, ldaps = 0;
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const auto eq = s.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = s.substr(0, eq), value = s.substr(eq + 1);
        if (key == "LDAP_PORT") ldap = std::atoi(value.c_str());
        if (key == "LDAPS_PORT") ldaps = std::atoi(value.c_str());
        // The path and log are kept even when the script later fails; the ports below are not.
        if (key == "LDAPI_PATH") ldapiPath_ = value;
        if (key == "SLAPD_LOG") logPath_ = value;
    }
    // The ports count only when the script exits with status 0.
    if (pclose(p) == 0) {
        ldapPort_ = ldap;
        ldapsPort_ = ldaps;
    }
}

SlapdPeer::~SlapdPeer() {
    if (folder_.empty()) return;
    const std::string stop = "bash '" + script() + "' stop '" + folder_ + "'";
    // The folder is removed only after a stop that reports success, so a server that is still
    // running keeps its files.
    if (std::system(stop.c_str()) != 0) return;
    if (std::system(("rm -rf '" + folder_ + "'").c_str()) != 0) return;
}

// Counts matching lines, not matches: a line holding the needle twice counts once. A log that
// cannot be opened gives 0.
int SlapdPeer::countLog(const std::string& needle) const {
    std::ifstream in(logPath_);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

// Polls at most 40 times, 50 ms apart (about 2 s), and returns the last count, which can still be
// below atLeast.
int SlapdPeer::waitLog(const std::string& needle, int atLeast) const {
    int n = countLog(needle);
    for (int i = 0; i < 40 && n < atLeast; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = countLog(needle);
    }
    return n;
}

}  // namespace zelto::test
