// What must hold for any byte string read as a listing line. The fuzz target calls this and
// the unit tests replay the committed corpus through it. Runs with a fixed clock in the
// process's time zone (the callers set TZ=UTC so that every day has 86400 seconds).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "exchange/server/listing_clocked.h"
#include "listing_line.h"
#include "vnode_codes.h"

namespace zelto::test {

// 2026-06-15 12:00:00 UTC.
constexpr time_t kListingClock = 1781524800;

// Frees the texts of a node filled by a parse.
struct ParsedNode {
    VNode node{};
    ~ParsedNode() {
        std::free(node.name);
        std::free(node.owner);
        std::free(node.group);
    }
};

// The modification time a written line keeps: exact (with its fraction) within seven days,
// to the minute within 180 days, the date alone otherwise (and for times in the future).
inline uint64_t kept_time(uint64_t mtime, time_t now, bool& exact) {
    const uint64_t age = static_cast<uint64_t>(now) - mtime;
    exact = false;
    if (age > 15552000) return mtime - mtime % 86400;
    if (age > 604800) return mtime - mtime % 60;
    exact = true;
    return mtime;
}

// One clock for every line of the process, as one clock serves all lines of a listing: the
// days it converted for earlier lines (other years in the same slots included) must give the
// same times as a clock that converts this line alone. Made again when the zone changes.
inline zelto::listing::ListingClock& shared_listing_clock() {
    static std::unique_ptr<zelto::listing::ListingClock> clock;
    static std::string zone = "?";
    const char* tz = std::getenv("TZ");
    if (!clock || zone != (tz ? tz : "")) {
        zone = tz ? tz : "";
        clock = std::make_unique<zelto::listing::ListingClock>(kListingClock);
    }
    return *clock;
}

// False when a property breaks: the parse ends with one of its codes, a parsed node is
// complete, a clock shared with earlier lines reads the same node, and a node that parsed
// writes a line (with the priority suffix) that parses to the same node, times as far as the
// written form keeps them.
inline bool listing_line_properties(const uint8_t* data, size_t size) {
    if (size > 1024) return true;
    const std::string line(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL
    const time_t now = kListingClock;
    ParsedNode first;
    std::memset(&first.node, 0xA5, sizeof first.node);
    const VNode untouched = first.node;
    const int rc = zelto::listing::parse_listing_line(line.c_str(), &first.node, now);
    ParsedNode shared;
    if (zelto::listing::parse_listing_line(line.c_str(), &shared.node, shared_listing_clock()) != rc) return false;
    if (rc == LISTING_OK && (shared.node.mtime != first.node.mtime || shared.node.mtimeNsec != first.node.mtimeNsec))
        return false;
    if (rc != LISTING_OK) {
        const bool known = rc == LISTING_ERR_LENGTH || rc == LISTING_ERR_FIELDS || rc == LISTING_ERR_TYPE ||
                           rc == VN_ERR_ALLOC;
        const bool same = std::memcmp(&untouched, &first.node, sizeof untouched) == 0;
        std::memset(&first.node, 0, sizeof first.node);
        return known && same;
    }
    const VNode& a = first.node;
    const uint64_t type = a.mode & S_IFMT;
    if (!a.name || !a.name[0] || !a.owner || !a.group || a.reserved) return false;
    if (type != S_IFDIR && type != S_IFREG && type != S_IFLNK) return false;
    if (a.priority < 1 || a.priority > 5 || a.mtimeNsec >= 1000000000 || a.atimeNsec || a.ctimeNsec) return false;
    if (a.atime != a.mtime || a.ctime != a.mtime) return false;

    std::string again;
    if (!zelto::listing::format_listing_line(a, 3, now, again)) return again.size() == 0;  // too long: refused
    // Only a directory's written name ends in the slash the reader cuts: a slash that ends
    // another node's name is lost (and a name of just that slash leaves no name).
    std::string name = a.name;
    if (type != S_IFDIR && name.back() == '/') name.pop_back();
    ParsedNode second;
    const int again_rc = zelto::listing::parse_listing_line(again.c_str(), &second.node, now);
    if (name.empty()) return again_rc == LISTING_ERR_FIELDS;
    if (again_rc != LISTING_OK) return false;
    const VNode& b = second.node;
    if (name != b.name || std::strcmp(a.owner, b.owner) != 0 ||
        std::strcmp(a.group, b.group) != 0)
        return false;
    if (a.mode != b.mode || a.size != b.size || a.priority != b.priority) return false;
    if (a.nlink <= INT32_MAX && a.nlink != b.nlink) return false;
    bool exact = false;
    if (b.mtime != kept_time(a.mtime, now, exact)) return false;
    return b.mtimeNsec == (exact ? a.mtimeNsec : 0);
}

}  // namespace zelto::test
