// A private slapd for one test program (tests/peers/slapd.sh): prepared in a folder of its
// own, started through the peer helper (peer_process.h) on 127.0.0.1 with free ports for
// ldap:// and ldaps:// and the socket <folder>/ldapi for ldapi://, ready once it answers a
// search, stopped by the destructor (and by the helper's watcher if the program dies). The
// directory's entries and passwords are listed in the script.
#pragma once

#include <memory>
#include <string>

#include "support/peers/peer_process.h"

namespace zelto::test {

// True when the directory on 127.0.0.1:port answers a search of its root entry within three
// seconds.
bool directory_answers_search(int port);

class SlapdPeer {
public:
    // Starts the server; ok() tells whether it answers.
    SlapdPeer();
    // A certificate store: the entries of storeFolder/data.ldif under the store schema, the
    // attributes of storeFolder/rootdse.ldif (when present) on the root entry.
    explicit SlapdPeer(const std::string& storeFolder);
    ~SlapdPeer();
    SlapdPeer(const SlapdPeer&) = delete;
    SlapdPeer& operator=(const SlapdPeer&) = delete;

    bool ok() const { return ldapPort_ > 0; }
    int ldapPort() const { return ldapPort_; }
    int ldapsPort() const { return ldapsPort_; }
    const std::string& ldapiPath() const { return ldapiPath_; }
    const std::string& folder() const { return folder_; }

    // Lines of the "-d stats" log that contain needle.
    int countLog(const std::string& needle) const;
    // Waits until at least atLeast lines contain needle (a minute at most); returns the count.
    int waitLog(const std::string& needle, int atLeast) const;

private:
    std::string folder_;
    std::string ldapiPath_;
    std::unique_ptr<PeerProcess> server_;
    int ldapPort_ = 0;
    int ldapsPort_ = 0;
};

}  // namespace zelto::test
