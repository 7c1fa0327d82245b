// Leak-checker settings of the net test program (no tests here). The library links libldap,
// which brings Debian's libsasl2 into every process; the SASL tests then dlopen that same
// library under another name, and the dynamic loader keeps the extra name and dependency
// list for as long as the library stays loaded. Those allocations are the loader's own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:add_name_to_object\n"
           "leak:_dl_map_object_deps\n";
}
