#include "archive/cms_api/sign_holders.h"

#include "hlist.h"

namespace zelto::cmsmsg {

namespace {

// Process-wide and never destroyed, like the registries of the handle families: a holder
// may be released from a destructor that runs after static objects are gone.
THList& holders() {
    static THList* const list = new THList;
    return *list;
}

}  // namespace

bool register_holder(void* holder) { return holder && holders().add(holder) == 0; }

bool unregister_holder(void* holder) { return holder && holders().del(holder) == 0; }

}  // namespace zelto::cmsmsg
