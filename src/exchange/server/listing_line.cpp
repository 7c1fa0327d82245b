// Listing lines: a node written as a line (the server's side) and a line read back into a
// node (the client's side).
#include "listing_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "exchange/server/listing_clocked.h"
#include "foundation/asn1/byte_reader.h"
#include "vnode_codes.h"

// Priority of a node whose line carries none.
constexpr int kDefaultPriority = 3;

namespace zelto::listing {

namespace {

const uint64_t kPermissionBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
const char kPermissionLetters[] = "rwxrwxrwx";

constexpr uint64_t kYearFormAge = 15552000;  // 180 days
constexpr uint64_t kClockFormAge = 604800;   // 7 days
constexpr int kFieldCount = 9;

// The time field of a modification time: year, hour and minute, or the time code.
void time_field(const struct tm& lt, uint64_t age, uint64_t nsec, char out[16]) {
    if (age > kYearFormAge) {
        std::snprintf(out, 16, "%5d", lt.tm_year + 1900);
    } else if (age > kClockFormAge) {
        std::snprintf(out, 16, "%02d:%02d", lt.tm_hour, lt.tm_min);
    } else {
        // Nanoseconds beyond a second are not a fraction of this second: treat them as none.
        const int32_t ns = static_cast<int32_t>(nsec);
        const uint32_t fraction = ns >= 0 && ns < 1000000000 ? static_cast<uint32_t>(ns) / 100000 : 0;
        const uint32_t seconds = static_cast<uint32_t>(lt.tm_sec + 60 * lt.tm_min + 3600 * lt.tm_hour);
        encode_time_code(seconds * 10000 + fraction, out);
        out[5] = '\0';
    }
}

// A line's fields as views into the line.
struct FieldView {
    const char* text = nullptr;
    size_t size = 0;
    std::string_view view() const { return std::string_view(text, size); }
};

// Splits a line at blanks: the first field starts at the start of the line, each further one
// at the first non-blank after a blank; the ninth is the rest of the line, blanks included.
int split_fields(const char* line, size_t len, FieldView (&fields)[kFieldCount]) {
    ByteReader r(line, len);
    const uint8_t* bytes = nullptr;
    if (!r.bytes(len, bytes)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes), len);
    int count = 0;
    size_t at = 0;
    for (;;) {
        const size_t end = count == kFieldCount - 1 ? len : std::min(text.find(' ', at), len);
        fields[count].text = text.data() + at;
        fields[count].size = end - at;
        ++count;
        if (end == len) return count;
        at = text.find_first_not_of(' ', end);
        if (at == std::string_view::npos) return count;
    }
}

// The leading decimal digits of a field, saturating at the largest value.
uint64_t leading_number(const FieldView& f) {
    ByteReader r(f.text, f.size);
    uint64_t v = 0;
    uint8_t c = 0;
    while (r.u8(c) && c >= '0' && c <= '9') {
        const uint64_t digit = c - '0';
        if (v > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        v = v * 10 + digit;
    }
    return v;
}

uint64_t mode_of(const FieldView& f) {
    uint64_t mode = f.text[0] == 'd' ? S_IFDIR : f.text[0] == 'l' ? S_IFLNK : S_IFREG;
    for (int i = 0; i < 9; ++i)
        if (f.text[1 + i] == kPermissionLetters[i]) mode |= kPermissionBits[i];
    return mode;
}

}  // namespace

bool format_listing_line(const VNode& node, int mode, time_t now, std::string& out) {
    char kind = 0;
    switch (node.mode & S_IFMT) {
    case S_IFDIR: kind = 'd'; break;
    case S_IFREG: kind = '-'; break;
    case S_IFLNK: kind = 'l'; break;
    default: return false;
    }
    if (!node.name || !node.name[0] || node.mtime > static_cast<uint64_t>(INT64_MAX)) return false;
    struct tm lt;
    if (!local_tm(static_cast<time_t>(node.mtime), lt)) return false;

    char perms[11];
    perms[0] = kind;
    for (int i = 0; i < 9; ++i) perms[1 + i] = node.mode & kPermissionBits[i] ? kPermissionLetters[i] : '-';
    perms[10] = '\0';

    // A time in the future gives a huge unsigned age and so the year form.
    char when[16];
    time_field(lt, static_cast<uint64_t>(now) - node.mtime, node.mtimeNsec, when);

    char suffix[16] = "";
    if (mode > 2) {
        const long p = node.priority >= 1 && node.priority <= 5 ? node.priority : kDefaultPriority;
        std::snprintf(suffix, sizeof suffix, " *[%ld]", p);
    }
    const char* owner = node.owner && node.owner[0] ? node.owner : "-";
    const char* group = node.group && node.group[0] ? node.group : "-";
    char line[LISTING_LINE_SIZE];
    const int n = std::snprintf(line, sizeof line, "%s %3d %-8s %-8s %8llu %s %2d %s %s%s%s", perms,
                                static_cast<int>(static_cast<uint32_t>(node.nlink)), owner, group,
                                static_cast<unsigned long long>(node.size), kMonthNames[lt.tm_mon], lt.tm_mday, when,
                                node.name, kind == 'd' ? "/" : "", suffix);
    if (n < 0 || n > LISTING_LINE_MAX) return false;
    out.assign(line, static_cast<size_t>(n));
    return true;
}

int parse_listing_line(const char* line, VNode* node, ListingClock& clock) {
    if (!line || !node) return LISTING_ERR_LENGTH;
    const size_t len = strnlen(line, LISTING_LINE_MAX + 1);
    if (len < LISTING_LINE_MIN || len > LISTING_LINE_MAX) return LISTING_ERR_LENGTH;
    FieldView f[kFieldCount];
    if (split_fields(line, len, f) < kFieldCount) return LISTING_ERR_FIELDS;
    if (f[0].size != 10) return LISTING_ERR_TYPE;

    // The name is cut in its own copy: the priority suffix, then a directory's slash.
    char* copy = strndup(f[8].text, f[8].size);
    if (!copy) return VN_ERR_ALLOC;
    const int priority = lst_get_priority(copy);
    size_t nameLen = std::strlen(copy);
    if (nameLen && copy[nameLen - 1] == '/') copy[--nameLen] = '\0';
    if (!nameLen) {  // a node needs a name
        std::free(copy);
        return LISTING_ERR_FIELDS;
    }

    int frac = 0;
    const long when = fields_to_time(f[5].view(), f[6].view(), f[7].view(), &frac, clock);
    const uint64_t seconds = when < 0 ? 0 : static_cast<uint64_t>(when);

    char* owner = strndup(f[2].text, f[2].size);
    char* group = strndup(f[3].text, f[3].size);
    if (!owner || !group) {
        std::free(owner);
        std::free(group);
        std::free(copy);
        return VN_ERR_ALLOC;
    }
    std::memset(node, 0, sizeof *node);
    node->mode = mode_of(f[0]);
    node->nlink = leading_number(f[1]);
    node->owner = owner;
    node->group = group;
    node->size = leading_number(f[4]);
    node->mtime = node->atime = node->ctime = seconds;
    node->mtimeNsec = static_cast<uint64_t>(frac) * 100000;
    node->name = copy;
    node->priority = priority;
    return LISTING_OK;
}

int parse_listing_line(const char* line, VNode* node, time_t now) {
    ListingClock clock(now, ListingClock::Use::SingleLine);
    return parse_listing_line(line, node, clock);
}

}  // namespace zelto::listing

char* VNode2Str(VNode* node, char* out, int mode) {
    std::string line;
    if (node && out && zelto::listing::format_listing_line(*node, mode, time(nullptr), line))
        std::memcpy(out, line.c_str(), line.size() + 1);
    return out;
}

int Str2VNode(const char* line, VNode* node) { return zelto::listing::parse_listing_line(line, node, time(nullptr)); }

int lst_get_priority(char* name) {
    if (!name) return kDefaultPriority;
    const size_t n = std::strlen(name);
    if (n < 6) return kDefaultPriority;
    char* tail = name + n - 5;
    if (tail[0] != ' ' || tail[1] != '*' || tail[2] != '[' || tail[3] < '1' || tail[3] > '5' || tail[4] != ']')
        return kDefaultPriority;
    const int p = tail[3] - '0';
    tail[0] = '\0';
    return p;
}
