#include "extended/procedures/refactor_nodes.h"

#include <optional>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

enum class PropertyRule : std::uint8_t { Combine, Overwrite, Discard };

PropertyRule property_rule(const std::optional<Value>& config) {
    if (!config || !config->is(ValueKind::Map)) return PropertyRule::Combine;
    const Value* rule = config->as_map().find("properties");
    if (rule == nullptr || !rule->is(ValueKind::String)) return PropertyRule::Combine;
    const std::string_view text = rule->as_string();
    if (text == "overwrite" || text == "override") return PropertyRule::Overwrite;
    if (text == "discard") return PropertyRule::Discard;
    return PropertyRule::Combine;
}

// The survivor's value followed by the merged node's, one level of lists flattened on each side.
PropertyValue combined(const PropertyValue& kept, const PropertyValue& added) {
    PropertyValue::List list;
    for (const PropertyValue* side : {&kept, &added}) {
        if (side->kind() == PropertyKind::List) {
            list.insert(list.end(), side->as_list().begin(), side->as_list().end());
        } else {
            list.push_back(*side);
        }
    }
    return PropertyValue(std::move(list));
}

CypherResult<void> merge_into(GraphView& graph, NodeId survivor, NodeId merged, PropertyRule rule) {
    auto listed = [&](Direction dir) {
        auto edges = graph.edges_of_type(merged, dir, std::nullopt);
        return edges ? std::move(*edges) : std::vector<EdgeId>{};
    };
    for (EdgeId id : listed(Direction::Outgoing))
        if (auto moved = recreate_edge(graph, id, std::nullopt, survivor, std::nullopt); !moved)
            return cypher_fail(std::move(moved.error()));
    // Listed after the outgoing ones moved: a relationship they made back to the merged node is among them.
    for (EdgeId id : listed(Direction::Incoming)) {
        if (auto e = graph.edge(id); e && (*e)->source == merged) continue;
        if (auto moved = recreate_edge(graph, id, std::nullopt, std::nullopt, survivor); !moved)
            return cypher_fail(std::move(moved.error()));
    }
    for (const std::string& label : node_label_names(graph, merged))
        if (auto added = add_label_if_absent(graph, survivor, label); !added) return added;
    const PropertyValue::Map kept = read_properties(graph, EntityId{false, survivor});
    for (const auto& [key, value] : read_properties(graph, EntityId{false, merged})) {
        auto own = kept.find(key);
        std::optional<PropertyValue> decided;
        if (own == kept.end() || rule == PropertyRule::Overwrite) {
            decided = value;
        } else if (rule == PropertyRule::Combine) {
            decided = combined(own->second, value);
        }
        if (decided) write_entity_property(graph, EntityId{false, survivor}, key, decided);
    }
    if (auto deleted = delete_node_write(graph, merged, true); !deleted)
        return cypher_fail(CypherError(std::move(deleted.error())));
    statistics_add(StatCounter::NodesDeleted);
    return {};
}

std::vector<NodeId> node_ids_in(const Value& list) {
    std::vector<NodeId> ids;
    for (const Value& v : list.as_list())
        if (auto id = node_id_of(v)) ids.push_back(*id);
    return ids;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_refactor_merge_nodes(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto nodes = procedure_argument_value(call, 0, row);
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        if (!nodes->is(ValueKind::List)) return records;
        const std::vector<NodeId> ids = node_ids_in(*nodes);
        if (ids.empty()) return records;
        std::optional<Value> config;
        if (call.args->size() >= 2) {
            auto given = procedure_argument_value(call, 1, row);
            if (!given) return cypher_fail(std::move(given.error()));
            config = std::move(*given);
        }
        const PropertyRule rule = property_rule(config);
        for (std::size_t i = 1; i < ids.size(); ++i) {
            if (ids[i] == ids[0]) continue;
            if (auto merged = merge_into(call.graph, ids[0], ids[i], rule); !merged)
                return cypher_fail(std::move(merged.error()));
        }
        records.push_back(ProcedureRecord{{"node", Value::node_ref(ids[0])}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_refactor_clone_nodes(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto nodes = procedure_argument_value(call, 0, row);
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        if (!nodes->is(ValueKind::List)) return records;
        bool with_edges = false;
        std::vector<std::string> skip;
        if (call.args->size() >= 2) {
            auto flag = procedure_argument_value(call, 1, row);
            if (!flag) return cypher_fail(std::move(flag.error()));
            with_edges = flag->is(ValueKind::Bool) && flag->as_bool();
        }
        if (call.args->size() >= 3) {
            auto names = procedure_argument_value(call, 2, row);
            if (!names) return cypher_fail(std::move(names.error()));
            if (names->is(ValueKind::List))
                for (const Value& n : names->as_list())
                    if (n.is(ValueKind::String)) skip.emplace_back(n.as_string());
        }
        for (NodeId id : node_ids_in(*nodes)) {
            auto copy = clone_node_with_edges(call.graph, id, with_edges, skip);
            if (!copy) return cypher_fail(std::move(copy.error()));
            records.push_back(ProcedureRecord{{"input", Value::integer(static_cast<std::int64_t>(id))},
                                              {"output", Value::node_ref(*copy)},
                                              {"error", Value()}});
        }
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_refactor_categorize(const ProcedureInvocation& call) {
    for (const Row& row : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        std::optional<std::string> texts[5];
        bool outgoing = false;
        bool usable = true;
        for (std::size_t i = 0; i < 5 && usable; ++i) {
            auto v = procedure_argument_value(call, i, row);
            if (!v) return cypher_fail(std::move(v.error()));
            if (i == 2) {
                outgoing = v->is(ValueKind::Bool) && v->as_bool();
            } else if (v->is(ValueKind::String)) {
                texts[i] = std::string(v->as_string());
            } else {
                usable = false;
            }
        }
        if (!usable) continue;
        const std::string& source_key = *texts[0];
        const std::string& type = *texts[1];
        const std::vector<std::string> label = {*texts[3]};
        const std::string& target_key = *texts[4];
        const InternId key = call.graph.register_property_key(source_key);
        absl::flat_hash_map<std::string, NodeId> categories;
        for (NodeId id : call.graph.node_ids()) {
            auto record = call.graph.node(id);
            if (!record) continue;
            OptValue stored = (*record)->properties.get(key);
            if (!stored) continue;
            const Value value = value_from_property(*stored);
            const std::string text = value.is(ValueKind::String) ? std::string(value.as_string()) : display_value(value);
            auto [it, fresh] = categories.try_emplace(text, NodeId{0});
            if (fresh) {
                PropertyValue::Map properties;
                properties.emplace(target_key, *stored);
                auto category = create_node_checked(call.graph, label, properties);
                if (!category) return cypher_fail(CypherError(std::move(category.error())));
                statistics_add(StatCounter::NodesCreated);
                it->second = *category;
            }
            auto link = outgoing ? create_edge_checked(call.graph, id, it->second, type, {})
                                 : create_edge_checked(call.graph, it->second, id, type, {});
            if (!link) return cypher_fail(CypherError(std::move(link.error())));
            count_relationship_created();
            if (auto removed = edit_properties_checked(call.graph, false, id,
                                                       [&](CompactProps& p) { return p.remove(key).has_value(); });
                !removed)
                return cypher_fail(std::move(removed.error()));
        }
    }
    return pass_input_rows(call);
}

CypherResult<std::vector<Row>> apoc_refactor_clone_subgraph(const ProcedureInvocation& call) {
    const bool from_paths = ascii_lower(call.name).ends_with("frompaths");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto first = procedure_argument_value(call, 0, row);
        if (!first) return cypher_fail(std::move(first.error()));
        std::vector<NodeId> nodes;
        std::vector<EdgeId> rels;
        if (first->is(ValueKind::List)) {
            if (from_paths) {
                for (const Value& member : first->as_list()) {
                    if (!member.is(ValueKind::Path)) continue;
                    for (const Value& n : member.as_path().nodes)
                        if (auto id = node_id_of(n)) nodes.push_back(*id);
                    for (const Value& e : member.as_path().edges)
                        if (auto id = edge_id_of(e)) rels.push_back(*id);
                }
            } else {
                nodes = node_ids_in(*first);
            }
        }
        if (!from_paths) {
            const std::optional<Value> given = optional_argument_value(call.args, call.frame, 1, row, call.graph);
            if (given && given->is(ValueKind::List))
                for (const Value& e : given->as_list())
                    if (auto id = edge_id_of(e)) rels.push_back(*id);
        }
        absl::flat_hash_map<NodeId, NodeId> copies;
        std::vector<NodeId> copied;  // the distinct nodes, in order
        for (NodeId id : nodes) {
            if (copies.contains(id)) continue;
            auto copy = clone_node_with_edges(call.graph, id, false, {});
            if (!copy) return cypher_fail(std::move(copy.error()));
            copies.emplace(id, *copy);
            copied.push_back(id);
            records.push_back(ProcedureRecord{{"input", Value::integer(static_cast<std::int64_t>(id))},
                                              {"output", Value::node_ref(*copy)},
                                              {"error", Value()}});
        }
        // Derived over the distinct nodes, so a node listed twice has its relationships copied once.
        if (rels.empty()) {
            for (NodeId id : copied) {
                auto out = call.graph.edges_of_type(id, Direction::Outgoing, std::nullopt);
                if (!out) continue;
                for (EdgeId e : *out)
                    if (auto rec = call.graph.edge(e); rec && copies.contains((*rec)->target)) rels.push_back(e);
            }
        }
        // One copy per relationship: overlapping paths, or a relationship listed twice, name it again.
        absl::flat_hash_set<EdgeId> copied_rels;
        for (EdgeId id : rels) {
            if (!copied_rels.insert(id).second) continue;
            auto e = call.graph.edge(id);
            if (!e) continue;
            auto from = copies.find((*e)->source);
            auto to = copies.find((*e)->target);
            if (from == copies.end() || to == copies.end()) continue;
            const std::string type = call.graph.interner().name((*e)->edge_type);
            auto made = create_edge_checked(call.graph, from->second, to->second, type, read_properties(call.graph, EntityId{true, id}));
            if (!made) return cypher_fail(CypherError(std::move(made.error())));
            count_relationship_created();
        }
        return records;
    });
}

}  // namespace pelmanor
