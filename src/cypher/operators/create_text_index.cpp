/*
 * Creates a text index for one label and property, or returns false without changing the graph
 * when IF NOT EXISTS meets a taken name.
 */
#include "cypher/operators/create_text_index.h"

namespace pelmanor {

CypherResult<bool> CreateTextIndexOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && index_name_taken(graph, *name)) return false;
    if (auto ok = graph.create_text_index(*name, command_.label, command_.property); !ok)
        return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
