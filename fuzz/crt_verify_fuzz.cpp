// Any byte string split into two DER candidates (a 2-octet big-endian length, the first,
// then the second) given to the certificate verifier as CA, CRL and certificate: every call
// answers a code, Verify never changes what CheckCA and CheckCRL report, and nothing is read
// outside the input. No provider is bound, so signature checks fail with a code.
#include <cstddef>
#include <cstdint>

#include "crt_verify.h"
#include "pki/crt_verify_clock.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
// A fixed "now" (2026-12-20 UTC, inside the seeds' validity), so that an input's verdict
// does not change with the date.
time_t fixed_clock() { return 1797724800; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelto::crt_verify_set_clock(fixed_clock);
    if (size < 2) return 0;
    size_t first = static_cast<size_t>(data[0]) << 8 | data[1];
    if (first > size - 2) first = size - 2;
    const uint8_t* a = data + 2;
    const uint8_t* b = a + first;
    const size_t second = size - 2 - first;

    TCRTVERIFY v;
    v.SetCA(a, first);
    v.SetCRL(b, second, 1);
    const char* policies[] = {"1.2.398.3.3.2.1", nullptr};
    v.SetPolicy(0, policies, 1);
    v.SetPolicy(1, policies + 1, 1);
    const int ca = v.CheckCA(), crl = v.CheckCRL();
    v.Verify(a, first);
    v.Verify(b, second);
    check(v.CheckCA() == ca && v.CheckCRL() == crl);
    v.SetCRL(a, first, 0);
    v.Verify(b, second);
    return 0;
}
