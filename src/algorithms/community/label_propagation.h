#pragma once
// Label propagation (`labelPropagation`): every projected node starts with its own id as its label and,
// iteration after iteration, adopts the label with the greatest vote total among its neighbours (1 per
// relationship, or its weight on a weighted projection), the smallest label winning a tie. The nodes are
// updated colour class by colour class of a greedy colouring (no two neighbours share a class): a class
// is updated in parallel, and a later class sees the labels the earlier ones chose, so the outcome does
// not depend on the workers. Stops after an iteration that changes nothing or `maxIterations`
// iterations. A node without a winning vote (every total NaN) keeps its label. A self-loop votes like
// two relationships in every orientation, so an unweighted projection gives the same communities under
// NATURAL, REVERSE and UNDIRECTED.

#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

struct LabelPropagationConfig {
    std::int64_t max_iterations = 10;
};

// maxIterations (integer, 10); any integer is accepted.
AlgoResult<LabelPropagationConfig> read_label_propagation_config(AlgoConfigMap config);

// The classes of a greedy colouring: the nodes taken by descending total degree (ties by ascending id;
// under UNDIRECTED a self-loop adds 2 more, so the order is that of the other orientations),
// each given the smallest colour none of its neighbours has; class c lists the nodes of colour c in
// ascending id order.
std::vector<std::vector<NodeId>> greedy_colour_classes(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes);

// The labels as community ids, or Cancelled "timeout" (looked at three times before the iterations,
// when a node is projected, and at the start of each iteration).
AlgoResult<CommunityAssignment> label_propagation_compute(const AlgorithmGraph& graph,
                                                          const LabelPropagationConfig& config);

AlgoResult<AlgoRows> label_propagation_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                                const RequestedColumns& requested);
AlgoResult<AlgoRows> label_propagation_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                                    RunMode mode, const RequestedColumns& requested);

AlgorithmEntries label_propagation_entries();

}  // namespace pelmanor
