/*
 * Hands the command's labels to the graph's statistics refresh and answers true.
 */
#include "cypher/operators/analyze_graph.h"

namespace pelmanor {

CypherResult<bool> AnalyzeGraphOp::run(GraphView& graph) {
    graph.refresh_stats(command_.labels);
    return true;
}

}  // namespace pelmanor
