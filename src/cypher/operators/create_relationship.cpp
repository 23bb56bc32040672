/*
 * Drains the input, then adds one relationship per row between two nodes the row already holds.
 * Endpoints, properties and type are all settled before the write, so a bad value stops the row
 * before its relationship exists. After the write come the constraint check, the counters and the
 * rebinding of the row. The changed rows are the result, and the first error ends the call.
 */
#include "cypher/operators/create_relationship.h"

#include <fmt/format.h>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// The node an endpoint variable holds.
CypherResult<NodeId> endpoint(const Row& row, const Frame& frame, const std::string& variable) {
    // An endpoint must already be bound to a node. An unknown variable is a semantic error; a slot
    // holding anything else is a type error that names what was found.
    const RowEntity e = row_entity(row, frame, variable);
    switch (e.kind) {
        case RowEntity::Kind::Node: return e.id;
        case RowEntity::Kind::Absent:
            return cypher_fail(CypherError::semantic(fmt::format("variable '{}' not found", variable)));
        default:
            return cypher_fail(CypherError::type(fmt::format("expected node for variable '{}', got {}", variable,
                                                             slot_type_name(*e.slot))));
    }
}

}  // namespace

CypherResult<std::vector<Row>> CreateRelationshipOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*create_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    // Holds the evaluated type for the current row; it is declared outside the loop because `type`
    // may point to it during the write.
    std::string dynamic_type;
    for (Row& row : *rows) {
        auto source = endpoint(row, frame, create_.from);
        if (!source) return cypher_fail(std::move(source.error()));
        auto target = endpoint(row, frame, create_.to);
        if (!target) return cypher_fail(std::move(target.error()));
        auto properties = pattern_properties(create_.properties, row, graph, frame);
        if (!properties) return cypher_fail(std::move(properties.error()));

        const std::string* type = &create_.type;
        if (create_.dynamic_type) {
            auto v = eval_expr(*create_.dynamic_type, row, graph, frame);
            if (!v) return cypher_fail(std::move(v.error()));
            // A null fails here too, unlike a null dynamic label on a node, which is merely
            // skipped: a relationship cannot go without a type.
            if (!v->is(ValueKind::String)) {
                return cypher_fail(CypherError::type(
                    fmt::format("dynamic edge type must evaluate to STRING, got {}", value_type_name(*v))));
            }
            dynamic_type = std::move(v->mut_string());
            type = &dynamic_type;
        }

        auto id = create_edge_checked(graph, *source, *target, *type, *properties, CheckAt::Caller);
        if (!id) return cypher_fail(std::move(id.error()));
        // The write above was told that its caller does the checking, so this call must follow it.
        // The counters come after, so a relationship that fails the check is not counted.
        if (auto ok = check_edge_now(graph, *id); !ok) return cypher_fail(std::move(ok.error()));
        count_relationship_created();
        add_properties_set(properties->size());

        // A pattern without a variable leaves the row as it came in.
        if (create_.variable) {
            if (auto ok = rebind_edge(row, frame, *create_.variable, graph, *id); !ok) {
                return cypher_fail(std::move(ok.error()));
            }
        }
    }
    return std::move(*rows);
}

}  // namespace pelmanor
