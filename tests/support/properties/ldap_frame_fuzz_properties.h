// What must hold for any byte stream a server sends, read by the LDAP client's framing. The
// first byte picks the awaited response, the rest is the stream; responses are read until the
// client reports an error or the stream ends. The fuzz target calls this, and the unit tests
// replay the committed corpus through it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "tasn1.h"
#include "tldapclient.h"
#include "tsock.h"

namespace zelto::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class LdapFrameReader : public TLDAPCLIENT {
public:
    TASN1* tree(unsigned char wait) { return wait == 'a' ? result : entry; }
    int read(unsigned char wait) {
        expectTag = wait;
        return recv_response(tree(wait));
    }
};
#pragma GCC diagnostic pop

// The controls the client reports belong to the response just read: that message carries
// them as its third element, one control each.
inline bool ldap_controls_of_last_response(LdapFrameReader& client, TASN1* tree) {
    const int n = client.GetControlCount();
    if (n == 0) return true;
    int elements = 0, controls = 0;
    if (tree->InfoNode(nullptr, &elements, nullptr, nullptr, ASN1_END) != 0 || elements != 3 ||
        tree->InfoNode(nullptr, &controls, nullptr, nullptr, 2, ASN1_END) != 0 || controls != n)
        return false;
    for (int i = 0; i < n; ++i) {
        char* oid = nullptr;
        if (client.GetControlValue(i, &oid, nullptr, nullptr, nullptr) != 0 || !oid) return false;
    }
    return true;
}

inline bool ldap_frame_properties(const uint8_t* data, size_t size) {
    // The stream is written before it is read: keep it within the socket buffer.
    if (size < 1 || size > 100000) return true;
    static const unsigned char kWaits[] = {'a', 'e', 'g', 'i', 'k', 'o', 'x'};
    const unsigned char wait = kWaits[data[0] % sizeof kWaits];
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return true;
    int sndbuf = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t off = 1;
    while (off < size) {
        const ssize_t w = write(fds[1], data + off, size - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    close(fds[1]);

    bool ok = true;
    LdapFrameReader client;
    client.SetTimeOut(1);
    client.sock->fd = fds[0];
    client.msgId = 1;
    for (int i = 0; i < 64 && client.isConnect(); ++i) {
        const int rc = client.read(wait);
        // Server result codes pass through (those that collide with the client's own are 80),
        // so every code is -1 or above.
        ok &= rc >= -1;
        ok &= client.GetReferralCount() >= 0 && client.GetReferralCount() <= LDAPC_MAX_REFERRALS;
        for (int k = 0; k < client.GetReferralCount(); ++k) ok &= client.GetReferralURL(k) != nullptr;
        ok &= ldap_controls_of_last_response(client, client.tree(wait));
        if (rc >= 200 && rc != LDAPC_REFERENCE) break;
    }
    if (client.sock->fd >= 0) {
        close(client.sock->fd);
        client.sock->fd = -1;
    }
    return ok;
}

}  // namespace zelto::test
