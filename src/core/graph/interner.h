#pragma once
// One id space for label, edge-type and property-key names, and the registry of names used as keys.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/types.h"

namespace pelmanor {

class Interner {
  public:
    // The id of the name, interning it first when it is new. Ids are dense: 0, 1, 2, ...
    InternId intern(std::string_view name);
    // The id of a name interned before; never adds a name.
    std::optional<InternId> lookup(std::string_view name) const;
    // The name of an id this interner handed out (id < len()).
    const std::string& name(InternId id) const { return names_[id]; }
    std::size_t len() const noexcept { return names_.size(); }
    const std::vector<std::string>& names() const noexcept { return names_; }

  private:
    std::vector<std::string> names_;
    absl::flat_hash_map<std::string, InternId> ids_;
};

// The ids of names used as property keys. It only grows.
class PropertyKeyRegistry {
  public:
    void insert(InternId id) { ids_.insert(id); }
    bool contains(InternId id) const { return ids_.contains(id); }
    std::size_t size() const noexcept { return ids_.size(); }
    void clear() { ids_.clear(); }
    const absl::flat_hash_set<InternId>& ids() const noexcept { return ids_; }

    // The key names, ascending by byte-wise comparison (a prefix first), each once.
    std::vector<std::string> sorted_names(const Interner& interner) const;

  private:
    absl::flat_hash_set<InternId> ids_;
};

}  // namespace pelmanor
