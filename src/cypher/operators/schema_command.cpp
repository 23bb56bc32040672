/*
 * Runs a schema command on the first pull and then reports the end of rows, also after a failure.
 * The subclass's run does the work, and its true result decides whether the statistics counter is
 * raised. The two free functions help commands with names: one resolves a stored name, the other
 * tests it against all index kinds.
 */
#include "cypher/operators/schema_command.h"

#include <fmt/format.h>

#include "core/graph/property_index.h"
#include "cypher/exec/query_state.h"

namespace pelmanor {

NextRow SchemaCommandOp::next(GraphView& graph, const Frame&) {
    if (done_) return std::optional<Row>{};
    // Set first, so that a failed command is not attempted again by a later pull.
    done_ = true;
    auto changed = run(graph);
    if (!changed) return cypher_fail(std::move(changed.error()));
    if (*changed && counter_) statistics_add(*counter_);
    return std::optional<Row>{};
}

CypherResult<std::string> resolve_ddl_name(std::string_view stored) {
    constexpr std::string_view kMarker = "\x01param\x01";
    if (stored.size() < kMarker.size() || stored.substr(0, kMarker.size()) != kMarker) return std::string(stored);
    // The marker is seven bytes long, so the marker followed by idx looks up the parameter idx. A
    // stored name shorter than that was returned as written above.
    const std::string_view param = stored.substr(kMarker.size());
    std::optional<Value> value = lookup_parameter(param);
    if (!value) {
        return cypher_fail(
            CypherError::semantic(fmt::format("expected parameter ${} for the dynamic DDL name", param)));
    }
    // An empty string fails with the same type error as a value of another kind.
    if (value->is(ValueKind::String) && !value->as_string().empty()) return std::string(value->as_string());
    return cypher_fail(CypherError::type(fmt::format("dynamic DDL name parameter ${} must be a non-empty STRING, got {}",
                                                     param, value_type_name(*value))));
}

bool index_name_taken(const GraphView& graph, std::string_view name) {
    return graph.property_indexes().find_by_name(name) != nullptr ||
           graph.edge_indexes().names().contains(std::string(name)) || graph.has_vector_index(name) ||
           graph.has_fulltext_index(name) || graph.has_point_index(name) || graph.has_text_index(name);
}

}  // namespace pelmanor
