/*
 * Stores vectors as node or relationship properties and creates node vector indexes on behalf of
 * procedure calls. Both entry points read their arguments through eval_argument and return the
 * first error they meet in place of any result rows. The setter evaluates its arguments afresh for
 * each input row, whereas the index creator evaluates them once and uses the input rows only as
 * its output. Statistics are raised only after the graph call they count has succeeded.
 */
#include "cypher/procedures/vector_procedures.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/vector_args.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// The n-th argument (counted from 1) evaluated against the row, or the missing-argument error.
CypherResult<Value> eval_argument(const ProcedureInvocation& call, std::size_t n, const Row& row) {
    return procedure_argument_value(call, n - 1, row);
}

}  // namespace

// Serves three procedure names, told apart by two flags taken from call.name; a name matching
// neither flag writes to a node and passes the row on. An error returns at once, when the writes
// of earlier rows have already been made.
CypherResult<std::vector<Row>> set_vector_property(const ProcedureInvocation& call) {
    std::vector<Row> out;
    if (call.input_rows.empty()) return out;
    GraphView& graph = call.graph;
    const bool on_edges = call.name == "db.create.setRelationshipVectorProperty";
    const bool binds_node = call.name == "db.create.setVectorProperty";
    const OutputBinding binding = OutputBinding::of(call);
    for (const Row& row : call.input_rows) {
        auto entity = eval_argument(call, 1, row);
        if (!entity) return cypher_fail(std::move(entity.error()));
        auto key = eval_argument(call, 2, row);
        if (!key) return cypher_fail(std::move(key.error()));
        if (!key->is(ValueKind::String))
            return cypher_fail(
                CypherError::type(fmt::format("key must be a STRING, got {}", value_type_name(*key))));
        auto vector = eval_argument(call, 3, row);
        if (!vector) return cypher_fail(std::move(vector.error()));

        // Declared inside the loop because the write below moves it away. A NULL vector takes
        // neither branch, so the default-constructed value is what gets written.
        PropertyValue stored;
        if (vector->is(ValueKind::List)) {
            auto floats = values_to_f32_vector(vector->as_list());
            if (!floats) return cypher_fail(std::move(floats.error()));
            PropertyValue::List elements;
            elements.reserve(floats->size());
            // Widening to double does not bring back precision lost as a float: 0.1 is stored as
            // about 0.10000000149.
            for (float f : *floats) elements.emplace_back(static_cast<double>(f));
            stored = PropertyValue(std::move(elements));
        } else if (!vector->is_null()) {
            return cypher_fail(CypherError::type(
                fmt::format("vector must be a LIST<FLOAT>, got {}", value_type_name(*vector))));
        }
        const InternId k = graph.register_property_key(key->as_string());
        std::optional<NodeId> bound_node;
        std::uint64_t id = 0;
        if (on_edges) {
            // Only the id is needed, so a full value and a bare reference serve equally. NULL is
            // neither and ends in the type error.
            if (entity->is(ValueKind::Edge)) {
                id = entity->as_edge().id;
            } else if (entity->is(ValueKind::EdgeRef)) {
                id = entity->as_edge_ref().id;
            } else {
                return cypher_fail(CypherError::type(fmt::format(
                    "relationship argument must be a RELATIONSHIP, got {}", value_type_name(*entity))));
            }
        } else {
            if (entity->is(ValueKind::Node)) {
                id = entity->as_node().id;
            } else if (entity->is(ValueKind::NodeRef)) {
                id = entity->as_node_ref();
            } else {
                return cypher_fail(CypherError::type(
                    fmt::format("node argument must be a NODE, got {}", value_type_name(*entity))));
            }
            if (binds_node) bound_node = id;
        }
        if (auto ok = write_property_checked(graph, on_edges, id, k, std::move(stored)); !ok)
            return cypher_fail(std::move(ok.error()));
        // A NULL vector gets here too and counts as one property set.
        add_properties_set(1);
        if (bound_node) {
            std::vector<ProcedureRecord> record;
            record.push_back(ProcedureRecord{{"node", Value::node_ref(*bound_node)}});
            append_record_rows(row, std::move(record), binding, out, false);
        } else {
            out.push_back(row_from_slots(row.slots()));
        }
    }
    return out;
}

// There is no early return for empty input here: the index is created once, whether the call has
// no input rows or many.
CypherResult<std::vector<Row>> create_node_vector_index(const ProcedureInvocation& call) {
    GraphView& graph = call.graph;
    const Row blank = row_acquire(call.frame.width());
    auto text_argument = [&](std::size_t n, std::string_view what) -> CypherResult<std::string> {
        auto v = eval_argument(call, n, blank);
        if (!v) return cypher_fail(std::move(v.error()));
        if (!v->is(ValueKind::String))
            return cypher_fail(
                CypherError::type(fmt::format("{} must be a STRING, got {}", what, value_type_name(*v))));
        // The copy is needed because the evaluated value is destroyed when the lambda returns.
        return std::string(v->as_string());
    };
    auto name = text_argument(1, "indexName");
    if (!name) return cypher_fail(std::move(name.error()));
    auto label = text_argument(2, "label");
    if (!label) return cypher_fail(std::move(label.error()));
    auto key = text_argument(3, "propertyKey");
    if (!key) return cypher_fail(std::move(key.error()));
    auto dimension = eval_argument(call, 4, blank);
    if (!dimension) return cypher_fail(std::move(dimension.error()));
    // The kind is tested before as_int reads the value, and the range test keeps the later
    // unsigned cast exact. The message prints the value, since for -3 the type name INTEGER would
    // explain nothing.
    if (!dimension->is(ValueKind::Integer) || dimension->as_int() <= 0)
        return cypher_fail(CypherError::type(
            fmt::format("vectorDimension must be a positive INTEGER, got {}", value_fmt_debug(*dimension))));
    auto function = eval_argument(call, 5, blank);
    if (!function) return cypher_fail(std::move(function.error()));
    // NULL keeps this default. Names are matched in lower case, so 'Euclidean' gives 1, while the
    // error for an unknown name quotes the caller's spelling.
    VectorSimilarity similarity = 0;  // cosine
    if (function->is(ValueKind::String)) {
        const std::string lower = ascii_lower(function->as_string());
        if (lower == "euclidean") {
            similarity = 1;
        } else if (lower != "cosine") {
            return cypher_fail(CypherError::semantic(
                fmt::format("unknown vector similarity function '{}'", function->as_string())));
        }
    } else if (!function->is_null()) {
        return cypher_fail(CypherError::type(
            fmt::format("vectorSimilarityFunction must be a STRING, got {}", value_type_name(*function))));
    }
    const VectorIndexParams params;  // the defaults of CREATE VECTOR INDEX without options
    if (auto ok = graph.create_vector_index(*name, *label, *key, static_cast<std::uint64_t>(dimension->as_int()),
                                            similarity, params);
        !ok)
        return cypher_fail(CypherError(std::move(ok.error())));
    statistics_add(StatCounter::IndexesAdded);
    return copy_rows(call.input_rows);
}

}  // namespace pelmanor
