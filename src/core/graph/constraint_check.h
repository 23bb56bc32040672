#pragma once
// The checks a write makes after it has changed nodes or relationships: each written entity against
// the constraints of its labels (or its type). The graph's own mutations never consult the constraint
// registry; the write operators and the replay of the log call these.
//
// A violation is the ConstraintViolation error with one of these texts:
//   "node({}) already exists with label `{}` and property `{}`"          (the other node's id)
//   "node({}) already exists with label `{}` and the same ({}) tuple"    (key names joined by ", ")
//   "node({}) with label `{}` must have property `{}`"
//   "node({}) property `{}.{}` is not of type `{}`"
//   "relationship({}) already exists with type `{}` and property `{}`"
//   "relationship({}) already exists with type `{}` and the same ({}) tuple"
//   "relationship({}) of type `{}` must have property `{}`"
//   "relationship({}) property `{}.{}` is not of type `{}`"
// For each label of a node, in its label order (for a relationship, its type), three passes run over
// the registry in order: uniqueness (unique and key constraints, single-key and composite), existence
// (exists and key constraints, every key) and property type (the first key). The first violation ends
// the check. Uniqueness compares Bool, Int, Float and String values as index keys (1 and 1.0 are the
// same); other kinds, null and absent values never collide, and an incomplete tuple never collides.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/graph/core_error.h"
#include "core/graph/graph_view.h"

namespace pelmanor {

// Which of the three passes a check runs: all of them, those a write must pass at once (uniqueness and
// property type), or existence alone (which a statement may satisfy by any of its later writes).
enum class ConstraintPasses : std::uint8_t { All, AtOnce, Existence };

CoreResult<void> check_node_constraints(const GraphView& g, NodeId id,
                                        ConstraintPasses passes = ConstraintPasses::All);
CoreResult<void> check_edge_constraints(const GraphView& g, EdgeId id,
                                        ConstraintPasses passes = ConstraintPasses::All);
// The checks of the node's labels that concern one property key (its uniqueness and existence
// constraints, single-key and composite, and its type constraints), after that key alone was written.
// A key name never interned concerns no constraint.
CoreResult<void> check_node_property_constraints(const GraphView& g, NodeId id, std::string_view key,
                                                 ConstraintPasses passes = ConstraintPasses::All);

// The same checks for many written entities at once (ids that no longer exist are passed over). The
// values of a uniqueness constraint without an index to ask are gathered once for the whole call, so
// checking a large batch stays linear in the size of the labels and types involved.
CoreResult<void> check_written_entities(const GraphView& g, std::span<const NodeId> nodes,
                                        std::span<const EdgeId> edges,
                                        ConstraintPasses passes = ConstraintPasses::All);

class CompactProps;

// The same checks made before an entity is written, for a writer that cannot take a write back (a bulk
// load): the entity is given by the id it is about to get, its labels (or type) and its property block,
// and it is written only when the check passes. The values a uniqueness constraint without an index to
// ask has met are gathered once and kept; `accept` adds those of each entity once it is written, so a
// duplicate within the same load is found too. Edge indexes are never asked, as a load may store its
// edges after it has answered for them; `settle` runs before the graph's edges are read, to have every
// edge answered for in the store. The constraints must not change while the object lives.
class ConstraintPrecheck {
  public:
    ConstraintPrecheck(const GraphView& g, std::function<void()> settle);
    ~ConstraintPrecheck();
    ConstraintPrecheck(const ConstraintPrecheck&) = delete;
    ConstraintPrecheck& operator=(const ConstraintPrecheck&) = delete;

    CoreResult<void> node(NodeId id, std::span<const InternId> labels, const CompactProps& block);
    CoreResult<void> edge(EdgeId id, InternId type, const CompactProps& block);
    // The entity checked last was written under this id.
    void accept(std::uint64_t id);

  private:
    struct Impl;
    const GraphView& g_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmanor
