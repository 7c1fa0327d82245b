// The LDAP client's call deadline: every wait of a call on the socket gets what is left of
// one time-out for the whole call, so a peer that drips its bytes cannot stretch the call.
#include <chrono>

#include "tldapclient.h"
#include "tsock.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TLDAPCLIENT::BeginCall() {
    if (callDepth++ == 0) callEndMs = now_ms() + static_cast<int64_t>(callSeconds) * 1000;
}

void TLDAPCLIENT::EndCall() {
    if (callDepth > 0 && --callDepth == 0) sock->SetTOut(callSeconds);
}

long TLDAPCLIENT::CallTimeLeftMs() {
    if (callDepth == 0) return static_cast<long>(callSeconds) * 1000;
    const int64_t left = callEndMs - now_ms();
    return left > 0 ? static_cast<long>(left) : 0;
}

bool TLDAPCLIENT::arm_socket() {
    const long left = CallTimeLeftMs();
    if (left <= 0) return false;
    // The socket waits in whole seconds: the last second of a call is waited whole.
    sock->SetTOut(static_cast<int>((left + 999) / 1000));
    return true;
}

// The socket's exact read ends within its time-out from its start however the bytes come,
// and that time-out is what is left of the call.
int TLDAPCLIENT::read_exact(unsigned char* buf, long n) {
    if (n <= 0) return 0;
    if (!arm_socket()) {
        drop_connection();
        return LDAPC_ERR_SOCK_TIMEOUT;
    }
    long m = n;
    const int rc = sock->ReadData(buf, &m, 1);
    return rc != 0 ? conv_error_sock(rc, LDAPC_KIND_RECEIVE) : 0;
}
