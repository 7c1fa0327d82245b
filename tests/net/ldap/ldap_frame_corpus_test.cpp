// The committed seeds of the LDAP frame fuzz target, replayed through its property: server
// streams read by the client's framing.
#include <gtest/gtest.h>

#include "support/fuzz/corpus_replay.h"
#include "support/properties/ldap_frame_fuzz_properties.h"

TEST(FuzzCorpus, LdapFrame) { zelto::test::replay_corpus("ldap_frame", zelto::test::ldap_frame_properties); }
