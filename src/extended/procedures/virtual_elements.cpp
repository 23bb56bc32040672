/*
 * Makes nodes and relationships as plain values, without writing to the graph, and passes existing
 * paths through. Each procedure evaluates its arguments per input row, checks their kinds, and
 * only then assembles its record. Nodes come from make_virtual_node, and relationships are built
 * as an EdgeValue from the ids of their two ends. The end values are handed to keep_virtual_ends
 * before the relationship is moved into its Value, an order that all relationship code here must
 * keep.
 */
#include "extended/procedures/virtual_elements.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {


// A string is one label and a list gives one label per member, with members that are not strings
// turned into their display text. Any other value, Null included, gives no labels.
std::vector<std::string> virtual_labels(const Value& v) {
    std::vector<std::string> labels;
    if (v.is(ValueKind::String)) {
        labels.emplace_back(v.as_string());
    } else if (v.is(ValueKind::List)) {
        for (const Value& e : v.as_list())
            labels.push_back(e.is(ValueKind::String) ? std::string(e.as_string()) : display_value(e));
    }
    return labels;
}

// A value that is not a map gives no properties. This is also how a failed expression ends, since
// lenient_argument turns it into Null.
PropertyValue::Map virtual_properties(const Value& v) {
    PropertyValue::Map properties;
    if (!v.is(ValueKind::Map)) return properties;
    for (const auto& [key, value] : v.as_map())
        if (std::optional<PropertyValue> stored = property_from_value(value)) properties.insert_or_assign(key, *stored);
    return properties;
}

// Each call uses up an id, so a caller whose column is unbound should not call it.
Value make_virtual_node(const Value& labels, const Value& properties) {
    return Value::node(NodeValue{take_virtual_id(), virtual_labels(labels), virtual_properties(properties)});
}

// An argument whose evaluation error is dropped: it then counts as Null, as does an absent one.
Value lenient_argument(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    return optional_argument_value(call.args, call.frame, index, row, call.graph).value_or(Value());
}

}  // namespace

// Draws from the same counter as next_virtual_id, so ids taken through either function do not
// collide.
std::uint64_t take_virtual_id() { return next_virtual_id(); }

CypherResult<std::vector<Row>> apoc_create_vnode(const ProcedureInvocation& call) {
    // Tells vNodes from vNode by the final letter of the lowered name.
    const bool plural = ascii_lower(call.name).ends_with('s');
    const bool bound = yield_column_slot(call, "node").has_value();
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels = procedure_argument_value(call, 0, row);
        if (!labels) return cypher_fail(std::move(labels.error()));
        const Value properties = lenient_argument(call, 1, row);
        // The plural form makes one node per element, all with the same labels: ["A"] with [{x:
        // 1}, {x: 2}] gives two nodes labelled A.
        const std::vector<Value> each = plural ? elements_or_self(properties) : std::vector<Value>{properties};
        std::vector<ProcedureRecord> records;
        // An unbound column still gives one record per element, holding Null, so the number of
        // rows does not depend on what the statement binds.
        for (const Value& element : each)
            records.push_back(ProcedureRecord{{"node", bound ? make_virtual_node(*labels, element) : Value()}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_create_vrelationship(const ProcedureInvocation& call) {
    const bool bound = yield_column_slot(call, "rel").has_value();
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto from = procedure_argument_value(call, 0, row);
        if (!from) return cypher_fail(std::move(from.error()));
        auto type = procedure_argument_value(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        // A type that is not a string, such as Null, gives no record for this row instead of an
        // error.
        if (!type->is(ValueKind::String)) return records;
        // The properties argument must be present even though its evaluation may fail. Without
        // this check, lenient_argument would quietly treat an absent one as Null.
        if (auto missing = procedure_argument(call.args, call.name, 2); !missing)
            return cypher_fail(std::move(missing.error()));
        const Value properties = lenient_argument(call, 2, row);
        auto to = procedure_argument_value(call, 3, row);
        if (!to) return cypher_fail(std::move(to.error()));
        const std::optional<NodeId> source = node_id_of(*from);
        const std::optional<NodeId> target = node_id_of(*to);
        // Both ends must have a node id; otherwise the row gives no record, and no id has been
        // taken yet.
        if (!source || !target) return records;
        Value rel;
        if (bound) {
            EdgeValue edge{take_virtual_id(), std::string(type->as_string()), *source, *target,
                           virtual_properties(properties)};
            // Must run while edge is still a separate value, before the next statement moves it
            // away.
            keep_virtual_ends(edge, *from, *to);
            rel = Value::edge(std::move(edge));
        }
        records.push_back(ProcedureRecord{{"rel", std::move(rel)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_create_virtual_path(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        // Slots 0 and 1 are the start node's labels and properties, 2 and 3 the relationship's
        // type and properties, 4 and 5 the end node's labels and properties.
        Value args[6];
        auto take = [&](std::size_t index) -> CypherResult<void> {
            auto v = procedure_argument_value(call, index, row);
            if (!v) return cypher_fail(std::move(v.error()));
            args[index] = std::move(*v);
            return {};
        };
        for (std::size_t i = 0; i < 2; ++i)
            if (auto ok = take(i); !ok) return cypher_fail(std::move(ok.error()));
        // The start node takes its id before the type is checked. If the type is not a string,
        // that id is used up and the last three arguments are never evaluated.
        Value from = make_virtual_node(args[0], args[1]);
        if (auto ok = take(2); !ok) return cypher_fail(std::move(ok.error()));
        if (!args[2].is(ValueKind::String)) return records;
        for (std::size_t i = 3; i < 6; ++i)
            if (auto ok = take(i); !ok) return cypher_fail(std::move(ok.error()));
        Value to = make_virtual_node(args[4], args[5]);
        // Reads the ids out of both nodes, so from and to must stay intact until the record is
        // built below. The relationship's id is taken last, after those of its ends.
        EdgeValue edge{take_virtual_id(), std::string(args[2].as_string()), from.as_node().id, to.as_node().id,
                       virtual_properties(args[3])};
        keep_virtual_ends(edge, from, to);
        Value rel = Value::edge(std::move(edge));
        records.push_back(ProcedureRecord{{"from", std::move(from)}, {"rel", std::move(rel)}, {"to", std::move(to)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_create_clone_paths(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto paths = procedure_argument_value(call, 0, row);
        if (!paths) return cypher_fail(std::move(paths.error()));
        std::vector<ProcedureRecord> records;
        // Elements that are not paths are left out, so a list without paths gives no records.
        for (Value& element : elements_or_self(*paths))
            if (element.is(ValueKind::Path)) records.push_back(ProcedureRecord{{"path", std::move(element)}});
        return records;
    });
}

}  // namespace pelmanor
