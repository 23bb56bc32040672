/*
 * Drops an index of whichever kind holds the resolved name: the kinds are asked in turn, and the
 * first that knows the name does the drop.
 */
#include "cypher/operators/drop_index.h"

#include "core/graph/property_index.h"

namespace pelmanor {

CypherResult<bool> DropIndexOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    // Under IF EXISTS a name no index holds ends here with false, before the fallback drop below
    // can fail on it.
    if (command_.if_exists && !index_name_taken(graph, *name)) return false;
    CoreResult<void> ok;
    if (graph.has_vector_index(*name)) {
        ok = graph.drop_vector_index(*name);
    } else if (graph.has_fulltext_index(*name)) {
        ok = graph.drop_fulltext_index(*name);
    } else if (graph.has_point_index(*name)) {
        ok = graph.drop_point_index(*name);
    } else if (graph.has_text_index(*name)) {
        ok = graph.drop_text_index(*name);
    } else if (graph.edge_indexes().names().contains(*name)) {
        // CREATE INDEX over a relationship pattern makes an edge index: DROP INDEX takes it back.
        ok = graph.drop_edge_index(*name);
    } else {
        ok = graph.drop_index(*name);
    }
    if (!ok) return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
