// What must hold for any byte string given to the certificate verifier. The fuzz target
// calls this, and the unit tests replay the committed corpus through it.
//
// The input is split into two DER candidates (a 2-octet big-endian length, the first, then
// the second), given to a fresh verifier as CA, CRL and certificate: every call answers a
// code, Verify never changes what CheckCA and CheckCRL report, and nothing is read outside
// the input. "Now" is fixed (2026-12-20 UTC, inside the seeds' validity), so that an input's
// verdict does not change with the date.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crt_verify.h"
#include "pki/verify/crt_verify_clock.h"
#include "support/fuzz/two_candidates.h"

namespace zelto::test {

inline time_t crt_verify_fuzz_clock() { return 1797724800; }

inline bool crt_verify_properties(const uint8_t* data, size_t size) {
    TwoCandidates in;
    if (!split_two_candidates(data, size, in)) return true;
    const uint8_t *a = in.a, *b = in.b;
    const size_t first = in.first, second = in.second;

    crt_verify_set_clock(crt_verify_fuzz_clock);
    TCRTVERIFY v;
    v.SetCA(a, first);
    v.SetCRL(b, second, 1);
    const char* policies[] = {"1.2.398.3.3.2.1", nullptr};
    v.SetPolicy(0, policies, 1);
    v.SetPolicy(1, policies + 1, 1);
    const int ca = v.CheckCA(), crl = v.CheckCRL();
    v.Verify(a, first);
    v.Verify(b, second);
    const bool unchanged = v.CheckCA() == ca && v.CheckCRL() == crl;
    v.SetCRL(a, first, 0);
    v.Verify(b, second);
    crt_verify_set_clock(nullptr);
    return unchanged;
}

}  // namespace zelto::test
