#pragma once
// Shortest paths between the two bound endpoints of each input row: one shortest path, all shortest paths,
// the k shortest paths or the paths of the k shortest lengths, with one output row per path holding the
// path and its relationship list. Rows whose endpoints are not both nodes produce nothing. Only
// relationships that pass the pattern's relationship test are walked.

#include <deque>
#include <optional>

#include "cypher/exec/operator.h"
#include "cypher/operators/shortest_path_search.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class ShortestPathOp final : public Operator {
  public:
    explicit ShortestPathOp(const Plan::ShortestPath& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    CypherResult<std::vector<EdgePath>> search(const SearchStepSource& src, NodeId start, NodeId end,
                                               const GraphView& graph) const;

    const Plan::ShortestPath& plan_;
    OperatorPtr input_;
    std::deque<Row> ready_;
};

// The node held in a cell: a node reference or a boxed Node or NodeRef; none for anything else.
std::optional<NodeId> slot_node(const Slot& s);

// The relationship test of a shortest-path plan for one input row: the test expression evaluated with the
// relationship bound to its variable, answers kept per relationship. Empty when the plan has no test.
SearchStepSource::EdgeTest relationship_test(const std::optional<std::string>& var,
                                             const std::optional<Expr>& test, const Row& row,
                                             const GraphView& graph, const Frame& frame);

// Writes a found path into a copy of the row: the relationship list into `rel`, and the path (the start
// cell's value followed by the nodes walked) into `path`, each when named and in the frame.
CypherResult<Row> row_with_path(const Row& row, std::size_t from_slot, std::span<const EdgeId> path,
                                Direction direction, const std::optional<std::string>& rel,
                                const std::optional<std::string>& path_var, const GraphView& graph,
                                const Frame& frame);

}  // namespace pelmanor
