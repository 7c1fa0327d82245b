// Connect, simple bind and unbind against one slapd (tests/peers/slapd.sh): the library's
// LDAP client beside libldap's ldap_sasl_bind_s (the anchor), in the same run. The figure
// to quote is the ratio of the two times.
#include <benchmark/benchmark.h>
#include <ldap.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/peers/slapd_peer.h"
#include "tldapclient.h"

namespace {

zelto::test::SlapdPeer* g_slapd = nullptr;
const char kDn[] = "cn=Ivan,ou=people,o=Zelto,c=KZ";
const char kCredentials[] = "ivan:Secret-1";  // the client sends "user:password"

void BM_ClientBind(benchmark::State& state) {
    const std::string url = "ldap://ivan:Secret-1@127.0.0.1:" + std::to_string(g_slapd->ldapPort()) + "/" + kDn;
    for (auto _ : state) {
        TLDAPCLIENT c;
        if (c.Bind(const_cast<char*>(url.c_str())) != 0) {
            state.SkipWithError("bind failed");
            break;
        }
        c.UnBind();
    }
}
BENCHMARK(BM_ClientBind)->Unit(benchmark::kMicrosecond);

void BM_LibldapBind(benchmark::State& state) {
    const std::string uri = "ldap://127.0.0.1:" + std::to_string(g_slapd->ldapPort());
    for (auto _ : state) {
        LDAP* ld = nullptr;
        if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) {
            state.SkipWithError("ldap_initialize failed");
            break;
        }
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        berval cred{static_cast<ber_len_t>(std::strlen(kCredentials)), const_cast<char*>(kCredentials)};
        const int rc = ldap_sasl_bind_s(ld, kDn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            state.SkipWithError("ldap_sasl_bind_s failed");
            break;
        }
    }
}
BENCHMARK(BM_LibldapBind)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zelto::test::SlapdPeer slapd;
    if (!slapd.ok()) {
        std::fprintf(stderr, "slapd did not start\n");
        return 1;
    }
    g_slapd = &slapd;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
