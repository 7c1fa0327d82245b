// The modifyTimestamp of the server's subschema entry, as text and as a calendar time.
#include <cstring>
#include <ctime>
#include <string>

#include "net/ldap/schema/ldap_schema_store.h"
#include "time_text.h"

namespace zelto::ldap {
namespace {

// The first value of the first attribute of an entry read, when there is one.
bool first_value(const ATTR* attrs, int count, std::string& out) {
    if (!attrs || count < 1 || attrs[0].nvals < 1 || !attrs[0].vals) return false;
    const ATTR_VAL& v = attrs[0].vals[0];
    if (!v.val || v.len <= 0) return false;
    out.assign(reinterpret_cast<const char*>(v.val), static_cast<size_t>(v.len));
    return true;
}

bool digits(const char* p, int n, int& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        out = out * 10 + (p[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_odd_year(year) ? 29 : days[month - 1];
}

}  // namespace

int schema_time_text(const EntryRead& read, char* out) {
    ATTR* attrs = nullptr;
    int count = 0;
    char root[] = "";
    if (const int rc = read(root, "subschemaSubentry", &attrs, &count)) return rc;
    // The DN is copied out: the next read replaces the entry it points into.
    std::string subentry;
    if (!first_value(attrs, count, subentry)) return LDAPC_ERR_SCHEMA_NO_SUCH;
    if (const int rc = read(&subentry[0], "modifyTimestamp", &attrs, &count)) return rc;
    std::string stamp;
    if (!first_value(attrs, count, stamp)) return LDAPC_ERR_SCHEMA_NO_SUCH;
    if (stamp.size() >= LDAP_SCHEMA_TIME_SIZE || std::strlen(stamp.c_str()) != stamp.size())
        return LDAPC_ERR_SCHEMA_TIME;
    if (out) std::memcpy(out, stamp.c_str(), stamp.size() + 1);
    return 0;
}

int schema_time_value(const char* text, long* out) {
    if (!text || std::strlen(text) != 15 || text[14] != 'Z') return LDAPC_ERR_SCHEMA_TIME;
    int year, month, day, hour, minute, second;
    if (!digits(text, 4, year) || !digits(text + 4, 2, month) || !digits(text + 6, 2, day) ||
        !digits(text + 8, 2, hour) || !digits(text + 10, 2, minute) || !digits(text + 12, 2, second))
        return LDAPC_ERR_SCHEMA_TIME;
    // Out-of-range fields would be carried into the next minute, day or year: refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return LDAPC_ERR_SCHEMA_TIME;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // GeneralizedTime with "Z" is UTC: no local offset or daylight saving applies.
    const time_t value = tm_to_timet(&t);
    if (out) *out = static_cast<long>(value);
    return 0;
}

}  // namespace zelto::ldap
