/*
 * Merges nodes into one, copies them alone or as a subgraph, and turns property values into
 * category nodes. A merge moves relationships and labels to the first node one merged node at a
 * time, while a PropertyFold gathers the properties and EdgeMoves remembers which relationships
 * were replaced. Only then are the merged nodes deleted together and the folded properties
 * written. The copying procedures rest on clone_node_with_edges, and the subgraph form rebuilds
 * relationships through a map from original to copy. Categorize yields no records of its own and
 * passes its input rows on.
 */
#include "extended/procedures/refactor_nodes.h"

#include <optional>
#include <set>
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

// Combine is the fallback for a missing config, one that is not a map, a "properties" entry that
// is absent or not a String, and any unknown text. The comparison is exact, so "Overwrite" with a
// capital also combines.
PropertyRule property_rule(const std::optional<Value>& config) {
    if (!config || !config->is(ValueKind::Map)) return PropertyRule::Combine;
    const Value* rule = config->as_map().find("properties");
    if (rule == nullptr || !rule->is(ValueKind::String)) return PropertyRule::Combine;
    const std::string_view text = rule->as_string();
    if (text == "overwrite" || text == "override") return PropertyRule::Overwrite;
    if (text == "discard") return PropertyRule::Discard;
    return PropertyRule::Combine;
}

// The survivor's properties as the merged nodes' properties are folded into them one node after another,
// written once when every node is merged: folding each node's values into the survivor's stored record
// would copy the survivor's growing values (and keep a copy for the statement's undo) once per node.
class PropertyFold {
  public:
    PropertyFold(PropertyValue::Map survivor, PropertyRule rule) : values_(std::move(survivor)), rule_(rule) {}

    // Folds in one merged node's properties, counting each value decided for the survivor.
    void add(PropertyValue::Map merged) {
        // A key the survivor lacks is taken under every rule, Discard included. With a survivor
        // {a: 1} and a merged node {a: 2, b: 3}, Combine gives a = [1, 2], Overwrite gives a = 2
        // and Discard keeps a = 1; b becomes 3 in all three.
        for (auto& [key, value] : merged) {
            auto own = values_.find(key);
            if (own == values_.end() || rule_ == PropertyRule::Overwrite) {
                combining_.erase(key);
                values_.insert_or_assign(key, std::move(value));
            } else if (rule_ == PropertyRule::Combine) {
                // The survivor's value followed by the merged node's, one level of lists flattened on each
                // side; the list grows in place however many nodes add to it.
                auto [list, fresh] = combining_.try_emplace(key);
                // The first clash on a key moves the survivor's own value into the list, so a
                // survivor's 1 followed by merged values 2 and [3, 4] ends as [1, 2, 3, 4]. The
                // entry in `values_` stays behind, moved from, so that later nodes still find the
                // key as held.
                if (fresh) append_flat(list->second, std::move(own->second));
                append_flat(list->second, std::move(value));
            } else {
                // A discarded value is neither marked as changed nor counted.
                continue;
            }
            changed_.insert(key);
            // Counted per merged value, not per key: two merged nodes that both hold the key add
            // two to the count under Combine or Overwrite, although the key is written once.
            count_property_set();
        }
    }

    // Writes the decided values to the survivor (a record that cannot be had for writing is left as it is).
    void write(GraphView& graph, NodeId survivor) {
        // The finished lists must replace the moved-from entries before the loop below reads them.
        // This moves the lists out, so a fold can be written only once.
        for (auto& [key, list] : combining_) values_.insert_or_assign(key, PropertyValue(std::move(list)));
        // Keys that no merged node decided are not rewritten. Each changed key has an entry in
        // `values_`, so at() finds it, and the ordered set makes the keys register and write in
        // sorted order.
        for (const std::string& key : changed_) {
            const InternId k = graph.register_property_key(key);
            (void)write_property_checked(graph, false, survivor, k, values_.at(key));
        }
    }

  private:
    // Only the outer list is opened: appending [[1], 2] adds the two items [1] and 2.
    static void append_flat(PropertyValue::List& list, PropertyValue value) {
        if (value.kind() != PropertyKind::List) {
            list.push_back(std::move(value));
            return;
        }
        const PropertyValue::List& items = value.as_list();
        list.insert(list.end(), items.begin(), items.end());
    }

    PropertyValue::Map values_;
    PropertyRule rule_;
    // Lists being built under Combine. While a key is here, this is its real value and its entry
    // in `values_` is stale until write() puts the list back.
    absl::flat_hash_map<std::string, PropertyValue::List> combining_;
    // Keys whose value came at least partly from a merged node; the only ones write() stores.
    std::set<std::string> changed_;
};

// The relationships of the merged nodes, re-created on the survivor one merged node after another. The
// relationships they replace are only noted as retired: all of them go at the end, with the merged nodes, in
// one deletion that passes over each neighbour's lists once (deleting them one by one would pass over a
// neighbour that all the merged nodes link to once per node).
struct EdgeMoves {
    // These relationships are still in the graph and still appear in its lists, so merge_into has
    // to filter them out by this set. Its size later becomes the count of deleted relationships.
    absl::flat_hash_set<EdgeId> retired;
};

// An end that is given replaces the original one, and an end left empty is kept. The type and
// properties carry over to the new relationship, while the original stays in the graph and is
// marked as retired.
CypherResult<void> copy_edge_onto(GraphView& graph, EdgeId id, std::optional<NodeId> source,
                                  std::optional<NodeId> target, EdgeMoves& moves) {
    auto e = graph.edge(id);
    if (!e) return cypher_fail(CypherError(std::move(e.error())));
    const std::string type = graph.interner().name((*e)->edge_type);
    const NodeId from = source.value_or((*e)->source);
    const NodeId to = target.value_or((*e)->target);
    auto created = create_edge_checked(graph, from, to, type, read_properties(graph, EntityId{true, id}));
    if (!created) return cypher_fail(std::move(created.error()));
    count_relationship_created();
    moves.retired.insert(id);
    return {};
}

// Moves the merged node's relationships and labels to the survivor and folds its properties; the node
// itself goes with the others at the end.
CypherResult<void> merge_into(GraphView& graph, NodeId survivor, NodeId merged, PropertyFold& fold,
                              EdgeMoves& moves) {
    // Returns a separate list, because moving relationships changes the graph while the loops
    // below run. The filter matters between merged nodes: with survivor A and B->C, merging B
    // creates A->C and retires B->C. When C is merged, both are listed as incoming, and only A->C
    // may be moved, to A->A. A failed listing counts as no relationships.
    auto listed = [&](Direction dir) {
        auto edges = graph.edges_of_type(merged, dir, std::nullopt);
        std::vector<EdgeId> live;
        if (!edges) return live;
        for (EdgeId id : *edges) {
            if (!moves.retired.contains(id)) live.push_back(id);
        }
        return live;
    };
    // A self-loop on the merged node takes two steps: it becomes survivor->merged here, and the
    // incoming pass then turns that into survivor->survivor. Both steps count as a created and a
    // retired relationship.
    for (EdgeId id : listed(Direction::Outgoing))
        if (auto moved = copy_edge_onto(graph, id, survivor, std::nullopt, moves); !moved) return moved;
    // Listed after the outgoing ones moved: a relationship they made back to the merged node is among them.
    for (EdgeId id : listed(Direction::Incoming)) {
        if (auto e = graph.edge(id); e && (*e)->source == merged) continue;
        if (auto moved = copy_edge_onto(graph, id, std::nullopt, survivor, moves); !moved) return moved;
    }
    for (const std::string& label : node_label_names(graph, merged))
        if (auto added = add_label_if_absent(graph, survivor, label); !added) return added;
    fold.add(read_properties(graph, EntityId{false, merged}));
    return {};
}

// The argument must be a List, which the callers check first. Elements that are not nodes are
// dropped; order and duplicates are kept, so each caller decides what a repeated node means.
std::vector<NodeId> node_ids_in(const Value& list) {
    std::vector<NodeId> ids;
    for (const Value& v : list.as_list())
        if (auto id = node_id_of(v)) ids.push_back(*id);
    return ids;
}

}  // namespace

// The first node of the list survives. An argument that is not a List, or holds no node, yields no
// record, while a list with a single node still yields that node.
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
        // The survivor's properties are read once, before any merge. The loop leaves its stored
        // properties alone, so this copy stays current until fold.write().
        PropertyFold fold(read_properties(call.graph, EntityId{false, ids[0]}), property_rule(config));
        EdgeMoves moves;
        std::vector<NodeId> merged;
        // Merged nodes stay in the graph until the loop is over, so a lookup would still find a
        // repeated one; this set is what notices it.
        absl::flat_hash_set<NodeId> seen;
        for (std::size_t i = 1; i < ids.size(); ++i) {
            // A repeat of the survivor is ignored but a repeat of a merged node is an error: [1,
            // 2, 1] merges 2 into 1, and [1, 2, 2] fails.
            if (ids[i] == ids[0]) continue;
            // A node met again was merged (and deleted) already.
            if (!seen.insert(ids[i]).second) return cypher_fail(CypherError(CoreError::node_not_found(ids[i])));
            if (auto ok = merge_into(call.graph, ids[0], ids[i], fold, moves); !ok)
                return cypher_fail(std::move(ok.error()));
            merged.push_back(ids[i]);
        }
        // Each retired relationship has a merged node at one end, so detaching the merged nodes
        // removes the retired relationships too.
        if (auto deleted = detach_delete_nodes_write(call.graph, merged); !deleted)
            return cypher_fail(CypherError(std::move(deleted.error())));
        // Relationships that only existed between two steps of the merge are included. In the case
        // of B->C merged into A, both B->C and the temporary A->C count as deleted, matching the
        // two counted as created.
        if (!moves.retired.empty()) statistics_add(StatCounter::RelationshipsDeleted, moves.retired.size());
        if (!merged.empty()) statistics_add(StatCounter::NodesDeleted, merged.size());
        // Written after the deletion, so the merged nodes no longer hold the values when the
        // survivor takes them.
        fold.write(call.graph, ids[0]);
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
            // A flag that is not a Bool counts as false, so the nodes are copied without their
            // relationships.
            with_edges = flag->is(ValueKind::Bool) && flag->as_bool();
        }
        if (call.args->size() >= 3) {
            auto names = procedure_argument_value(call, 2, row);
            if (!names) return cypher_fail(std::move(names.error()));
            if (names->is(ValueKind::List))
                for (const Value& n : names->as_list())
                    if (n.is(ValueKind::String)) skip.emplace_back(n.as_string());
        }
        // The list is not made distinct here: a node listed twice is cloned twice and yields two
        // records.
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

// Each input row works over all nodes of the graph: a node holding the source key is linked to a
// category node for its value and then loses the key. The loop runs without run_procedure_per_row,
// so it checks the deadline itself.
CypherResult<std::vector<Row>> apoc_refactor_categorize(const ProcedureInvocation& call) {
    for (const Row& row : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        // The slots follow the argument positions: source key, relationship type, direction flag,
        // category label, target key. Slot 2 stays empty because the flag goes to `outgoing`.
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
        // A row with a non-String among the four texts is skipped without an error. Past this
        // point all four are present, which the dereferences below depend on.
        if (!usable) continue;
        const std::string& source_key = *texts[0];
        const std::string& type = *texts[1];
        const std::vector<std::string> label = {*texts[3]};
        const std::string& target_key = *texts[4];
        const InternId key = call.graph.register_property_key(source_key);
        // Starts empty for each row and is filled only by this loop, so a category node already in
        // the graph is not looked up and a new one is made.
        absl::flat_hash_map<std::string, NodeId> categories;
        for (NodeId id : call.graph.node_ids()) {
            auto record = call.graph.node(id);
            if (!record) continue;
            OptValue stored = (*record)->properties.get(key);
            if (!stored) continue;
            const Value value = value_from_property(*stored);
            const std::string text = value.is(ValueKind::String) ? std::string(value.as_string()) : display_value(value);
            // Categories are told apart by text, so a String and another value with the same
            // display text share one node, which stores the value met first. The zero id is a
            // placeholder that is replaced below before it is used.
            auto [it, fresh] = categories.try_emplace(text, NodeId{0});
            if (fresh) {
                PropertyValue::Map properties;
                properties.emplace(target_key, *stored);
                auto category = create_node_checked(call.graph, label, properties);
                if (!category) return cypher_fail(CypherError(std::move(category.error())));
                statistics_add(StatCounter::NodesCreated);
                it->second = *category;
            }
            // The flag sets the direction as seen from the node that held the value: true gives
            // node->category, false gives category->node.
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

// Records are yielded for the copied nodes only; the copied relationships are created and counted
// but not listed.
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
                // A path supplies both its nodes and its relationships, and members of the list
                // that are not paths are ignored.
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
        // Maps each original to its copy. It also decides which relationships are copied, since
        // both ends must be found in it.
        absl::flat_hash_map<NodeId, NodeId> copies;
        std::vector<NodeId> copied;  // the distinct nodes, in order
        for (NodeId id : nodes) {
            if (copies.contains(id)) continue;
            // Nodes are copied without relationships, because the loop at the end rebuilds those
            // between the copies.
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
            // Outgoing lists are enough, as a relationship among the copied nodes has its source
            // among them and is met once, from that side. This also runs when relationships were
            // passed but none of the values was one.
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
            // With nodes [A, B] and relationships A->B and B->C, only A->B is copied, because C
            // has no copy to attach to.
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
