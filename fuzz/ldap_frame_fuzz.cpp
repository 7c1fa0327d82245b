// LDAP response framing: the client reads whatever a server sends from a socket pair. The
// first input byte picks the awaited response, the rest is the stream; responses are read
// until the client reports an error or the stream ends. Every result must be a known code
// and the client must stay usable (nothing read past the stream, nothing leaked).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tldapclient.h"
#include "tsock.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FrameReader : public TLDAPCLIENT {
public:
    int read(unsigned char wait) {
        expectTag = wait;
        return recv_response(wait == 'a' ? result : entry);
    }
};
#pragma GCC diagnostic pop

// Server result codes pass through (those that collide with the client's own are 80), so every
// code is -1 or above.
bool knownCode(int rc) { return rc >= -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The stream is written before it is read: keep it within the socket buffer.
    if (size < 1 || size > 100000) return 0;
    static const unsigned char kWaits[] = {'a', 'e', 'g', 'i', 'k', 'o', 'x'};
    const unsigned char wait = kWaits[data[0] % sizeof kWaits];
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int sndbuf = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t off = 1;
    while (off < size) {
        const ssize_t w = write(fds[1], data + off, size - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    close(fds[1]);

    FrameReader client;
    client.SetTimeOut(1);
    client.sock->fd = fds[0];
    client.msgId = 1;
    for (int i = 0; i < 64 && client.isConnect(); ++i) {
        const int rc = client.read(wait);
        if (!knownCode(rc)) abort();
        if (client.GetReferralCount() < 0 || client.GetReferralCount() > LDAPC_MAX_REFERRALS) abort();
        for (int k = 0; k < client.GetReferralCount(); ++k)
            if (!client.GetReferralURL(k)) abort();
        if (rc >= 200 && rc != LDAPC_REFERENCE) break;
    }
    if (client.sock->fd >= 0) {
        close(client.sock->fd);
        client.sock->fd = -1;
    }
    return 0;
}
