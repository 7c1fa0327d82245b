/*
 * Holds one process-wide hook atomically; each at_step loads it afresh, so a change applies from
 * the next step.
 */
#include "net/ldap/ldap_step_hook.h"

#include <atomic>

namespace zelto::ldap {

namespace {
std::atomic<LdapStepHook> g_step_hook{nullptr};
}

void set_step_hook(LdapStepHook hook) { g_step_hook.store(hook); }

void at_step(TLDAPCLIENT& client, LdapStep step) {
    if (const LdapStepHook hook = g_step_hook.load()) hook(client, step);
}

}  // namespace zelto::ldap
