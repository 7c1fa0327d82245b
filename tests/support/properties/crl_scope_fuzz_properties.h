// What must hold for any byte string given to the readers of what a CRL covers and of a
// certificate's critical extensions. The fuzz target calls this, and the unit tests replay
// the committed corpus through it.
//
// The input is split into two candidates (a 2-octet big-endian length, the first, then the
// second): the first is read as a CRL, the second as a certificate, and both raw as
// Extensions and as distribution points. Every reader answers one of its codes and reads
// nothing outside the input; a CRL's scope is its own scope, and a complete CRL covers every
// certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crt_verify.h"
#include "pki/verify/crl_scope.h"
#include "pki/verify/crt_verify_parts.h"
#include "pki/verify/known_extensions.h"
#include "support/fuzz/two_candidates.h"
#include "tcertificate.h"
#include "tcrl.h"

namespace zelto::test {

inline bool crl_scope_properties(const uint8_t* data, size_t size) {
    TwoCandidates in;
    if (!split_two_candidates(data, size, in)) return true;
    const uint8_t *a = in.a, *b = in.b;
    const size_t first = in.first, second = in.second;
    bool ok = true;

    for (const uint8_t* p : {a, b}) {
        const size_t n = p == a ? first : second;
        for (ExtensionsOf kind : {ExtensionsOf::Certificate, ExtensionsOf::Crl, ExtensionsOf::CrlEntry})
            check_critical_extensions(p, n, kind);
        std::vector<PointNames> points;
        PointNames names;
        read_full_points(p, n, std::vector<uint8_t>(a, a + first), points);
        read_point_name(p, n, std::vector<uint8_t>(b, b + second), names);
        ok &= names_meet(names, names) == !names.empty();
    }

    CrlScope scope;
    bool scoped = false;
    TCRL crl;
    if (crl.SetCRLTree(a, static_cast<long>(first)) == CRL_OK) {
        const int rc = read_crl_scope(crl, a, first, scope);
        ok &= rc == CRTV_OK || rc == CRTV_ERR_CRL || rc == CRTV_ERR_CRL_SCOPE || rc == CRTV_ERR_CRITICAL_EXTENSION;
        scoped = rc == CRTV_OK;
        ok &= !scoped || same_scope(scope, scope);
    }
    TCertificate cert;
    if (cert.SetCertificate(b, static_cast<long>(second)) == CERT_OK) {
        const int rc = crt_check_critical_extensions(&cert);
        ok &= rc == CRTV_OK || rc == CRTV_ERR_CERT || rc == CRTV_ERR_CRITICAL_EXTENSION;
        if (scoped) {
            const int covered = crl_covers(scope, cert);
            ok &= !scope.complete() || covered == CRTV_OK;
        }
        ok &= crl_covers(CrlScope{}, cert) == CRTV_OK;
    }
    return ok;
}

}  // namespace zelto::test
