/*
 * Reshapes a graph around its relationships: redirects, inverts or retypes them, renames labels
 * and types, exchanges a relationship for a node and back, closes gaps in a path, and folds
 * several relationships into one. Ends and types are changed by making a new relationship, so
 * results refer to the new one while "input" gives the old id. Each procedure handles one input
 * row at a time, reads what it needs from the originals, writes the replacements and then deletes.
 * Optional arguments of the wrong type mostly skip the row, while failed evaluations and writes
 * fail the call.
 */
#include "extended/procedures/refactor_relationships.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_text.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

enum class RelChange : std::uint8_t { From, To, Invert, SetType };

// The whole name is compared, without regard to ASCII case. From is the fallback for everything
// not matched, so another procedure routed here needs its own line or it will move the source.
RelChange rel_change(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "apoc.refactor.to") return RelChange::To;
    if (lower == "apoc.refactor.invert") return RelChange::Invert;
    if (lower == "apoc.refactor.settype") return RelChange::SetType;
    return RelChange::From;
}

// A value that is not a node is a type error carrying `message`, unlike text_argument, where a
// wrong type only skips the row.
CypherResult<NodeId> node_argument(const ProcedureInvocation& call, std::size_t index, const Row& row,
                                   std::string_view message) {
    auto v = procedure_argument_value(call, index, row);
    if (!v) return cypher_fail(std::move(v.error()));
    if (auto id = node_id_of(*v)) return *id;
    return cypher_fail(CypherError::type(std::string(message)));
}

// An optional String argument: its text, or nothing (then the input row is skipped).
CypherResult<std::optional<std::string>> text_argument(const ProcedureInvocation& call, std::size_t index,
                                                       const Row& row) {
    auto v = procedure_argument_value(call, index, row);
    if (!v) return cypher_fail(std::move(v.error()));
    if (!v->is(ValueKind::String)) return std::optional<std::string>();
    return std::optional<std::string>(std::string(v->as_string()));
}

// A value that is not a List gives no texts. Elements that are not Strings are kept under their
// display text instead of being dropped.
std::vector<std::string> texts_of_list(const Value& v) {
    std::vector<std::string> texts;
    if (v.is(ValueKind::List))
        for (const Value& e : v.as_list())
            texts.push_back(e.is(ValueKind::String) ? std::string(e.as_string()) : display_value(e));
    return texts;
}

Value batch_record_value(std::int64_t v) { return Value::integer(v); }

}  // namespace

// A first argument that is not a relationship yields no record, but an unsuitable second argument
// fails the call. Invert does not read a second argument.
CypherResult<std::vector<Row>> apoc_refactor_relationship(const ProcedureInvocation& call) {
    const RelChange change = rel_change(call.name);
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto rel = procedure_argument_value(call, 0, row);
        if (!rel) return cypher_fail(std::move(rel.error()));
        const std::optional<EdgeId> id = edge_id_of(*rel);
        if (!id) return records;
        // Only a starting value: each case below either assigns the result of recreate_edge or
        // returns an error.
        CypherResult<EdgeId> created = EdgeId{0};
        switch (change) {
            case RelChange::SetType: {
                auto type = procedure_argument_value(call, 1, row);
                if (!type) return cypher_fail(std::move(type.error()));
                if (!type->is(ValueKind::String))
                    return cypher_fail(CypherError::type(
                        fmt::format("new type must be a STRING, got {}", value_type_name(*type))));
                created = recreate_edge(call.graph, *id, type->as_string(), std::nullopt, std::nullopt);
                break;
            }
            case RelChange::Invert: {
                auto e = call.graph.edge(*id);
                if (!e) return cypher_fail(CypherError(std::move(e.error())));
                // Both ends are copied out before the relationship is replaced, then passed in
                // swapped order: a->b is made again as b->a.
                const NodeId source = (*e)->source;
                const NodeId target = (*e)->target;
                created = recreate_edge(call.graph, *id, std::nullopt, target, source);
                break;
            }
            case RelChange::From:
            case RelChange::To: {
                const bool from = change == RelChange::From;
                auto node = node_argument(call, 1, row,
                                          from ? "apoc.refactor.from needs a NODE" : "apoc.refactor.to needs a NODE");
                if (!node) return cypher_fail(std::move(node.error()));
                // Only one end is given and the other is left empty to keep it. For a->b and a
                // node c, From makes c->b and To makes a->c.
                created = recreate_edge(call.graph, *id, std::nullopt, from ? std::optional<NodeId>(*node) : std::nullopt,
                                        from ? std::nullopt : std::optional<NodeId>(*node));
                break;
            }
        }
        if (!created) return cypher_fail(std::move(created.error()));
        auto output = edge_ref_value(call.graph, *created);
        if (!output) return cypher_fail(std::move(output.error()));
        // "input" is the id of the relationship that was passed in, and "output" refers to the one
        // that was created.
        records.push_back(ProcedureRecord{{"input", Value::integer(static_cast<std::int64_t>(*id))},
                                          {"output", std::move(*output)},
                                          {"error", Value()}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_refactor_rename(const ProcedureInvocation& call) {
    // Names that do not end in "label" rename relationship types.
    const bool labels = ascii_lower(call.name).ends_with("label");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto old_name = text_argument(call, 0, row);
        if (!old_name) return cypher_fail(std::move(old_name.error()));
        if (!*old_name) return records;
        auto new_name = text_argument(call, 1, row);
        if (!new_name) return cypher_fail(std::move(new_name.error()));
        if (!*new_name) return records;
        const auto started = std::chrono::steady_clock::now();
        std::size_t total = 0;
        if (labels) {
            // The nodes are held in a separate list, because the loop takes them out of the label
            // it was built from.
            const std::vector<NodeId> nodes = call.graph.nodes_with_label(**old_name);
            total = nodes.size();
            for (NodeId node : nodes) {
                // Work is charged for each node, so the loop can end partway with an error.
                if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
                // The removal has to come first. If the old and new names are equal, the label is
                // taken off and put back; in the other order the add would find it present and the
                // removal would then drop it.
                if (auto removed = remove_label_checked(call.graph, node, **old_name); !removed)
                    return cypher_fail(CypherError(std::move(removed.error())));
                if (auto added = add_label_if_absent(call.graph, node, **new_name); !added)
                    return cypher_fail(std::move(added.error()));
                statistics_add(StatCounter::LabelsRemoved);
            }
        } else {
            // A separate list again: relationships made by the loop are not visited by it, even
            // when the new type equals the old one.
            const std::vector<EdgeId> edges = call.graph.edges_with_type(**old_name);
            total = edges.size();
            for (EdgeId edge : edges)
                if (auto created = recreate_edge(call.graph, edge, **new_name, std::nullopt, std::nullopt); !created)
                    return cypher_fail(std::move(created.error()));
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        // The first failure returns from the call, so on reaching this point all the listed items
        // were handled, and the total also serves as the committed count.
        const auto n = static_cast<std::int64_t>(total);
        records.push_back(ProcedureRecord{{"batches", batch_record_value(1)},
                                          {"total", batch_record_value(n)},
                                          {"timeTaken", batch_record_value(static_cast<std::int64_t>(seconds))},
                                          {"committedOperations", batch_record_value(n)},
                                          {"failedOperations", batch_record_value(0)}});
        return records;
    });
}

// Puts a node in the middle of a relationship: (a)-[r]->(b) becomes (a)-[in]->(n)-[out]->(b), with
// r's properties on n. The outgoing type is the third argument and the incoming type the fourth.
// If either is not a String the row yields nothing.
CypherResult<std::vector<Row>> apoc_refactor_extract_node(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto rels = procedure_argument_value(call, 0, row);
        if (!rels) return cypher_fail(std::move(rels.error()));
        auto labels_value = procedure_argument_value(call, 1, row);
        if (!labels_value) return cypher_fail(std::move(labels_value.error()));
        const std::vector<std::string> labels = distinct_names(texts_of_list(*labels_value));
        auto out_type = text_argument(call, 2, row);
        if (!out_type) return cypher_fail(std::move(out_type.error()));
        if (!*out_type) return records;
        auto in_type = text_argument(call, 3, row);
        if (!in_type) return cypher_fail(std::move(in_type.error()));
        if (!*in_type) return records;
        for (const Value& member : elements_or_self(*rels)) {
            const std::optional<EdgeId> id = edge_id_of(member);
            if (!id) continue;
            auto e = call.graph.edge(*id);
            if (!e) return cypher_fail(CypherError(std::move(e.error())));
            // The ends are copied out here because the relationship itself is deleted further
            // down.
            const NodeId start = (*e)->source;
            const NodeId end = (*e)->target;
            // The new node takes over the properties while the relationship still exists to be
            // read.
            auto node = create_node_checked(call.graph, labels, read_properties(call.graph, EntityId{true, *id}));
            if (!node) return cypher_fail(CypherError(std::move(node.error())));
            if (auto made = create_edge_checked(call.graph, start, *node, **in_type, {}); !made)
                return cypher_fail(CypherError(std::move(made.error())));
            if (auto made = create_edge_checked(call.graph, *node, end, **out_type, {}); !made)
                return cypher_fail(CypherError(std::move(made.error())));
            // The original goes last, after the node and both of its links have been created.
            if (auto deleted = delete_edge_write(call.graph, *id); !deleted)
                return cypher_fail(CypherError(std::move(deleted.error())));
            // Counted together once all four writes have succeeded: one node and two relationships
            // created, one relationship deleted.
            statistics_add(StatCounter::NodesCreated);
            statistics_add(StatCounter::RelationshipsCreated, 2);
            statistics_add(StatCounter::RelationshipsDeleted);
            records.push_back(ProcedureRecord{{"input", Value::integer(static_cast<std::int64_t>(*id))},
                                              {"output", Value::node_ref(*node)},
                                              {"error", Value()}});
        }
        return records;
    });
}

// The reverse of extracting a node: (a)-[in]->(n)-[out]->(b) becomes a single relationship from a
// to b of the given type. A type that is not a String yields no records.
CypherResult<std::vector<Row>> apoc_refactor_collapse_node(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto nodes = procedure_argument_value(call, 0, row);
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        auto type = text_argument(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        if (!*type) return records;
        for (const Value& member : elements_or_self(*nodes)) {
            const std::optional<NodeId> n = node_id_of(member);
            if (!n) continue;
            // A listing that fails counts as empty, so such a node ends up in the error record
            // below and does not fail the call.
            auto listed = [&](Direction dir) {
                auto edges = call.graph.edges_of_type(*n, dir, std::nullopt);
                return edges ? std::move(*edges) : std::vector<EdgeId>{};
            };
            const std::vector<EdgeId> in = listed(Direction::Incoming);
            const std::vector<EdgeId> out = listed(Direction::Outgoing);
            const Value input = Value::integer(static_cast<std::int64_t>(*n));
            // An unsuitable node is reported in its own record, and the loop goes on with the next
            // one. With two incoming and one outgoing relationship the text says 2 and 1, and
            // nothing is written for that node.
            if (in.size() != 1 || out.size() != 1) {
                records.push_back(ProcedureRecord{
                    {"input", input},
                    {"error", Value::string(fmt::format(
                                  "node has {} incoming and {} outgoing relationships \u2014 collapse needs exactly 1+1",
                                  in.size(), out.size()))}});
                continue;
            }
            auto in_edge = call.graph.edge(in[0]);
            if (!in_edge) return cypher_fail(CypherError(std::move(in_edge.error())));
            // The far ends are taken from the old relationships while those still exist: the
            // source of the incoming one and the target of the outgoing one.
            const NodeId a = (*in_edge)->source;
            auto out_edge = call.graph.edge(out[0]);
            if (!out_edge) return cypher_fail(CypherError(std::move(out_edge.error())));
            const NodeId b = (*out_edge)->target;
            // First come, first kept: the incoming relationship's, then the outgoing one's, then the node's.
            PropertyValue::Map properties = read_properties(call.graph, EntityId{true, in[0]});
            // Merging maps leaves keys that are already present alone. Incoming {k: 1}, outgoing
            // {k: 2, m: 3} and node {m: 4, n: 5} give {k: 1, m: 3, n: 5}.
            properties.merge(read_properties(call.graph, EntityId{true, out[0]}));
            properties.merge(read_properties(call.graph, EntityId{false, *n}));
            auto r = create_edge_checked(call.graph, a, b, **type, properties);
            if (!r) return cypher_fail(CypherError(std::move(r.error())));
            count_relationship_created();
            // The node is deleted only after its properties were read and the replacement was
            // created.
            if (auto deleted = delete_node_write(call.graph, *n, true); !deleted)
                return cypher_fail(CypherError(std::move(deleted.error())));
            statistics_add(StatCounter::NodesDeleted);
            auto output = edge_ref_value(call.graph, *r);
            if (!output) return cypher_fail(std::move(output.error()));
            records.push_back(ProcedureRecord{{"input", input}, {"output", std::move(*output)}, {"error", Value()}});
        }
        return records;
    });
}

// Takes the listed nodes out of a path and links the remaining neighbours across each gap. For a
// path a, b, c, d with b listed, a, c and d are kept. They stand at positions 0, 2 and 3, so a and
// c get a new relationship while c and d, still adjacent, do not.
CypherResult<std::vector<Row>> apoc_refactor_delete_and_reconnect(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto path = procedure_argument_value(call, 0, row);
        if (!path) return cypher_fail(std::move(path.error()));
        auto listed = procedure_argument_value(call, 1, row);
        if (!listed) return cypher_fail(std::move(listed.error()));
        std::vector<NodeId> doomed;
        if (listed->is(ValueKind::List))
            for (const Value& v : listed->as_list())
                if (auto id = node_id_of(v)) doomed.push_back(*id);
        // Without a path nothing is deleted either, even if nodes were listed.
        if (!path->is(ValueKind::Path)) return records;
        std::vector<NodeId> on_path;
        for (const Value& v : path->as_path().nodes)
            if (auto id = node_id_of(v)) on_path.push_back(*id);
        // A node that the path visits more than once counts at its first position. The ids passed
        // in come from `kept`, which is drawn from the path, so the search finds them.
        auto first_position = [&](NodeId id) {
            return static_cast<std::size_t>(std::find(on_path.begin(), on_path.end(), id) - on_path.begin());
        };
        std::vector<NodeId> kept;
        // Filtering the path instead of the list keeps the nodes in path order, which the
        // comparison of neighbours below relies on.
        for (NodeId id : on_path)
            if (std::find(doomed.begin(), doomed.end(), id) == doomed.end()) kept.push_back(id);
        Value::List created;
        // Starts at the second node to look back at the one before it, so with fewer than two kept
        // nodes no relationship is made.
        for (std::size_t k = 1; k < kept.size(); ++k) {
            if (first_position(kept[k]) <= first_position(kept[k - 1]) + 1) continue;
            // The new relationship runs from the earlier node to the later one on the path,
            // whichever way the replaced relationships pointed, and carries no properties.
            auto r = create_edge_checked(call.graph, kept[k - 1], kept[k], "RELATED", {});
            if (!r) return cypher_fail(CypherError(std::move(r.error())));
            count_relationship_created();
            auto ref = edge_ref_value(call.graph, *r);
            if (!ref) return cypher_fail(std::move(ref.error()));
            created.push_back(std::move(*ref));
        }
        // All listed nodes are deleted, including those that do not lie on the path.
        for (NodeId id : doomed) {
            if (auto deleted = delete_node_write(call.graph, id, true); !deleted)
                return cypher_fail(CypherError(std::move(deleted.error())));
            statistics_add(StatCounter::NodesDeleted);
        }
        Value::List survivors;
        for (NodeId id : kept) survivors.push_back(Value::node_ref(id));
        records.push_back(ProcedureRecord{{"nodes", Value::list(std::move(survivors))},
                                          {"relationships", Value::list(std::move(created))}});
        return records;
    });
}

// The first relationship of the list is kept, and the others give it their properties and are
// deleted. Types and ends are not compared, so those of the first one stand. A list without
// relationships yields no record.
CypherResult<std::vector<Row>> apoc_refactor_merge_relationships(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto rels = procedure_argument_value(call, 0, row);
        if (!rels) return cypher_fail(std::move(rels.error()));
        std::vector<EdgeId> ids;
        if (rels->is(ValueKind::List))
            for (const Value& v : rels->as_list())
                if (auto id = edge_id_of(v)) ids.push_back(*id);
        if (ids.empty()) return records;
        const EntityId keep{true, ids[0]};
        for (std::size_t i = 1; i < ids.size(); ++i) {
            // Read again in each round, so a key gained from an earlier relationship also wins
            // over later ones: {a: 1}, {a: 2, b: 3} and {b: 4, c: 5} end as {a: 1, b: 3, c: 5}.
            const PropertyValue::Map own = read_properties(call.graph, keep);
            for (const auto& [key, value] : read_properties(call.graph, EntityId{true, ids[i]}))
                if (!own.contains(key)) write_entity_property(call.graph, keep, key, value);
            // Deleted only after its properties have been read and offered to the kept
            // relationship.
            if (auto deleted = delete_edge_write(call.graph, ids[i]); !deleted)
                return cypher_fail(CypherError(std::move(deleted.error())));
            statistics_add(StatCounter::RelationshipsDeleted);
        }
        auto rel = edge_ref_value(call.graph, ids[0]);
        if (!rel) return cypher_fail(std::move(rel.error()));
        records.push_back(ProcedureRecord{{"rel", std::move(*rel)}});
        return records;
    });
}

}  // namespace pelmanor
