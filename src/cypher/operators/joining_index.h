#pragma once
// The relationships of one bound node, ordered by the node at their other end: what an expansion that
// closes on an already bound node (`(c)-->(a)` with `a` bound) asks about every row is which relationships
// join the row's start node `c` and `a`. Read from `a`'s adjacency once and kept while `a` stays the same
// (rows of a pattern that closes a cycle come grouped by the node they close on), each row's question is a
// binary search in a small sorted array instead of a walk of `c`'s lists and a record read per match. The
// expansion that binds `c` asks the same index whether `c` is joined to `a` at all, and so keeps only the
// candidates the closing hop can take: the neighbour lists of the two bound nodes are intersected instead of
// expanding every candidate and filtering afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/id_hash.h"

namespace pelmanor {

class JoiningIndex {
  public:
    // A relationship joining a start node and the bound end node; `outgoing` when the start node is its
    // source.
    struct Joined {
        std::uint32_t start = 0;
        AdjacencyEntry entry;  // as the start node's list would hold it: its neighbour is the end node
        bool outgoing = true;
    };

    // `direction` is the closing hop's as seen from its start node; `types` its relationship types (none:
    // every type).
    JoiningIndex(Direction direction, std::vector<std::string> types)
        : direction_(direction), types_(std::move(types)) {}

    // Makes the index answer for `end`, reading its adjacency again only when the end node or its lists
    // changed since the last call.
    void load(const GraphView& graph, NodeId end);

    // The relationships joining `start` and the end node in the order the start node's own lists give them
    // (outgoing first, then incoming; a self-loop of the end node appears under both directions).
    std::span<const Joined> between(NodeId start) const;
    bool joins(NodeId start) const { return !between(start).empty(); }

  private:
    Direction direction_;
    std::vector<std::string> types_;
    std::optional<NodeId> end_;
    std::span<const AdjacencyEntry> out_;  // the lists the index was read from
    std::span<const AdjacencyEntry> in_;
    std::vector<Joined> joined_;  // sorted by start node, then in the start node's list order
};

}  // namespace pelmanor
