/*
 * Resolves the index name and drops that edge index; a failure of either step becomes the
 * command's error.
 */
#include "cypher/operators/drop_edge_index.h"

namespace pelmanor {

CypherResult<bool> DropEdgeIndexOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (auto ok = graph.drop_edge_index(*name); !ok) return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
