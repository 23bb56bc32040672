#pragma once
// The undo log of a write transaction: one entry per change, applied newest first by rollback. Each
// entry owns what it needs to put the graph back as it was before the change, index entries included.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/compact_props.h"
#include "core/graph/constraint.h"
#include "core/graph/records.h"
#include "core/graph/secondary_index.h"
#include "core/graph/types.h"

namespace pelmanor {

namespace undo {

struct NodeCreated {
    NodeId id = 0;
};
// The node's labels and block from before the transaction's first change to it.
struct NodeChanged {
    NodeId id = 0;
    CompactProps properties;
    LabelList labels;
};
struct NodeDeleted {
    NodeId id = 0;
    CompactProps properties;
    LabelList labels;
};
struct EdgeCreated {
    EdgeId id = 0;
};
// The `count` nodes (edges) with the ids first, first + 1, ... that one creation batch made: undone as the
// same number of NodeCreated (EdgeCreated) entries would be, newest first.
struct NodesCreated {
    NodeId first = 0;
    std::uint64_t count = 0;
};
struct EdgesCreated {
    EdgeId first = 0;
    std::uint64_t count = 0;
};
// `full` tells a full edge from a compact one, so an edge that had no block comes back compact.
struct EdgeChanged {
    EdgeId id = 0;
    CompactProps properties;
    bool full = false;
};
// `places` are where the edge stood in its two adjacency lists when it went, so that it comes back there.
// Node ids are below 2^32 (kMaxEntityIds), so the ends take 32 bits each and the entry no more room than
// the others.
struct EdgeDeleted {
    EdgeId id = 0;
    CompactProps properties;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    InternId edge_type = 0;
    bool full = false;
    AdjacencyPlaces places{};
};
// A property index, single-key or composite; an undo drops it by name.
struct IndexCreated {
    std::string name;
};
// A dropped property index: one key, or the keys of a composite index in their order.
struct IndexDropped {
    std::string name;
    std::string label;
    std::vector<std::string> keys;
};
struct ConstraintCreated {
    std::string name;
};
// A dropped constraint with all it takes to put the same one back: node or edge, every key, its kind.
// `kind_text` is the registry's name of the kind ("unique", "exists", "node_key", "type:...").
struct ConstraintDropped {
    std::string name;
    std::string target;  // label or edge type
    std::vector<std::string> keys;
    std::string kind_text;
    ConstraintKind kind;
    bool on_edges = false;
    // The registry entry itself: an undo registers it again as it was, without checking the data
    // against it (the data is as it was when the constraint was dropped).
    Constraint definition;
};
// An edge index, keyed, type-only or composite (created through create_composite_index on edges).
struct EdgeIndexCreated {
    std::string name;
};
// `property` is absent for a type-only index and holds the joined key names of a composite one.
struct EdgeIndexDropped {
    std::string name;
    std::string edge_type;
    std::optional<std::string> property;
};

enum class SecondaryKind : std::uint8_t { Vector, Fulltext, Point, Text };

// A vector, full-text, point or text index the transaction created: an undo drops it.
struct SecondaryIndexCreated {
    SecondaryKind kind = SecondaryKind::Vector;
    std::string name;
};
// One the transaction dropped, with its definition: an undo builds it again. Point and text indexes
// use one label and one key; full-text ones all; vector ones the dimensions, similarity and parameters.
struct SecondaryIndexDropped {
    SecondaryKind kind = SecondaryKind::Vector;
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> keys;
    std::uint64_t dimensions = 0;
    VectorSimilarity similarity = 0;
    VectorIndexParams params;
    FulltextAnalyzer analyzer = 0;
};

}  // namespace undo

// The large entries of schema drops are rare and live behind a pointer, so that an entry stays small: a
// transaction that creates millions of entities keeps one entry for each. A box is made before the change
// it records, so that recording a change that has happened allocates nothing.
using UndoEntry =
    std::variant<undo::NodeCreated, undo::NodeChanged, undo::NodeDeleted, undo::EdgeCreated,
                 undo::EdgeChanged, undo::EdgeDeleted, undo::IndexCreated, std::unique_ptr<undo::IndexDropped>,
                 undo::ConstraintCreated, std::unique_ptr<undo::ConstraintDropped>, undo::EdgeIndexCreated,
                 std::unique_ptr<undo::EdgeIndexDropped>, undo::SecondaryIndexCreated,
                 std::unique_ptr<undo::SecondaryIndexDropped>, undo::NodesCreated, undo::EdgesCreated>;

static_assert(sizeof(undo::EdgeDeleted) <= sizeof(undo::NodeChanged),
              "an edge deletion's entry takes no more room than a node change's");

// The registry's name of a constraint kind: "unique", "exists", "node_key" or "type:" and the type's
// upper-case name (type:INTEGER, type:LOCAL DATETIME, ...).
std::string constraint_kind_text(ConstraintKind kind);

}  // namespace pelmanor
