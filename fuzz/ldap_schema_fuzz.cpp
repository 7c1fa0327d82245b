// Any byte string as the LDAP client's saved schema: loaded, saved, reloaded and parsed by
// libldap's schema description parsers.
#include <cstddef>
#include <cstdint>

#include "support/properties/ldap_schema_fuzz_properties.h"

// libldap's description parsers lose part of a description they reject (the name of an
// extension whose value is malformed, for example); those leaks are libldap's own. Stacks
// are unwound in full so that the suppression sees the parser under libldap's allocator;
// the unit tests check the library's own freeing of parsed records under the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:ldap_str2\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zelto::test::ldap_schema_properties(data, size)) __builtin_trap();
    return 0;
}
