// Printers of a parsed DN record (leaf first) and the accessors of its parts.
#include <cstring>
#include <string>

#include "dn_info.h"
#include "foundation/dn/dn_record.h"
#include "foundation/dn/dn_text.h"

namespace zelto::dn {

Vocabulary vocabulary_of(const _DN_INFO& info) {
    if (info.store && std::strcmp(info.store, DN_EXT_STORE) == 0) return cert_vocabulary();
    return ldap_vocabulary();
}

bool record_ok(const _DN_INFO* info) {
    if (!info || info->count < 0 || info->count > DN_MAX_PARTS) return false;
    for (int i = 0; i < info->count; ++i)
        if (!info->value[i]) return false;
    return true;
}

// Appends to out without clearing it, from the last slot back to the first, so a root-first record
// comes out leaf first: parts C=KZ, O=Org, CN=Ivan with sep "," give "CN=Ivan,O=Org,C=KZ".
bool print_record(const _DN_INFO& info, bool whole, std::string_view sep, std::string& out) {
    if (!record_ok(&info)) return false;
    const Vocabulary v = vocabulary_of(info);
    for (int i = info.count - 1; i >= 0; --i) {
        if (i != info.count - 1) out += sep;
        // With whole, a part holding a sub-record prints all its attributes joined by "+", named
        // from the sub-record's own vocabulary, instead of the single stored value.
        if (whole && info.ext[i]) {
            // A sub-record prints its own attributes, never sub-records of its own.
            if (!print_record(*info.ext[i], false, "+", out)) return false;
            continue;
        }
        const char* name = token_name(info.type[i], v);
        if (!name) return false;
        out += name;
        out += '=';
        out += info.value[i];
    }
    return true;
}

}  // namespace zelto::dn

using namespace zelto::dn;

extern "C" {

// On a print failure out is cleared and null returned; null arguments return null before out is
// touched.
char* int_dns2dn_ex(bool whole, const _DN_INFO* info, const char* sep, char* out, size_t outsz) {
    if (!info || !sep || !out) return nullptr;
    std::string text;
    if (!print_record(*info, whole, sep, text)) {
        clear_out(out, outsz);
        return nullptr;
    }
    return put_out(text, out, outsz) ? out : nullptr;
}

// The dn variants print each part's stored value; the rdn variants print multi-valued parts whole.
char* dns2dn(const _DN_INFO* info, char* out, size_t outsz) {
    return int_dns2dn_ex(false, info, ",", out, outsz);
}
char* dns2rdn(const _DN_INFO* info, char* out, size_t outsz) {
    return int_dns2dn_ex(true, info, ",", out, outsz);
}
char* dns2dn_ex(const _DN_INFO* info, const char* sep, char* out, size_t outsz) {
    return int_dns2dn_ex(false, info, sep, out, outsz);
}
char* dns2rdn_ex(const _DN_INFO* info, const char* sep, char* out, size_t outsz) {
    return int_dns2dn_ex(true, info, sep, out, outsz);
}

// Counts the length without terminator, one byte per separator, so it matches the "," printers but
// not the _ex ones with a longer sep. A result of 0 stands both for failure and for an empty
// record.
size_t int_dns2dn_size(bool whole, const _DN_INFO* info) {
    if (!record_ok(info)) return 0;
    const Vocabulary v = vocabulary_of(*info);
    size_t total = 0;
    for (int i = 0; i < info->count; ++i) {
        if (i) total += 1;
        if (whole && info->ext[i]) {
            const _DN_INFO* sub = info->ext[i];
            if (!record_ok(sub)) return 0;
            const size_t n = int_dns2dn_size(false, sub);
            if (n == 0 && sub->count > 0) return 0;  // a code its vocabulary lacks
            total += n;
            continue;
        }
        const char* name = token_name(info->type[i], v);
        if (!name) return 0;
        total += std::strlen(name) + 1 + std::strlen(info->value[i]);
    }
    return total;
}

size_t dns2dn_size(const _DN_INFO* info) { return int_dns2dn_size(false, info); }
size_t dns2rdn_size(const _DN_INFO* info) { return int_dns2dn_size(true, info); }

// Returns 1 for bad arguments and 2 for an index outside 0..count-1, counted root first; on 0,
// *name can still be null when the vocabulary lacks the code.
int dns2part(const _DN_INFO* info, int i, const char** name, const char** value) {
    if (!record_ok(info) || !name || !value) return 1;
    if (i < 0 || i >= info->count) return 2;
    *name = token_name(info->type[i], vocabulary_of(*info));
    *value = info->value[i];
    return 0;
}

// The leaf value, pointing into the record, so it lives only as long as the record.
const char* dns2last(const _DN_INFO* info) {
    if (!record_ok(info) || info->count == 0) return nullptr;
    return info->value[info->count - 1];
}

char* dns2gn(const _DN_INFO* info, char* out, size_t outsz) {
    if (!record_ok(info) || !out) return nullptr;
    const char* v = info->count ? info->value[info->count - 1] : "";
    return put_out(v, out, outsz) ? out : nullptr;
}

// The value before the leaf: with parts C, O, CN root first it is the O value; a single part gives
// its only value and an empty record gives "".
char* dns2sn(const _DN_INFO* info, char* out, size_t outsz) {
    if (!record_ok(info) || !out) return nullptr;
    const char* v = info->count >= 2 ? info->value[info->count - 2]
                    : info->count == 1 ? info->value[0]
                                       : "";
    return put_out(v, out, outsz) ? out : nullptr;
}

// Parsing with the LDAP vocabulary drops unknown names and puts the parts root first when test_rev
// says so; printing them leaf first, with multi-valued parts whole, gives the repaired text.
char* dn2repair(const char* dn, const char* sep, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return nullptr;
    return dns2rdn_ex(rec.get(), sep, out, outsz);
}

char* dn2gn(const char* dn, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return nullptr;
    return dns2gn(rec.get(), out, outsz);
}

char* dn2sn(const char* dn, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || dn_info(dn, rec.get()) != 0) return nullptr;
    return dns2sn(rec.get(), out, outsz);
}

// The first part with code 'n', counting root first; null when there is none or it does not fit in
// out.
char* dn2cn(const char* dn, char* out, size_t outsz) {
    DnRecord rec;
    if (!dn || !out || dn_info(dn, rec.get()) != 0) return nullptr;
    for (int i = 0; i < rec->count; ++i)
        if (rec->type[i] == 'n') return put_out(rec->value[i], out, outsz) ? out : nullptr;
    return nullptr;
}

}  // extern "C"
