// Id-to-name table of the system's user or group database, read once so that listings
// resolve owners and groups without a database query per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelto {

class AccountTable {
public:
    // One walk over a database: calls visit for every entry, in database order.
    using Visitor = std::function<void(uint32_t id, const char* name)>;
    using Walker = std::function<void(const Visitor& visit)>;

    // Names are kept to this many bytes.
    static constexpr size_t kNameMax = 143;
    // Room for entries that appear between the counting walk and the reading walk.
    static constexpr size_t kGrowth = 128;

    // Counts the entries in one walk, then keeps at most that count plus kGrowth of them
    // from a second walk: a database that grows faster is cut, never overruns the table.
    void load(const Walker& walk);
    void clear();

    // Name of the first entry with id, or nullptr.
    const char* find(uint32_t id) const;
    size_t size() const { return ids_.size(); }
    uint32_t id(size_t i) const { return ids_[i]; }
    const std::string& name(size_t i) const { return names_[i]; }

    // Walks of the system databases (serialised across the process: the enumeration state
    // of the C library is shared).
    static void walk_users(const Visitor& visit);
    static void walk_groups(const Visitor& visit);

private:
    std::vector<uint32_t> ids_;
    std::vector<std::string> names_;
    std::unordered_map<uint32_t, size_t> first_;  // id -> index of its first entry
};

}  // namespace zelto
