#pragma once
// The records of the node map, the full-edge map and the compact-edge map, and the view of an edge that is
// either borrowed from the full-edge map or assembled from a compact record.

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <utility>

#include "core/graph/compact_props.h"
#include "core/graph/types.h"

namespace pelmanor {

using LabelList = absl::InlinedVector<InternId, 2>;

struct NodeRecord {
    CompactProps properties;
    NodeId id = 0;
    LabelList labels;  // in the order they were added
};
static_assert(sizeof(NodeRecord) == 56);

// Ids stay below 2^32 (the store refuses larger ones before any record is made), so the id and the ends
// are held in 32 bits: with the 24-byte block the record takes 40 bytes instead of 64, and a graph holds
// one per edge with properties. They read as the 64-bit ids they stand for.
struct EdgeRecord {
    CompactProps properties;  // may be empty after its properties were removed
    std::uint32_t id = 0;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    InternId edge_type = 0;

    EdgeRecord() = default;
    EdgeRecord(CompactProps props, EdgeId edge, NodeId s, NodeId t, InternId type) noexcept
        : properties(std::move(props)),
          id(static_cast<std::uint32_t>(edge)),
          source(static_cast<std::uint32_t>(s)),
          target(static_cast<std::uint32_t>(t)),
          edge_type(type) {}

    friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};
static_assert(sizeof(EdgeRecord) == 40);

// An edge that never had properties: no block and no copy of its id. Node ids stay below 2^32 (the store
// refuses larger ones before any record is made), so the ends are held in 32 bits: the record is the
// most numerous one in a large graph, and 12 bytes instead of 24.
struct CompactEdgeRecord {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    InternId edge_type = 0;

    constexpr CompactEdgeRecord() = default;
    constexpr CompactEdgeRecord(NodeId s, NodeId t, InternId type) noexcept
        : source(static_cast<std::uint32_t>(s)), target(static_cast<std::uint32_t>(t)), edge_type(type) {}
};
static_assert(sizeof(CompactEdgeRecord) == 12);

// An edge record as a read hands it out: a reference to the stored full record, or an owned record built
// from a compact one (empty block). Valid until the next change of the graph.
class EdgeRef {
public:
    explicit EdgeRef(const EdgeRecord* stored) : stored_(stored) {}
    explicit EdgeRef(EdgeRecord owned) : owned_(std::move(owned)) {}

    const EdgeRecord& get() const { return stored_ != nullptr ? *stored_ : owned_; }
    const EdgeRecord& operator*() const { return get(); }
    const EdgeRecord* operator->() const { return &get(); }
    // True when the record was assembled from a compact edge.
    bool is_owned() const { return stored_ == nullptr; }

private:
    const EdgeRecord* stored_ = nullptr;
    EdgeRecord owned_;  // used when stored_ is null
};

}  // namespace pelmanor
