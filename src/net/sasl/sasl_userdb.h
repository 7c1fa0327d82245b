// The sessions' own user database for the SASL server: a property plugin registered with
// the library, so that a server session's password callbacks decide who exists instead of
// the library's database files.
#pragma once

namespace zelto::sasl {

// Name under which the plugin is registered (the option "auxprop_plugin" names it).
extern const char kSessionUserDb[];

// Registers the plugin once per process through the library's sasl_auxprop_add_plugin
// (addPlugin, NULL when the library lacks it); 0 done, else the library's code or -1.
int registerSessionUserDb(void* addPlugin);
// True once the plugin is registered.
bool sessionUserDbReady();

}  // namespace zelto::sasl
