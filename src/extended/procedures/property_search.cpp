/*
 * Finds nodes by comparing their stored properties with one value under one operator. apoc_search
 * turns the operator text into a SearchOp and, for each label, resolves the property names to ids
 * before it scans that label's nodes; passes judges one property at a time, and the tally decides
 * about the node. The name the procedure was called by picks the matching rule and the shape of
 * the records. Each scanned node is charged as work, and a refused charge ends the call.
 */
#include "extended/procedures/property_search.h"

#include <absl/container/flat_hash_set.h>

#include <string>
#include <utility>

#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

enum class SearchOp { Equal, Greater, Less, Contains, StartsWith, EndsWith, Never };

// Changing case is the only clean-up done: "STARTS WITH" is recognised, but the same words with a
// doubled space end up as Never.
SearchOp search_op(const Value& v) {
    if (!v.is(ValueKind::String)) return SearchOp::Equal;
    const std::string op = unicode_lower(v.as_string());
    if (op == "exact" || op == "=") return SearchOp::Equal;
    if (op == ">") return SearchOp::Greater;
    if (op == "<") return SearchOp::Less;
    if (op == "contains") return SearchOp::Contains;
    if (op == "starts with") return SearchOp::StartsWith;
    if (op == "ends with") return SearchOp::EndsWith;
    return SearchOp::Never;
}

// p is the stored value and v the searched one, so Greater asks whether the stored value is
// larger: stored 7 against searched 5 passes. The text operators respect case, and an empty
// searched text passes for every stored String.
bool passes(SearchOp op, const Value& p, const Value& v) {
    const bool texts = p.is(ValueKind::String) && v.is(ValueKind::String);
    switch (op) {
        case SearchOp::Equal: return value_equals_full(p, v);
        case SearchOp::Greater: return compare_for_order(p, v) == Ordering::Greater;
        case SearchOp::Less: return compare_for_order(p, v) == Ordering::Less;
        case SearchOp::Contains: return texts && p.as_string().find(v.as_string()) != std::string::npos;
        case SearchOp::StartsWith: return texts && p.as_string().starts_with(v.as_string());
        case SearchOp::EndsWith: return texts && p.as_string().ends_with(v.as_string());
        case SearchOp::Never: return false;
    }
    return false;
}

// The property names of a map entry, or nothing for an entry of another kind.
std::optional<std::vector<std::string>> property_names(const Value& entry) {
    if (entry.is(ValueKind::String)) return std::vector<std::string>{entry.as_string()};
    if (!entry.is(ValueKind::List)) return std::nullopt;
    // An empty list stays an empty vector, which differs from no value: the caller still scans the
    // label.
    std::vector<std::string> names;
    for (const Value& element : entry.as_list())
        names.push_back(element.is(ValueKind::String) ? element.as_string() : display_value(element));
    return names;
}

// An id without a node gives an empty list.
Value label_names(const GraphView& graph, NodeId id) {
    Value::List out;
    if (auto node = graph.node(id)) {
        const Interner& interner = graph.interner();
        for (InternId label : (*node)->labels) out.push_back(Value::string(interner.name(label)));
    }
    return Value::list(std::move(out));
}

}  // namespace

CypherResult<std::vector<Row>> apoc_search(const ProcedureInvocation& call) {
    // The two tests below are independent: nodeAllReduced sets both flags, while
    // multiSearchReduced sets only the first and so follows the any-rule.
    const std::string lower = ascii_lower(call.name);
    const bool reduced = lower.find("reduced") != std::string::npos;
    const bool every = lower.find("nodeall") != std::string::npos;
    const GraphView& graph = call.graph;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels = procedure_argument_value(call, 0, row);
        if (!labels) return cypher_fail(std::move(labels.error()));
        auto op_value = procedure_argument_value(call, 1, row);
        if (!op_value) return cypher_fail(std::move(op_value.error()));
        auto searched = procedure_argument_value(call, 2, row);
        if (!searched) return cypher_fail(std::move(searched.error()));
        std::vector<ProcedureRecord> records;
        if (!labels->is(ValueKind::Map)) return records;
        const SearchOp op = search_op(*op_value);
        // Shared by all labels of the row, so a node with two listed labels is returned under the
        // first one where it matches. A node that fails there is not in the set and is tried again
        // with the next label's properties.
        absl::flat_hash_set<NodeId, IdHash> emitted;
        for (const auto& [label, entry] : labels->as_map()) {
            const auto names = property_names(entry);
            if (!names) continue;
            // Keys resolved once: a name the graph never interned is absent from every node.
            std::vector<std::optional<InternId>> keys;
            // keys and names run in parallel, so an unknown name leaves an empty slot instead of
            // being dropped.
            for (const std::string& name : *names) keys.push_back(graph.interner().lookup(name));
            for (NodeId id : graph.nodes_with_label(label)) {
                // Charged before the duplicate test, so a node scanned under two labels costs two
                // units.
                if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
                if (emitted.contains(id)) continue;
                Value::Map matches;
                std::size_t passed = 0;
                for (std::size_t i = 0; i < names->size(); ++i) {
                    if (!keys[i]) continue;
                    const std::string& name = (*names)[i];
                    auto stored = graph.node_property_by_id(id, *keys[i]);
                    // A failed read is treated like an absent property: it adds nothing to the
                    // tally, which under the all-rule is enough to rule the node out.
                    if (!stored || !*stored) continue;
                    Value p = value_from_property(**stored);
                    if (!passes(op, p, *searched)) continue;
                    ++passed;
                    matches.insert(name, std::move(p));
                }
                // With three names and two passes the any-rule keeps the node and the all-rule
                // drops it. A name listed twice counts on both sides, so the all-rule still
                // balances. An empty list gives 0 of 0, which the all-rule accepts and the
                // any-rule refuses.
                if (every ? passed != names->size() : passed == 0) continue;
                emitted.insert(id);
                // Under the any-rule the values map can hold fewer properties than were listed,
                // since those that did not pass are left out.
                if (reduced) {
                    records.push_back({{"id", Value::integer(static_cast<std::int64_t>(id))},
                                       {"labels", label_names(graph, id)},
                                       {"values", Value::map(std::move(matches))}});
                } else {
                    records.push_back({{"node", Value::node_ref(id)}});
                }
            }
        }
        return records;
    });
}

}  // namespace pelmanor
