// Any byte string as the server's answers to the LDAP client's searches, read entry by entry,
// page by page in both paging modes, or as the subschema entry that is then parsed.
#include <cstddef>
#include <cstdint>

#include "support/properties/ldap_search_fuzz_properties.h"

// As in the schema target: libldap's description parsers lose part of a description they
// reject; stacks are unwound in full so that the suppression sees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:ldap_str2\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::ldap_search_properties(data, size)) __builtin_trap();
    return 0;
}
