#pragma once
// One id space for label, edge-type and property-key names, and the registry of names used as keys.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/types.h"

namespace pelmanor {

// The most the stored name section may take of the catalog page: the page's room for records, less the
// slot entries of the catalog's nine sections and a reserve for the index and constraint definitions
// stored beside it. A checkpoint can always write a name section of this size.
std::size_t name_section_capacity() noexcept;

class Interner {
  public:
    // The id of the name, interning it first when it is new. Ids are dense: 0, 1, 2, ... Never refuses:
    // for names read back from a data file or log, which were stored before.
    InternId intern(std::string_view name);
    // The same for a name a caller is creating: a new name that would make the stored name section
    // larger than name_section_capacity() is refused with RecordTooLarge and nothing is interned.
    CoreResult<InternId> intern_checked(std::string_view name);
    // Whether all of `names` could be interned by intern_checked (names already known take no room; a
    // name listed twice counts once). Changes nothing.
    CoreResult<void> check_room(std::span<const std::string_view> names) const;
    // The id of a name interned before; never adds a name.
    std::optional<InternId> lookup(std::string_view name) const;
    // The name of an id this interner handed out (id < len()).
    const std::string& name(InternId id) const { return names_[id]; }
    std::size_t len() const noexcept { return names_.size(); }
    const std::vector<std::string>& names() const noexcept { return names_; }

  private:
    std::vector<std::string> names_;
    absl::flat_hash_map<std::string, InternId> ids_;
    // Bytes the names take outside their fixed-size fields in the stored section.
    std::size_t outline_bytes_ = 0;
};

// The ids of names used as property keys. It only grows.
class PropertyKeyRegistry {
  public:
    // Every created record registers its keys, nearly always ones registered before: those are found in
    // a bit per id before the set is touched.
    void insert(InternId id) {
        if (id < known_.size() && known_[id]) return;
        insert_new(id);
    }
    bool contains(InternId id) const {
        if (id < known_.size()) return known_[id];
        return id >= kBitLimit && ids_.contains(id);
    }
    std::size_t size() const noexcept { return ids_.size(); }
    void clear() {
        ids_.clear();
        known_.clear();
    }
    const absl::flat_hash_set<InternId>& ids() const noexcept { return ids_; }

    // The key names, ascending by byte-wise comparison (a prefix first), each once.
    std::vector<std::string> sorted_names(const Interner& interner) const;

  private:
    void insert_new(InternId id) {
        if (id < kBitLimit) {
            if (id >= known_.size()) known_.resize(static_cast<std::size_t>(id) + 1, false);
            known_[id] = true;
        }
        ids_.insert(id);
    }

    // Ids are dense, so the bits stay few; an id read from a damaged file may be anything, and one past
    // this limit lives in the set alone.
    static constexpr InternId kBitLimit = InternId{1} << 20;
    absl::flat_hash_set<InternId> ids_;
    // known_[id] is set exactly for the ids below kBitLimit in ids_.
    std::vector<bool> known_;
};

}  // namespace pelmanor
