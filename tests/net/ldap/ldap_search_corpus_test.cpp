// The committed seeds of the LDAP search fuzz target, replayed through its property: server
// answers read by SearchNext, SearchPagesNext in both modes and LoadSchema/ParseSchema.
#include <gtest/gtest.h>

#include "support/fuzz/corpus_replay.h"
#include "support/properties/ldap_search_fuzz_properties.h"

TEST(FuzzCorpus, LdapSearch) {
    zelto::test::replay_corpus("ldap_search", zelto::test::ldap_search_properties);
}
