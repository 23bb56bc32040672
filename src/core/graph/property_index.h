#pragma once
// The registries of property indexes (nodes of a label, by key) and edge indexes (edges of a type, by key,
// or type-only registrations). The registries are held by the Graph from the start; the index entries, the
// builds and the seeks are added by the property-index unit. Until then no index can be created.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/graph/id_hash.h"
#include "core/graph/types.h"

namespace pelmanor {

// The byte that joins the key names of a composite index or constraint.
inline constexpr char kCompositeKeySeparator = '\x1f';

using IdPair = std::pair<InternId, InternId>;

struct PropertyIndex {
    std::string name;
    InternId label = 0;
    InternId key = 0;  // for a composite index: the id of the joined key name
};

class PropertyIndexRegistry {
public:
    using IndexMap = absl::flat_hash_map<IdPair, std::unique_ptr<PropertyIndex>, IdPairHash>;
    using NameMap = absl::flat_hash_map<std::string, IdPair>;

    const PropertyIndex* find(InternId label, InternId key) const;
    PropertyIndex* find(InternId label, InternId key);
    const PropertyIndex* find_by_name(std::string_view name) const;
    bool empty() const { return indexes_.empty(); }
    std::size_t size() const { return indexes_.size(); }
    const IndexMap& indexes() const { return indexes_; }
    const NameMap& names() const { return names_; }

private:
    IndexMap indexes_;
    NameMap names_;
};

struct EdgeIndex {
    std::string name;
    InternId key = 0;
    InternId edge_type = 0;
};

struct EdgeIndexRef {
    bool keyed = true;
    InternId edge_type = 0;
    InternId key = 0;  // meaningful for keyed indexes only
};

class EdgeIndexRegistry {
public:
    using IndexMap = absl::flat_hash_map<IdPair, std::unique_ptr<EdgeIndex>, IdPairHash>;
    using TypeOnlyMap = absl::flat_hash_map<InternId, std::string, IdHash>;
    using NameMap = absl::flat_hash_map<std::string, EdgeIndexRef>;

    const EdgeIndex* find(InternId edge_type, InternId key) const;
    EdgeIndex* find(InternId edge_type, InternId key);
    bool empty() const { return names_.empty(); }
    // Whether any keyed (entry-holding) index exists.
    bool has_keyed() const { return !indexes_.empty(); }
    const IndexMap& indexes() const { return indexes_; }
    const TypeOnlyMap& type_only() const { return type_only_; }
    const NameMap& names() const { return names_; }

private:
    IndexMap indexes_;
    TypeOnlyMap type_only_;
    NameMap names_;
};

}  // namespace pelmanor
