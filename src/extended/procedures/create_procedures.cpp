/*
 * Creates nodes and relationships and changes node labels, one batch of records per input row. The
 * entry points evaluate their arguments first, turn them into labels, a type or property maps, and
 * only then write to the graph through checked calls that can fail. Statistics are added after a
 * write has succeeded, so a failed one is not counted. Nothing here undoes earlier writes when a
 * later one fails; the error is simply returned.
 */
#include "extended/procedures/create_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

enum class LabelChange : std::uint8_t { Add, Remove, Set };

// Compares without regard to ASCII case. Set is the fallback for any name that is neither of the
// other two, so a further label procedure routed here needs its own test.
LabelChange label_change(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "apoc.create.addlabels") return LabelChange::Add;
    if (lower == "apoc.create.removelabels") return LabelChange::Remove;
    return LabelChange::Set;
}

// Both the remove and set paths go through here, so that a removal is counted the same way in
// each.
CypherResult<void> remove_label_counted(GraphView& graph, NodeId node, std::string_view label) {
    if (auto removed = remove_label_checked(graph, node, label); !removed)
        return cypher_fail(CypherError(std::move(removed.error())));
    statistics_add(StatCounter::LabelsRemoved);
    return {};
}

// The node's labels become exactly `labels`: those it loses are removed, those it lacks added.
CypherResult<void> set_labels(GraphView& graph, NodeId node, const std::vector<std::string>& labels) {
    // Removals come before additions. A node holding A and B that is set to B and C loses A, keeps
    // B untouched and gains C. An empty list of labels removes all that the node holds.
    for (const std::string& held : node_label_names(graph, node)) {
        if (std::find(labels.begin(), labels.end(), held) != labels.end()) continue;
        if (auto ok = remove_label_counted(graph, node, held); !ok) return ok;
    }
    for (const std::string& label : labels)
        if (auto ok = add_label_if_absent(graph, node, label); !ok) return ok;
    return {};
}

}  // namespace

CypherResult<std::vector<Row>> apoc_create_node(const ProcedureInvocation& call) {
    // One function serves both spellings, and the final "s" of apoc.create.nodes is what tells
    // them apart. Another name routed here would be judged by its last letter too.
    const bool plural = ascii_lower(call.name).ends_with('s');
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels_value = procedure_argument_value(call, 0, row);
        if (!labels_value) return cypher_fail(std::move(labels_value.error()));
        // Worked out once per input row and shared by all the nodes that the row creates.
        const std::vector<std::string> labels = distinct_names(label_names_from_value(*labels_value));
        auto properties = procedure_argument_value(call, 1, row);
        if (!properties) return cypher_fail(std::move(properties.error()));
        std::vector<Value> each;
        // The singular form passes its value on as it is, even Null, so it always attempts one
        // node. The plural form makes one node per element, one for a lone value that is not a
        // list, and none for Null.
        if (!plural) {
            each.push_back(std::move(*properties));
        } else if (!properties->is_null()) {
            each = elements_or_self(*properties);
        }
        std::vector<ProcedureRecord> records;
        for (const Value& value : each) {
            auto map = property_map_from_value(value, call.graph);
            if (!map) return cypher_fail(std::move(map.error()));
            auto node = create_node_checked(call.graph, labels, *map);
            // The store's error has its own type and is wrapped in a CypherError, whereas errors
            // from evaluating arguments are passed on directly.
            if (!node) return cypher_fail(CypherError(std::move(node.error())));
            statistics_add(StatCounter::NodesCreated);
            records.push_back(ProcedureRecord{{"node", Value::node_ref(*node)}});
        }
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_create_relationship(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        auto type = relationship_type_argument(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        auto properties = procedure_argument_value(call, 2, row);
        if (!properties) return cypher_fail(std::move(properties.error()));
        auto end = procedure_argument_value(call, 3, row);
        if (!end) return cypher_fail(std::move(end.error()));
        const std::optional<NodeId> from = node_id_of(*start);
        const std::optional<NodeId> to = node_id_of(*end);
        // Checked after all four arguments are evaluated, so an error in one of them is reported
        // first. An end that is not a node fails the call, unlike in the label procedures, which
        // skip such values.
        if (!from || !to)
            return cypher_fail(CypherError::type("apoc.create.relationship needs NODE start and end"));
        auto map = property_map_from_value(*properties, call.graph);
        if (!map) return cypher_fail(std::move(map.error()));
        auto edge = create_edge_checked(call.graph, *from, *to, *type, *map);
        if (!edge) return cypher_fail(CypherError(std::move(edge.error())));
        count_relationship_created();
        // Building the returned value can itself fail, and by then the relationship has been
        // created and counted.
        auto rel = edge_ref_value(call.graph, *edge);
        if (!rel) return cypher_fail(std::move(rel.error()));
        std::vector<ProcedureRecord> records;
        records.push_back(ProcedureRecord{{"rel", std::move(*rel)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_create_labels(const ProcedureInvocation& call) {
    // Decided once, since the procedure's name is the same for every row.
    const LabelChange change = label_change(call.name);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto nodes = procedure_argument_value(call, 0, row);
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        auto labels_value = procedure_argument_value(call, 1, row);
        if (!labels_value) return cypher_fail(std::move(labels_value.error()));
        const std::vector<std::string> labels = label_names_from_value(*labels_value);
        std::vector<ProcedureRecord> records;
        // Accepts a single node as well as a list. Elements that are not nodes are skipped without
        // a record, and a node listed twice is handled twice and gives two records.
        for (const Value& element : elements_or_self(*nodes)) {
            const std::optional<NodeId> node = node_id_of(element);
            if (!node) continue;
            // Starts out as success, so an empty list of labels leaves the node unchanged under
            // Add and Remove and still returns it.
            CypherResult<void> done;
            switch (change) {
                case LabelChange::Add:
                    // The break inside the loop leaves only the loop, at the first label that
                    // fails; done keeps that error for the check after the switch.
                    for (const std::string& label : labels)
                        if (done = add_label_if_absent(call.graph, *node, label); !done) break;
                    break;
                case LabelChange::Remove:
                    for (const std::string& label : labels)
                        if (done = remove_label_counted(call.graph, *node, label); !done) break;
                    break;
                case LabelChange::Set: done = set_labels(call.graph, *node, labels); break;
            }
            if (!done) return cypher_fail(std::move(done.error()));
            records.push_back(ProcedureRecord{{"node", Value::node_ref(*node)}});
        }
        return records;
    });
}

}  // namespace pelmanor
