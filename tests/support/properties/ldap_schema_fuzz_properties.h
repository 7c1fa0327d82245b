// What must hold for any byte string given to the LDAP client as a saved schema. The fuzz
// target calls this, and the unit tests replay the committed corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ldap/schema/ldap_schema_store.h"

namespace zelto::test {

// The saved form of a loaded schema, or empty.
inline std::vector<uint8_t> saved_schema(TASN1& schema, int loaded) {
    long n = 0;
    if (zelto::ldap::save_schema(schema, loaded, nullptr, &n) || n <= 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(n));
    if (zelto::ldap::save_schema(schema, loaded, out.data(), &n)) return {};
    return out;
}

inline bool lists_complete(const SCHEMA_STRUCT* s) {
    const SCHEMA_LIST* lists[] = {&s->attributeTypes, &s->objectClasses, &s->matchingRules, &s->matchingRuleUses,
                                  &s->contentRules,   &s->structureRules, &s->nameForms,    &s->syntaxes};
    for (const SCHEMA_LIST* l : lists) {
        if (l->count < 0 || (l->count > 0 && !l->items)) return false;
        for (int i = 0; i < l->count; ++i)
            if (!l->items[i]) return false;
        if (l->items && l->items[l->count]) return false;
    }
    return true;
}

// A schema that loads saves to a form that loads and saves to itself; a parse either gives
// complete lists or fails with a schema code, and leaves nothing behind.
inline bool ldap_schema_properties(const uint8_t* data, size_t size) {
    TASN1 schema(0x30);
    int loaded = 0;
    const int rc = zelto::ldap::load_saved_schema(schema, loaded, data, static_cast<long>(size));
    if (rc) return rc == LDAPC_ERR_SCHEMA_LOADED && loaded == 0 && saved_schema(schema, loaded).empty();
    bool ok = loaded == 1;
    const std::vector<uint8_t> saved = saved_schema(schema, loaded);
    TASN1 again(0x30);
    int loadedAgain = 0;
    ok &= !saved.empty() &&
          zelto::ldap::load_saved_schema(again, loadedAgain, saved.data(), static_cast<long>(saved.size())) == 0 &&
          saved_schema(again, loadedAgain) == saved;

    SCHEMA_STRUCT* info = nullptr;
    SCHEMA_STRUCT* out = nullptr;
    int code = 0;
    char* pos = nullptr;
    switch (zelto::ldap::parse_schema(schema, loaded, info, &out, &code, &pos)) {
    case 0:
        ok &= out == info && info && code == 0 && !pos && lists_complete(info);
        break;
    case LDAPC_ERR_SCHEMA_PARSE:
        // The code is libldap's own, handed on as it comes: its parsers refuse a malformed
        // "X-" extension without setting one.
        ok &= !out && !info && pos;
        break;
    case LDAPC_ERR_SCHEMA_FORMAT:
    case LDAPC_ERR_RESPONSE_FORMAT:
        ok &= !out && !info && code == 0 && !pos;
        break;
    default:
        ok = false;
    }
    zelto::ldap::clear_schema(info);
    return ok;
}

}  // namespace zelto::test
