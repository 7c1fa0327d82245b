// The comparison of two DNs by the subject they name: C, O and CN read with the certificate
// vocabulary, in UTF-8, compared by compare_dn.
#include "dn_subject.h"

#include <cstring>
#include <string>

#include "codepage.h"
#include "dn_info.h"
#include "dn_norm.h"

namespace {

// A parsed DN, freed with its record.
struct ParsedDn {
    _DN_INFO info{};
    ~ParsedDn() { dn_info_free(&info); }
};

// The C, O and CN values of a DN: the first of each type, root first; the attributes of a
// multi-valued part count as parts of their own.
struct SubjectParts {
    const char* c = nullptr;
    const char* o = nullptr;
    const char* cn = nullptr;

    void take(const _DN_INFO& info) {
        for (int i = info.count - 1; i >= 0; --i) {
            if (info.ext[i]) {
                take(*info.ext[i]);
                continue;
            }
            switch (info.type[i]) {
                case 'c': c = info.value[i]; break;
                case 'o': o = info.value[i]; break;
                case 'n': cn = info.value[i]; break;
                default: break;
            }
        }
    }
};

// A value in UTF-8: as it is when it already is UTF-8 (or plain ASCII), otherwise read as
// 8-bit text of the default code page (at most three octets per character).
std::string utf8_value(const char* value) {
    if (!*value || isUtf8(value)) return value;
    std::string out(3 * std::strlen(value) + 1, '\0');
    str2utf_cp_n(value, &out[0], out.size(), CP_CP1251_KZ);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// "C=..;O=..[;CN=..]" in UTF-8, or the DN as written when it does not parse or lacks C or O.
std::string subject_form(const char* dn) {
    ParsedDn parsed;
    if (dn_info_ex(dn, &parsed.info) != 0) return dn;
    SubjectParts parts;
    parts.take(parsed.info);
    if (!parts.c || !parts.o) return dn;
    std::string form = "C=" + utf8_value(parts.c) + ";O=" + utf8_value(parts.o);
    if (parts.cn) form += ";CN=" + utf8_value(parts.cn);
    return form;
}

}  // namespace

extern "C" int compare_dn_subject(const char* a, const char* b) {
    if (!a || !b) return compare_dn(a, b);
    return compare_dn(subject_form(a).c_str(), subject_form(b).c_str());
}
