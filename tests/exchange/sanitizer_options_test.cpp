// Race-checker settings of the exchange test program (no tests here). With TZ unset, glibc's
// mktime and localtime_r free and copy the zone name on every call, under glibc's own zone
// lock. The checker does not see that lock, so two threads reading certificate times at once
// look like a race inside glibc; nothing of the library is involved.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
