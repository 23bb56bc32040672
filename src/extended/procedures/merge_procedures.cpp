/*
 * Finds a node or relationship by its identifying properties and creates it when there is none. A
 * node merge reads its labels through MergeLabels, picks candidates from a property index or a
 * label scan, checks each one in full, and only then creates; a relationship merge walks the start
 * node's outgoing relationships instead. The plain procedures pass evaluation errors on, while the
 * eager ones evaluate their property arguments up front and treat a failed one as absent. The
 * statistics counters raised on creation are also what the stats column is computed from, so
 * creating and counting must stay together.
 */
#include "extended/procedures/merge_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

// The label names of the node merges of one call. The labels argument is nearly always the same list on
// every row, so its names, the distinct ones a new node gets and their interned ids are worked out again
// only when the list changes (or, for the ids, while a name is not interned yet): a bulk merge then spends
// no allocation per row on them.
class MergeLabels {
  public:
    // The cached ids belong to the old names, so they are cleared whenever the list changes.
    // Without that, a new list of the same length would pass the size test in ids() and search
    // with the wrong labels.
    void read(const Value& given) {
        if (filled_ && same_names(given)) return;
        names_ = label_names_from_value(given);
        distinct_ = distinct_names(names_);
        ids_.clear();
        filled_ = true;
    }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::string>& distinct() const { return distinct_; }
    // The ids of the names, or nothing when one is not interned (no node carries it).
    const std::vector<InternId>* ids(const Interner& interner) {
        // Equal sizes mean that each name has its id, since a partly filled list is not kept.
        if (ids_.size() == names_.size()) return &ids_;
        ids_.clear();
        for (const std::string& name : names_) {
            auto id = interner.lookup(name);
            if (!id) {
                // Dropping the partial list makes a later row look the names up again; by then a
                // created node may have brought the missing name into the interner.
                ids_.clear();
                return nullptr;
            }
            ids_.push_back(*id);
        }
        return &ids_;
    }

  private:
    // Whether the value gives exactly the names read last (a list of strings only; anything else is read
    // afresh).
    bool same_names(const Value& given) const {
        if (!given.is(ValueKind::List)) return false;
        const auto& list = given.as_list();
        if (list.size() != names_.size()) return false;
        // Compared position by position, so the same labels in another order are read afresh.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!list[i].is(ValueKind::String) || list[i].as_string() != names_[i]) return false;
        return true;
    }

    bool filled_ = false;
    std::vector<std::string> names_;
    std::vector<std::string> distinct_;
    std::vector<InternId> ids_;
};

// The arguments of one node merge, as evaluated.
struct NodeMerge {
    // Refers to the cache owned by the procedure call, which outlives the merge of a single row.
    MergeLabels& labels;
    Value ident;                        // a Map
    std::optional<Value> on_create;     // argument 3
    std::optional<Value> on_match;      // argument 4
};

// An optional argument evaluated now, or nothing when absent; with `drop_errors` a failed evaluation counts
// as absent too.
CypherResult<std::optional<Value>> maybe_argument(const ProcedureInvocation& call, std::size_t index, const Row& row,
                                                  bool drop_errors) {
    // An argument that evaluates to Null still comes back as a present Value; an empty optional
    // stands only for one that was not given or whose error was dropped. With drop_errors set, no
    // path returns an error, and the eager procedures rely on this when they dereference the
    // result unchecked.
    if (!call.args || index >= call.args->size()) return std::optional<Value>();
    auto v = procedure_argument_value(call, index, row);
    if (!v) {
        if (drop_errors) return std::optional<Value>();
        return cypher_fail(std::move(v.error()));
    }
    return std::optional<Value>(std::move(*v));
}

// A property that is absent or cannot be read is no match, even when the wanted value is Null.
bool holds_value(const GraphView& graph, EntityId entity, const std::string& key, const Value& wanted) {
    auto stored = entity.is_edge ? graph.edge_property(entity.id, key) : graph.node_property(entity.id, key);
    if (!stored || !*stored) return false;
    return value_equals_full(value_from_property(**stored), wanted);
}

// An empty Map, or a value that is not a Map, asks for nothing and so holds for any entity.
bool holds_all(const GraphView& graph, EntityId entity, const Value& ident) {
    if (!ident.is(ValueKind::Map)) return true;
    for (const auto& [key, value] : ident.as_map())
        if (!holds_value(graph, entity, key, value)) return false;
    return true;
}

// Tests all labels and all identifying properties again, because a candidate list vouches for at
// most one label and one property.
bool node_matches(const GraphView& graph, NodeId id, const std::vector<InternId>& labels, const Value& ident) {
    if (!graph.node(id)) return false;
    for (InternId label : labels) {
        auto has = graph.node_has_label(id, label);
        if (!has || !*has) return false;
    }
    return holds_all(graph, EntityId{false, id}, ident);
}

// The nodes a property index answers for some label and identifying key, in id order (the order of a label's
// nodes), or nothing when no index covers them. Only values the index compares as equality does are sought.
std::optional<std::vector<NodeId>> indexed_candidates(const GraphView& graph, const std::vector<std::string>& labels,
                                                      const Value::Map& ident) {
    // The first label and key pair that an index answers is taken, without comparing how many
    // nodes other pairs would give. Keys whose value cannot be sought are passed over here and
    // tested later by node_matches.
    for (const auto& [key, value] : ident) {
        const bool seekable = value.is(ValueKind::Bool) || value.is(ValueKind::Integer) ||
                              value.is(ValueKind::String) ||
                              (value.is(ValueKind::Float) && !std::isnan(value.as_float()));
        if (!seekable) continue;
        std::optional<PropertyValue> stored = property_from_value(value);
        if (!stored) continue;
        for (const std::string& label : labels) {
            // An answer with no ids is still an answer: find_node then has no candidates and does
            // not fall back to the label scan.
            if (auto ids = graph.index_seek(label, key, *stored)) {
                // Sorting makes the lowest id win when several nodes match, so the node chosen
                // does not depend on whether an index exists. If ids 9 and 4 both match, 4 is
                // merged.
                std::sort(ids->begin(), ids->end());
                return ids;
            }
        }
    }
    return std::nullopt;
}

// Needs at least one label name and an ident that is a Map, as it calls front() and as_map()
// unchecked. find_merged_node ensures the first and the two node procedures the second.
std::optional<NodeId> find_node(const GraphView& graph, MergeLabels& merge_labels, const Value& ident) {
    const std::vector<std::string>& labels = merge_labels.names();
    const std::vector<InternId>* ids = merge_labels.ids(graph.interner());
    if (ids == nullptr) return std::nullopt;  // a label no node carries
    const std::vector<InternId>& label_ids = *ids;
    // Without an index only the nodes of the first label are listed; for labels A and B, the nodes
    // of A are scanned and node_matches drops those that lack B.
    const std::vector<NodeId> candidates = [&] {
        if (auto indexed = indexed_candidates(graph, labels, ident.as_map())) return std::move(*indexed);
        return graph.nodes_with_label(labels.front());
    }();
    for (NodeId id : candidates)
        if (node_matches(graph, id, label_ids, ident)) return id;
    return std::nullopt;
}

// The identifying properties with the creation properties written over them, Null entries left out.
CypherResult<PropertyValue::Map> creation_properties(const GraphView& graph, const Value& ident,
                                                     const std::optional<Value>& on_create) {
    // With ident {id: 1, name: 'a'} and on_create {name: 'b', age: 2} the result is {id: 1, name:
    // 'b', age: 2}. Either one that is not a Map adds nothing.
    Value::Map merged = ident.is(ValueKind::Map) ? ident.as_map() : Value::Map{};
    if (on_create && on_create->is(ValueKind::Map))
        for (const auto& [key, value] : on_create->as_map()) merged.insert(key, value);
    return property_map_from_value(Value::map(std::move(merged)), graph);
}

// Counts the node only after the checked creation succeeded, so a refused one leaves the counter,
// and the stats derived from it, unchanged.
CypherResult<NodeId> create_merged_node(GraphView& graph, const NodeMerge& m) {
    auto properties = creation_properties(graph, m.ident, m.on_create);
    if (!properties) return cypher_fail(std::move(properties.error()));
    auto created = create_node_checked(graph, m.labels.distinct(), *properties);
    if (!created) return cypher_fail(CypherError(std::move(created.error())));
    statistics_add(StatCounter::NodesCreated);
    return *created;
}

// Without labels there is no search: the node is always created.
std::optional<NodeId> find_merged_node(const GraphView& graph, const NodeMerge& m) {
    if (m.labels.names().empty()) return std::nullopt;
    return find_node(graph, m.labels, m.ident);
}

// The arguments of one relationship merge. Unlike in NodeMerge, both property values may be Null,
// which then means that none were given.
struct RelMerge {
    NodeId start = 0;
    NodeId end = 0;
    std::string type;
    Value ident;
    Value on_create;
};

// Returns the first outgoing relationship of the type that reaches the end node and holds the
// identifying properties, or creates one. Direction counts: a relationship from end to start does
// not match. An existing relationship is returned unchanged, as on_create is used only for a new
// one.
CypherResult<EdgeId> merge_relationship(GraphView& graph, const RelMerge& m) {
    const bool has_ident = m.ident.is(ValueKind::Map) && !m.ident.as_map().empty();
    if (auto candidates = graph.edges_of_type(m.start, Direction::Outgoing, m.type)) {
        for (EdgeId id : *candidates) {
            auto e = graph.edge(id);
            if (!e || (*e)->target != m.end) continue;
            // Without identifying properties, the type and the two end nodes alone decide the
            // match.
            if (!has_ident || holds_all(graph, EntityId{true, id}, m.ident)) return id;
        }
    }
    auto properties = creation_properties(graph, has_ident ? m.ident : Value(), m.on_create);
    if (!properties) return cypher_fail(std::move(properties.error()));
    auto created = create_edge_checked(graph, m.start, m.end, m.type, *properties);
    if (!created) return cypher_fail(CypherError(std::move(created.error())));
    count_relationship_created();
    return *created;
}

// Works out the outcome from the creation counter read before and after the merge: 4 then 5 gives
// onCreate 1 and onMatch 0, while 4 then 4 gives 0 and 1. One merge creates at most one entity, so
// the two always add up to 1.
Value merge_stats(std::uint64_t before, std::uint64_t after) {
    const std::int64_t created = after > before ? 1 : 0;
    Value::Map stats;
    stats.insert("onCreate", Value::integer(created));
    stats.insert("onMatch", Value::integer(1 - created));
    return Value::map(std::move(stats));
}

std::uint64_t counter(StatCounter c) { return statistics_read().get(c); }

// Builds the single record of a relationship merge, with stats, when given, placed ahead of rel.
CypherResult<std::vector<ProcedureRecord>> rel_record(const GraphView& graph, EdgeId id, std::optional<Value> stats) {
    auto rel = edge_ref_value(graph, id);
    if (!rel) return cypher_fail(std::move(rel.error()));
    std::vector<ProcedureRecord> records(1);
    if (stats) records[0].emplace_back("stats", std::move(*stats));
    records[0].emplace_back("rel", std::move(*rel));
    return records;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_merge_node(const ProcedureInvocation& call) {
    // Declared outside the row callback so that the label names and ids carry over from one input
    // row to the next.
    MergeLabels merge_labels;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels = procedure_argument_value(call, 0, row);
        if (!labels) return cypher_fail(std::move(labels.error()));
        auto ident = procedure_argument_value(call, 1, row);
        if (!ident) return cypher_fail(std::move(ident.error()));
        // Checked before the search, which reads ident as a Map without testing it.
        if (!ident->is(ValueKind::Map)) return cypher_fail(CypherError::type("identProps must be a MAP"));
        merge_labels.read(*labels);
        NodeMerge m{merge_labels, std::move(*ident), std::nullopt, std::nullopt};
        // Only the argument of the branch taken is evaluated.
        NodeId node = 0;
        if (auto found = find_merged_node(call.graph, m)) {
            auto on_match = maybe_argument(call, 3, row, false);
            if (!on_match) return cypher_fail(std::move(on_match.error()));
            if (*on_match) replace_properties_from_map(call.graph, *found, **on_match);
            node = *found;
        } else {
            auto on_create = maybe_argument(call, 2, row, false);
            if (!on_create) return cypher_fail(std::move(on_create.error()));
            // Must be set before create_merged_node, which takes the creation properties from m.
            m.on_create = std::move(*on_create);
            auto created = create_merged_node(call.graph, m);
            if (!created) return cypher_fail(std::move(created.error()));
            node = *created;
        }
        std::vector<ProcedureRecord> records;
        records.push_back(ProcedureRecord{{"node", Value::node_ref(node)}});
        return records;
    });
}

// Differs from apoc_merge_node in evaluating both the creation and the match properties before the
// search, whichever branch follows, and in dropping their errors. One function serves the names
// with and without stats.
CypherResult<std::vector<Row>> apoc_merge_node_eager(const ProcedureInvocation& call) {
    const bool with_stats = ascii_lower(call.name).find("withstats") != std::string::npos;
    MergeLabels merge_labels;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels = procedure_argument_value(call, 0, row);
        if (!labels) return cypher_fail(std::move(labels.error()));
        // Read before anything is created, so that the difference after the merge shows whether
        // this row made the node.
        const std::uint64_t before = counter(StatCounter::NodesCreated);
        merge_labels.read(*labels);
        NodeMerge m{merge_labels, Value(), std::nullopt, std::nullopt};
        if (auto ident = maybe_argument(call, 1, row, true); *ident) m.ident = std::move(**ident);
        m.on_create = *maybe_argument(call, 2, row, true);
        m.on_match = *maybe_argument(call, 3, row, true);
        // Catches an identity argument that is missing or failed to evaluate as well, since
        // m.ident is then still Null.
        if (!m.ident.is(ValueKind::Map)) return cypher_fail(CypherError::type("identProps must be a MAP"));
        CypherResult<NodeId> node = NodeId{0};
        if (auto found = find_merged_node(call.graph, m)) {
            if (m.on_match) replace_properties_from_map(call.graph, *found, *m.on_match);
            node = *found;
        } else {
            node = create_merged_node(call.graph, m);
            if (!node) return cypher_fail(std::move(node.error()));
        }
        std::vector<ProcedureRecord> records(1);
        if (with_stats) records[0].emplace_back("stats", merge_stats(before, counter(StatCounter::NodesCreated)));
        records[0].emplace_back("node", Value::node_ref(*node));
        return records;
    });
}

// The arguments arrive as start, type, identifying properties, creation properties and end; the
// loop below puts the last three into args[0] to args[2].
CypherResult<std::vector<Row>> apoc_merge_relationship(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        auto type = relationship_type_argument(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        Value args[3];
        for (std::size_t i = 0; i < 3; ++i) {
            auto v = procedure_argument_value(call, 2 + i, row);
            if (!v) return cypher_fail(std::move(v.error()));
            args[i] = std::move(*v);
        }
        // Both ends are resolved before anything is written, so a start or end that is not a node
        // leaves the graph unchanged.
        const std::optional<NodeId> from = node_id_of(*start);
        const std::optional<NodeId> to = node_id_of(args[2]);
        if (!from || !to)
            return cypher_fail(CypherError::type("apoc.merge.relationship needs NODE start and end"));
        auto rel = merge_relationship(call.graph, RelMerge{*from, *to, std::move(*type),
                                                           std::move(args[0]), std::move(args[1])});
        if (!rel) return cypher_fail(std::move(rel.error()));
        return rel_record(call.graph, *rel, std::nullopt);
    });
}

CypherResult<std::vector<Row>> apoc_merge_relationship_eager(const ProcedureInvocation& call) {
    const bool with_stats = ascii_lower(call.name).find("withstats") != std::string::npos;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        auto type = procedure_argument_value(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        // A type that is not a String gives the input row no records, and no error.
        if (!type->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
        // A missing or failed property argument becomes Null. For the identity this widens the
        // match to any relationship of the type between the two nodes, where the eager node merge
        // would raise a type error.
        Value ident = maybe_argument(call, 2, row, true)->value_or(Value());
        Value on_create = maybe_argument(call, 3, row, true)->value_or(Value());
        auto end = procedure_argument_value(call, 4, row);
        if (!end) return cypher_fail(std::move(end.error()));
        // Taken after the arguments are evaluated and before the merge, so the difference covers
        // the merge alone.
        const std::uint64_t before = counter(StatCounter::RelationshipsCreated);
        const std::optional<NodeId> from = node_id_of(*start);
        const std::optional<NodeId> to = node_id_of(*end);
        if (!from || !to) return cypher_fail(CypherError::type("merge.relationship needs NODE start and end"));
        auto rel = merge_relationship(call.graph, RelMerge{*from, *to, std::string(type->as_string()),
                                                           std::move(ident), std::move(on_create)});
        if (!rel) return cypher_fail(std::move(rel.error()));
        std::optional<Value> stats;
        // Left empty for the name without stats, and rel_record then yields the rel column only.
        if (with_stats) stats = merge_stats(before, counter(StatCounter::RelationshipsCreated));
        return rel_record(call.graph, *rel, std::move(stats));
    });
}

}  // namespace pelmanor
