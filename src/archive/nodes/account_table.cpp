/*
 * Builds an id-to-name table from a walk of the user or group database and looks names up by id.
 * load runs the walker twice: once to count, once to fill. walk_users and walk_groups enumerate
 * the C library databases under one process-wide mutex.
 */
#include "archive/nodes/account_table.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zelto {

void AccountTable::load(const Walker& walk) {
    clear();
    size_t count = 0;
    // The first walk only counts, to size the reservations.
    walk([&](uint32_t, const char*) { ++count; });
    const size_t room = count + kGrowth;
    ids_.reserve(room);
    names_.reserve(room);
    walk([&](uint32_t id, const char* name) {
        if (ids_.size() >= room) return;
        const char* n = name ? name : "";
        ids_.push_back(id);
        // The name is cut at kNameMax bytes, and a null name is stored as empty.
        names_.emplace_back(n, strnlen(n, kNameMax));
        first_.emplace(id, ids_.size() - 1);  // keeps the first entry of an id
    });
}

void AccountTable::clear() {
    ids_.clear();
    names_.clear();
    first_.clear();
}

const char* AccountTable::find(uint32_t id) const {
    auto it = first_.find(id);
    // The pointer stays valid until the next load or clear.
    return it == first_.end() ? nullptr : names_[it->second].c_str();
}

namespace {

std::mutex& database_lock() {
    static std::mutex m;
    return m;
}

// Walks one database with its reentrant enumerator, growing the entry buffer when an entry
// does not fit (the enumerator then returns the same entry again).
template <typename Rec, typename Next, typename Use>
void walk_database(void (*rewind)(), void (*finish)(), Next next, Use use) {
    std::lock_guard<std::mutex> hold(database_lock());
    rewind();
    std::vector<char> buf(16384);
    for (;;) {
        Rec rec;
        Rec* got = nullptr;
        const int rc = next(&rec, buf.data(), buf.size(), &got);
        // The buffer doubles 16384, 32768, … up to 1048576; an ERANGE at that size falls through
        // and ends the walk.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !got) break;
        use(*got);
    }
    // Runs on every loop exit, still under the lock.
    finish();
}

}  // namespace

void AccountTable::walk_users(const Visitor& visit) {
    walk_database<struct passwd>(setpwent, endpwent, getpwent_r,
                                 [&](const struct passwd& p) { visit(p.pw_uid, p.pw_name); });
}

void AccountTable::walk_groups(const Visitor& visit) {
    walk_database<struct group>(setgrent, endgrent, getgrent_r,
                                [&](const struct group& g) { visit(g.gr_gid, g.gr_name); });
}

}  // namespace zelto
