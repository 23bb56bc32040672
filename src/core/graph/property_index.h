#pragma once
// The registries of property indexes (nodes of a label, by key) and edge indexes (edges of a type, by key,
// or type-only registrations), and the indexes themselves. A composite index is registered under the id
// of its joined key name (the component names joined by the separator byte); its entries are composite
// keys.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/id_hash.h"
#include "core/graph/index_entries.h"
#include "core/graph/index_key.h"
#include "core/graph/types.h"

namespace pelmanor {

using IdPair = std::pair<InternId, InternId>;

// The component names of a joined key name; empty when the name holds no separator (not composite).
std::vector<std::string> split_composite_key_name(std::string_view key_name);
// The names joined by the separator; none when a name itself holds the separator.
std::optional<std::string> join_key_names(std::span<const std::string> names);

struct PropertyIndex {
    std::string name;
    InternId label = 0;
    InternId key = 0;  // for a composite index: the id of the joined key name
    // Composite only: the component key names in order, and their ids once all of them are interned.
    std::vector<std::string> components;
    std::vector<InternId> component_ids;
    IndexEntries entries;

    bool composite() const { return !components.empty(); }
    void add(const IndexKey& k, NodeId node) { entries.add(k, node); }
    void remove(const IndexKey& k, NodeId node) { entries.remove(k, node); }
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
    // Whether some index is on this label.
    bool covers_label(InternId label) const { return label_counts_.contains(label); }
    // The composite indexes in creation order.
    const std::vector<PropertyIndex*>& composites() const { return composites_; }

    // Adds an index without entries. Fails with IndexError "index '{}' already exists" or "an index
    // already exists for that label/property combination". `key_name` is the interned name of `key`.
    CoreResult<PropertyIndex*> register_index(std::string_view name, InternId label, InternId key,
                                              std::string_view key_name);
    // Removes the index of that name with its entries; false when there is none.
    bool remove(std::string_view name);

  private:
    IndexMap indexes_;
    NameMap names_;
    absl::flat_hash_map<InternId, std::uint32_t, IdHash> label_counts_;
    std::vector<PropertyIndex*> composites_;
};

struct EdgeIndex {
    std::string name;
    InternId key = 0;
    InternId edge_type = 0;
    std::vector<std::string> components;
    std::vector<InternId> component_ids;
    IndexEntries entries;

    bool composite() const { return !components.empty(); }
    void add(const IndexKey& k, EdgeId edge) { entries.add(k, edge); }
    void remove(const IndexKey& k, EdgeId edge) { entries.remove(k, edge); }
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
    bool covers_type(InternId edge_type) const { return type_counts_.contains(edge_type); }
    const std::vector<EdgeIndex*>& composites() const { return composites_; }
    const IndexMap& indexes() const { return indexes_; }
    const TypeOnlyMap& type_only() const { return type_only_; }
    const NameMap& names() const { return names_; }

    // Adds a keyed index (with `key`) or a type-only registration (without). Fails with IndexError
    // "edge index '{}' already exists", "an edge index already exists for that type/property combination"
    // or "an edge type-only index already exists for that type". Returns the keyed index, or null for a
    // type-only one.
    CoreResult<EdgeIndex*> register_index(std::string_view name, InternId edge_type,
                                          std::optional<InternId> key, std::string_view key_name);
    bool remove(std::string_view name);

  private:
    IndexMap indexes_;
    TypeOnlyMap type_only_;
    NameMap names_;
    absl::flat_hash_map<InternId, std::uint32_t, IdHash> type_counts_;
    std::vector<EdgeIndex*> composites_;
};

}  // namespace pelmanor
