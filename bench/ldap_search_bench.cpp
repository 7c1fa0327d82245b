// A paged search (page 500) over 20,000 entries of one slapd (tests/peers/slapd.sh): the
// library's client beside the ldapsearch command with "-E pr=500/noprompt" (the anchor) on
// the same server and filter, in the same run. The figure to quote is the ratio of the two
// times. ZELTO_LDAP_BENCH_ENTRIES sets the number of entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ldap_filter.h"
#include "support/peers/slapd_peer.h"
#include "tldapclient.h"

namespace {

zelto::test::SlapdPeer* g_slapd = nullptr;
int g_entries = 20000;
const char kBulk[] = "ou=bench,o=Zelto,c=KZ";

char* c(const char* s) { return const_cast<char*>(s); }
unsigned char* uc(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }

bool populate() {
    TLDAPCLIENT admin;
    const std::string url =
        "ldap://admin:Secret-0@127.0.0.1:" + std::to_string(g_slapd->ldapPort()) + "/cn=admin,o=Zelto,c=KZ";
    if (admin.Bind(c(url.c_str())) != 0) return false;
    ATTR_VAL ou[] = {{uc("organizationalUnit"), 18}, {}};
    ATTR_VAL name[] = {{uc("bench"), 5}, {}};
    ATTR folder[] = {{c("objectClass"), 1, ou, 0}, {c("ou"), 1, name, 0}};
    if (admin.Add(c(kBulk), folder, 2) != 0) return false;
    for (int i = 0; i < g_entries; ++i) {
        const std::string cn = "person" + std::to_string(i);
        const std::string dn = "cn=" + cn + "," + kBulk;
        ATTR_VAL oc[] = {{uc("person"), 6}, {}};
        ATTR_VAL cnv[] = {{uc(cn.c_str()), static_cast<long>(cn.size())}, {}};
        ATTR_VAL sn[] = {{uc("Benchmark"), 9}, {}};
        ATTR person[] = {{c("objectClass"), 1, oc, 0}, {c("cn"), 1, cnv, 0}, {c("sn"), 1, sn, 0}};
        if (admin.Add(c(dn.c_str()), person, 3) != 0) return false;
    }
    admin.UnBind();
    return true;
}

void BM_ClientPagedSearch(benchmark::State& state) {
    const std::string url = "ldap://127.0.0.1:" + std::to_string(g_slapd->ldapPort());
    for (auto _ : state) {
        TLDAPCLIENT client;
        TFILTER f;
        fqueue* people = f.f_Equal(c("objectClass"), uc("person"), 6);
        void* h = nullptr;
        if (client.NoBind(c(url.c_str())) != 0 ||
            client.SearchPagesStart(&h, c(kBulk), 1, 0, "cn", false, people->der, 0, 0, 500, 1) != 0) {
            state.SkipWithError("search failed");
            break;
        }
        ATTR* attrs = nullptr;
        int count = 0, finished = 0, entries = 0, rc;
        while ((rc = client.SearchPagesNext(h, &attrs, &count, &finished, nullptr)) == -1) ++entries;
        client.SearchPagesStop(h);
        client.UnBind();
        if (rc != 0 || entries != g_entries) {
            state.SkipWithError("search incomplete");
            break;
        }
    }
    state.counters["entries"] = g_entries;
}
BENCHMARK(BM_ClientPagedSearch)->Unit(benchmark::kMillisecond);

void BM_LdapsearchCommand(benchmark::State& state) {
    const std::string cmd = "ldapsearch -x -LLL -E pr=500/noprompt -H ldap://127.0.0.1:" +
                            std::to_string(g_slapd->ldapPort()) + " -b " + kBulk +
                            " -s one '(objectClass=person)' cn >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ldapsearch failed");
            break;
        }
    }
    state.counters["entries"] = g_entries;
}
BENCHMARK(BM_LdapsearchCommand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* n = std::getenv("ZELTO_LDAP_BENCH_ENTRIES")) g_entries = std::atoi(n);
    zelto::test::SlapdPeer slapd;
    g_slapd = &slapd;
    if (!slapd.ok() || !populate()) {
        std::fprintf(stderr, "slapd did not start or did not take the entries\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
