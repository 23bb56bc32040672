/*
 * Turns each constraint of the graph into one row of five text cells, resolving interned ids
 * through the graph's interner. The cells are built in the column order that show_row is given, so
 * the two must change together.
 */
#include "cypher/operators/show_constraints.h"

#include <fmt/format.h>

#include "core/graph/interner.h"

namespace pelmanor {

namespace {

// An id at or past the interner's length shows as "?" instead of being looked up.
std::string name_or_unknown(const Interner& names, InternId id) {
    return id < names.len() ? names.name(id) : std::string("?");
}

std::string type_text(const Constraint& c) {
    switch (c.kind.tag) {
        case ConstraintKind::Tag::Unique: return "UNIQUE";
        case ConstraintKind::Tag::Exists: return "NOT NULL";
        case ConstraintKind::Tag::NodeKey: return c.on_edges ? "RELATIONSHIP KEY" : "NODE KEY";
        case ConstraintKind::Tag::PropertyType:
            return fmt::format("PROPERTY_TYPE({})", constraint_property_type_name(c.kind.type));
    }
    // Reached only when the tag matches none of the cases above.
    return "NOT NULL";
}

}  // namespace

CypherResult<std::vector<Row>> ShowConstraintsOp::build(const GraphView& graph, const Frame& frame) {
    const Interner& names = graph.interner();
    std::vector<Row> rows;
    for (const Constraint& c : graph.constraints().constraints()) {
        std::string keys = name_or_unknown(names, c.key);
        // A constraint on a with further keys b and c reads "a, b, c".
        for (InternId k : c.further_keys) keys += ", " + name_or_unknown(names, k);
        std::vector<Value> values{Value::string(c.name), Value::string(type_text(c)),
                                  Value::string(c.on_edges ? "RELATIONSHIP" : "NODE"),
                                  Value::string(name_or_unknown(names, c.target)), Value::string(std::move(keys))};
        rows.push_back(show_row(frame, kSchemaShowColumns, std::move(values)));
    }
    return rows;
}

}  // namespace pelmanor
