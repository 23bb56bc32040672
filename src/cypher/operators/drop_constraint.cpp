/*
 * Resolves the constraint's name, then drops it; true means a constraint went, false that IF
 * EXISTS found none by that name.
 */
#include "cypher/operators/drop_constraint.h"

namespace pelmanor {

CypherResult<bool> DropConstraintOp::run(GraphView& graph) {
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_exists && !graph.constraints().contains(*name)) return false;
    if (auto ok = graph.drop_constraint(*name); !ok) return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
