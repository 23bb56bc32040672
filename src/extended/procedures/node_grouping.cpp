/*
 * Groups graph nodes by their labels and chosen property values, and answers with virtual nodes
 * and relationships built in memory. A call runs in stages that depend on each other: collect node
 * ids, assign each readable node to a group, rank the groups by key, build one virtual node per
 * group, fold the edges between grouped nodes into relationship groups, then emit rows. Two
 * numberings run through it: a group number, given in order of discovery, and a rank, given by
 * sorted key; the tables order and rank translate between them. Node and relationship aggregates
 * share one path, which differs only in the callback that reads the members' values.
 */
#include "extended/procedures/node_grouping.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "cypher/value/virtual_ids.h"

namespace pelmanor {

namespace {

using AggregationSpec = std::vector<std::pair<std::string, std::string>>;

// Position 0 of the list holds the node aggregates and position 1 the relationship aggregates. A
// missing list, a short one or an element that is not a Map falls back to a plain count, while an
// empty Map gives an empty spec and so no aggregates at all. Function names are lower-cased here
// because aggregate_values compares them exactly.
AggregationSpec aggregation_spec_at(const std::optional<Value>& aggregations, std::size_t position) {
    if (aggregations && aggregations->is(ValueKind::List) && position < aggregations->as_list().size()) {
        const Value& element = aggregations->as_list()[position];
        if (element.is(ValueKind::Map)) {
            AggregationSpec spec;
            for (const auto& [key, value] : element.as_map()) spec.emplace_back(key, full_lower(value_to_string(value)));
            return spec;
        }
    }
    return {{"*", "count"}};
}

// A value that is not a List gives no texts, so a labels argument that is a bare string selects no
// nodes.
std::vector<std::string> texts_of(const Value& v) {
    std::vector<std::string> out;
    if (v.is(ValueKind::List))
        for (const Value& element : v.as_list()) out.push_back(value_to_string(element));
    return out;
}

// Both flags are on unless switched off: only a Map entry that is a Bool false gives false. A
// missing config, a missing key or a value of another kind counts as true.
bool config_flag(const std::optional<Value>& config, std::string_view key) {
    if (!config || !config->is(ValueKind::Map)) return true;
    const Value* v = config->as_map().find(key);
    return v == nullptr || !v->is(ValueKind::Bool) ? true : v->as_bool();
}

// A failed read and an absent property both become Null, so one unreadable property does not end
// the call.
Value read_property(CoreResult<OptValue> read) {
    if (!read || !*read) return Value();
    return value_from_property(**read);
}

// The sum or extreme as an Integer when every value was an Integer (or Null) and it has no fraction.
Value integral_or_float(double d, bool integer_only) {
    if (integer_only && std::trunc(d) == d) {
        // As a double this literal rounds up to 2^63, one past the largest Integer. The comparison
        // therefore has to include equality: casting 2^63 itself to int64 would be undefined
        // behaviour.
        if (d >= 9223372036854775807.0) return Value::integer(std::numeric_limits<std::int64_t>::max());
        if (d <= -9223372036854775808.0) return Value::integer(std::numeric_limits<std::int64_t>::min());
        return Value::integer(static_cast<std::int64_t>(d));
    }
    return Value::floating(d);
}

// The members of one group, with the labels and grouping values of the node that opened it. The
// values stay in the order of the grouping keys.
struct NodeGroup {
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<NodeId> members;
};

// Adds the aggregates to the properties passed in and returns the result; an aggregate whose name
// is already there replaces the earlier value. The key "*" gives count_* from the count argument,
// whatever function is named, without calling read. Any other key is named function first: {age:
// "SUM"} gives sum_age.
template <class Read>
PropertyValue::Map aggregate_properties(const AggregationSpec& spec, std::size_t count, Read read,
                                        PropertyValue::Map properties) {
    for (const auto& [key, function] : spec) {
        if (key == "*") {
            properties.insert_or_assign("count_*", PropertyValue(static_cast<std::int64_t>(count)));
            continue;
        }
        std::vector<Value> values = read(key);
        const Value result = aggregate_values(values, function);
        // A Null result and a result that cannot be stored as a property both end up as a Null
        // property, so the name is present on the virtual entity either way.
        auto stored = result.is(ValueKind::Null) ? std::optional<PropertyValue>(PropertyValue(nullptr))
                                                 : property_from_value(result);
        properties.insert_or_assign(fmt::format("{}_{}", function, key),
                                    stored ? std::move(*stored) : PropertyValue(nullptr));
    }
    return properties;
}

}  // namespace

// Numbers are gathered once for the numeric functions, which skip values of any other kind; count
// and collect look at the original values and skip only Null. An empty or all-Null list gives 0
// for sum and count, Null for min, max and avg, and an empty list for collect.
Value aggregate_values(std::span<const Value> values, std::string_view function) {
    std::vector<double> numbers;
    bool integer_only = true;
    for (const Value& v : values) {
        if (v.is(ValueKind::Integer)) numbers.push_back(static_cast<double>(v.as_int()));
        else if (v.is(ValueKind::Float)) numbers.push_back(v.as_float());
        // A value that is neither Null nor Integer turns the result of sum, min and max into a
        // Float even when it adds no number: the sum of 1, "x" and 2 is 3.0, not 3.
        if (!v.is(ValueKind::Null) && !v.is(ValueKind::Integer)) integer_only = false;
    }
    if (function == "sum") {
        // Negative zero is the neutral start for floating addition: a sum of only -0.0 values
        // keeps its sign, which a start of 0.0 would lose. For Integer input the cast drops the
        // sign, so an empty sum is a plain 0.
        double sum = -0.0;
        for (double d : numbers) sum += d;
        return integral_or_float(sum, integer_only);
    }
    if (function == "min" || function == "max") {
        if (numbers.empty()) return Value();
        const bool min = function == "min";
        double best = numbers.front();
        // fmin and fmax return the other operand when one is NaN, so a NaN among the values does
        // not displace a real number.
        for (double d : numbers) best = min ? std::fmin(best, d) : std::fmax(best, d);
        return integral_or_float(best, integer_only);
    }
    if (function == "avg") {
        if (numbers.empty()) return Value();
        double sum = 0;
        for (double d : numbers) sum += d;
        // An average is a Float even for whole results, and its divisor is the number of numeric
        // values, not the length of the list: 1, Null and 2 give 1.5.
        return Value::floating(sum / static_cast<double>(numbers.size()));
    }
    if (function == "count") {
        std::int64_t n = 0;
        for (const Value& v : values) n += v.is(ValueKind::Null) ? 0 : 1;
        return Value::integer(n);
    }
    if (function == "collect") {
        Value::List list;
        for (const Value& v : values)
            if (!v.is(ValueKind::Null)) list.push_back(v);
        return Value::list(std::move(list));
    }
    return Value();
}

CypherResult<std::vector<Row>> apoc_nodes_group(const ProcedureInvocation& call) {
    const GraphView& graph = call.graph;
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        auto labels_arg = procedure_argument_value(call, 0, input);
        if (!labels_arg) return cypher_fail(std::move(labels_arg.error()));
        auto keys_arg = procedure_argument_value(call, 1, input);
        if (!keys_arg) return cypher_fail(std::move(keys_arg.error()));
        const auto aggregations = optional_argument_value(call.args, call.frame, 2, input, call.graph);
        const auto config = optional_argument_value(call.args, call.frame, 3, input, call.graph);
        const AggregationSpec node_spec = aggregation_spec_at(aggregations, 0);
        const AggregationSpec rel_spec = aggregation_spec_at(aggregations, 1);
        const bool self_rels = config_flag(config, "selfRels");
        const bool orphans = config_flag(config, "orphans");
        const std::vector<std::string> labels = texts_of(*labels_arg);
        const std::vector<std::string> keys = texts_of(*keys_arg);

        std::vector<NodeId> ids;
        // A "*" anywhere in the list selects every node and makes the other labels irrelevant.
        if (std::find(labels.begin(), labels.end(), "*") != labels.end()) {
            ids = graph.node_ids();
        } else {
            for (const std::string& label : labels) {
                std::vector<NodeId> some = graph.nodes_with_label(label);
                ids.insert(ids.end(), some.begin(), some.end());
            }
            // A node carrying two of the requested labels arrives once per label. Without removing
            // the duplicates it would be a member of its group twice, and its edges would be
            // counted twice.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        }

        const Interner& interner = graph.interner();
        // Keys the graph has never seen are absent on every node.
        std::vector<std::optional<InternId>> key_ids;
        for (const std::string& key : keys) key_ids.push_back(interner.lookup(key));
        std::vector<NodeGroup> groups;
        std::vector<std::string> group_keys;
        absl::flat_hash_map<std::string, std::uint32_t> index_of;
        // Node to group: a table by id (ids are dense in practice), kNoGroup for nodes outside every group.
        constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
        const NodeId max_id = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
        // The table is used while the largest id stays within about eight cells per node plus a
        // fixed allowance. With 1000 nodes that means ids below 73536; beyond that a hash map
        // avoids allocating a mostly empty table.
        const bool dense = max_id < 8 * static_cast<NodeId>(ids.size()) + 65536;
        std::vector<std::uint32_t> group_of(dense && !ids.empty() ? static_cast<std::size_t>(max_id) + 1 : 0, kNoGroup);
        absl::flat_hash_map<NodeId, std::uint32_t> sparse_group_of;
        auto set_group = [&](NodeId id, std::uint32_t g) {
            if (dense) group_of[id] = g;
            else sparse_group_of[id] = g;
        };
        auto group_at = [&](NodeId id) {
            // The bounds check matters for edge targets, which may be nodes outside the selection
            // with ids above max_id. set_group needs none, as it only receives ids the table was
            // sized for.
            if (dense) return id < group_of.size() ? group_of[id] : kNoGroup;
            const auto it = sparse_group_of.find(id);
            return it == sparse_group_of.end() ? kNoGroup : it->second;
        };
        // A group's key: its sorted label names joined by ':', then '|', then the text of each key's value
        // separated by 0x1f. Consecutive nodes mostly carry the same labels, so the label part is only
        // rebuilt when they change.
        std::string group_key, label_part;
        std::vector<std::string> names;
        LabelList last_labels;
        bool have_labels = false;
        std::vector<Value> key_values(keys.size());
        for (NodeId id : ids) {
            auto node = graph.node(id);
            // A node that cannot be read joins no group. Its id stays in the list, and the edge
            // walk later passes over it because it has no rank.
            if (!node) continue;
            const LabelList& labels = (*node)->labels;
            // The flag covers the first node: if it has no labels, its list would equal the empty
            // last_labels and the '|' would never be appended. The names are sorted after the
            // comparison, so the same labels in another order cost a rebuild but give the same
            // text.
            if (!have_labels || labels != last_labels) {
                names.clear();
                for (InternId label : labels) names.push_back(interner.name(label));
                std::sort(names.begin(), names.end());
                label_part.clear();
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (i > 0) label_part += ':';
                    label_part += names[i];
                }
                label_part += '|';
                last_labels = labels;
                have_labels = true;
            }
            // For labels Person and Admin with grouping values 30 and 7 the key is
            // "Admin:Person|30", the 0x1f byte, then "7". Values with equal texts share a group,
            // and the group shows the values of its first node.
            group_key.assign(label_part);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                key_values[i] = key_ids[i] ? read_property(graph.node_property_by_id(id, *key_ids[i])) : Value();
                if (i > 0) group_key += '\x1f';
                group_key += value_to_string(key_values[i]);
            }
            // The candidate number is the current size of groups, so it is the index the push
            // below creates. For a known key try_emplace ignores it and returns the existing
            // number.
            auto [it, fresh] = index_of.try_emplace(group_key, static_cast<std::uint32_t>(groups.size()));
            if (fresh) {
                std::vector<std::pair<std::string, Value>> values;
                for (std::size_t i = 0; i < keys.size(); ++i) values.emplace_back(keys[i], key_values[i]);
                groups.push_back(NodeGroup{names, std::move(values), {}});
                group_keys.push_back(group_key);
            }
            groups[it->second].members.push_back(id);
            set_group(id, it->second);
        }
        // Groups are walked in the byte order of their keys.
        std::vector<std::uint32_t> order(groups.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto x, auto y) { return group_keys[x] < group_keys[y]; });
        std::vector<std::uint32_t> rank(groups.size());
        // rank is the inverse of order. Groups found with the keys "C|", "A|", "B|" give order {1,
        // 2, 0} and rank {2, 0, 1}.
        for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;

        std::vector<NodeId> virtual_ids(groups.size());
        Value::List all_nodes;  // in rank order
        for (std::uint32_t g : order) {
            const NodeGroup& group = groups[g];
            PropertyValue::Map properties;
            for (const auto& [name, value] : group.values) {
                if (value.is(ValueKind::Null)) properties.insert_or_assign(name, PropertyValue(nullptr));
                else if (auto stored = property_from_value(value)) properties.insert_or_assign(name, std::move(*stored));
            }
            properties = aggregate_properties(
                node_spec, group.members.size(),
                [&](const std::string& k) {
                    std::vector<Value> vs;
                    vs.reserve(group.members.size());
                    for (NodeId m : group.members) vs.push_back(read_property(graph.node_property(m, k)));
                    return vs;
                },
                std::move(properties));
            NodeValue node{next_virtual_id(), group.labels, std::move(properties)};
            // virtual_ids is indexed by group number while all_nodes is filled by rank, so later
            // code holding a rank must go through order to find the virtual id.
            virtual_ids[g] = node.id;
            all_nodes.push_back(Value::node(std::move(node)));
        }

        // Relationship groups by (source rank, target rank, type), each with its relationships in visiting
        // order. The members are only kept when an aggregation reads their properties; a count needs none.
        bool rel_members = false;
        // With only "*" in the spec the edge lists stay empty, and the relationship count comes
        // from the counter in RelGroup instead.
        for (const auto& [key, function] : rel_spec) rel_members |= key != "*";
        struct RelGroup {
            std::uint32_t source = 0;
            std::uint32_t target = 0;
            InternId type = 0;
            std::size_t count = 0;
            std::vector<EdgeId> edges;
        };
        std::vector<RelGroup> rel_list;
        using RelKey = std::tuple<std::uint32_t, std::uint32_t, InternId>;
        absl::flat_hash_map<RelKey, std::uint32_t> rel_index;
        // The group each (source, target) pair met first, found without hashing when the pairs fit a table:
        // most pairs carry one type.
        constexpr std::uint32_t kNoRelGroup = std::numeric_limits<std::uint32_t>::max();
        const std::size_t group_count = groups.size();
        // The table has one cell per ordered pair of groups, so it grows with the square of their
        // number: at 2048 groups it is 4194304 cells of 4 bytes, or 16 MiB.
        const bool pair_table = group_count <= 2048;
        std::vector<std::uint32_t> first_of_pair(pair_table ? group_count * group_count : 0, kNoRelGroup);
        // The source and target are ranks. A pair's cell remembers only the first type seen for
        // it; a second type between the same groups goes through the hash map each time. The
        // returned reference points into rel_list and is valid only until the next call, which may
        // grow the vector.
        auto rel_group_of = [&](std::uint32_t source, std::uint32_t target, InternId type) -> RelGroup& {
            std::uint32_t* first = pair_table ? &first_of_pair[std::size_t{source} * group_count + target] : nullptr;
            if (first != nullptr && *first != kNoRelGroup && rel_list[*first].type == type) return rel_list[*first];
            auto [it, fresh] = rel_index.try_emplace(RelKey{source, target, type},
                                                     static_cast<std::uint32_t>(rel_list.size()));
            if (fresh) rel_list.push_back(RelGroup{source, target, type, 0, {}});
            if (first != nullptr && *first == kNoRelGroup) *first = it->second;
            return rel_list[it->second];
        };
        // Walks every outgoing edge between grouped nodes; rank_at answers a node's group rank (kNoGroup
        // outside every group).
        auto walk_edges = [&](auto rank_at) {
            for (NodeId id : ids) {
                const std::uint32_t from = rank_at(id);
                if (from == kNoGroup) continue;
                // The adjacency answers each edge's target and type: no edge record is read.
                auto edges = graph.adjacent_edge_records(id, Direction::Outgoing, std::nullopt);
                if (!edges) continue;
                for (const AdjacentEdgeRecord& edge : *edges) {
                    const std::uint32_t to = rank_at(edge.target);
                    if (to == kNoGroup) continue;
                    // The comparison is between groups, not nodes: with selfRels off, an edge
                    // between two different nodes of one group is dropped as well as a loop on a
                    // single node.
                    if (!self_rels && from == to) continue;
                    RelGroup& group = rel_group_of(from, to, edge.edge_type);
                    ++group.count;
                    if (rel_members) group.edges.push_back(edge.edge);
                }
            }
        };
        // Targets are read at random: the ranks go into the narrowest cells that hold them all, so that
        // more of the table stays in cache.
        auto walk_with_table = [&]<class Cell>(Cell) {
            // The largest value of the cell type marks nodes without a group, so no rank may reach
            // it. That is why the choice below uses a strict comparison: 254 groups have ranks 0
            // to 253 and fit 8-bit cells, while 255 groups already take 16 bits.
            constexpr Cell kNone = std::numeric_limits<Cell>::max();
            std::vector<Cell> table(group_of.size(), kNone);
            for (std::size_t n = 0; n < group_of.size(); ++n)
                if (group_of[n] != kNoGroup) table[n] = static_cast<Cell>(rank[group_of[n]]);
            walk_edges([&](NodeId n) -> std::uint32_t {
                return n < table.size() && table[n] != kNone ? table[n] : kNoGroup;
            });
        };
        if (!dense)
            walk_edges([&](NodeId n) -> std::uint32_t {
                const std::uint32_t g = group_at(n);
                return g == kNoGroup ? kNoGroup : rank[g];
            });
        else if (groups.size() < std::numeric_limits<std::uint8_t>::max())
            walk_with_table(std::uint8_t{});
        else if (groups.size() < std::numeric_limits<std::uint16_t>::max())
            walk_with_table(std::uint16_t{});
        else
            walk_with_table(std::uint32_t{});
        std::vector<const RelGroup*> rel_order;
        rel_order.reserve(rel_list.size());
        // Pointers into rel_list are taken only now that the walk is over and the vector no longer
        // grows.
        for (const RelGroup& group : rel_list) rel_order.push_back(&group);
        std::sort(rel_order.begin(), rel_order.end(), [&](const RelGroup* x, const RelGroup* y) {
            if (x->source != y->source) return x->source < y->source;
            if (x->target != y->target) return x->target < y->target;
            // Types are ordered by name rather than by interned id, so the order of rows does not
            // depend on the order in which the names were interned.
            return interner.name(x->type) < interner.name(y->type);
        });

        Value::List all_rels;
        std::vector<std::vector<std::size_t>> rels_of(groups.size());  // by source rank: places in all_rels
        for (const RelGroup* entry : rel_order) {
            const std::uint32_t source = entry->source, target = entry->target;
            const InternId type = entry->type;
            const std::vector<EdgeId>& edge_ids = entry->edges;
            PropertyValue::Map properties = aggregate_properties(
                rel_spec, entry->count,
                [&](const std::string& k) {
                    std::vector<Value> vs;
                    vs.reserve(edge_ids.size());
                    for (EdgeId e : edge_ids) vs.push_back(read_property(graph.edge_property(e, k)));
                    return vs;
                },
                {});
            EdgeValue edge{next_virtual_id(), interner.name(type), virtual_ids[order[source]],
                           virtual_ids[order[target]], std::move(properties)};
            rels_of[source].push_back(all_rels.size());
            all_rels.push_back(Value::edge(std::move(edge)));
        }
        // rels_of already holds places in all_rels and is read again when rows are emitted, so
        // those places rely on the list keeping its length and order here.
        keep_ends_among(all_rels, all_nodes);

        // Every row carries the lists of all virtual nodes and relationships: with many groups that is a
        // square of the group count, so the lists are only put into rows when the call reads them.
        const OutputBinding binding = OutputBinding::of(call);
        const bool with_nodes = binding.reads("nodes");
        const bool with_rels = binding.reads("relationships");
        // The lists are copied rather than moved, because the single node and relationship of each
        // row are still taken from all_nodes and all_rels below.
        const Value nodes_value = with_nodes ? Value::list(all_nodes) : Value();
        const Value rels_value = with_rels ? Value::list(all_rels) : Value();
        std::vector<ProcedureRecord> records;
        auto emit = [&](std::size_t index, Value relationship) {
            ProcedureRecord record;
            if (with_nodes) record.emplace_back("nodes", nodes_value);
            if (with_rels) record.emplace_back("relationships", rels_value);
            record.emplace_back("node", all_nodes[index]);
            record.emplace_back("relationship", std::move(relationship));
            records.push_back(std::move(record));
        };
        for (std::size_t index = 0; index < all_nodes.size(); ++index) {
            // Only outgoing relationships count here. With a single relationship from group A to
            // group B, A gets a row with it and B gets a row with a Null relationship, which
            // disappears when orphans is off. A group with several outgoing relationships gets one
            // row for each.
            if (rels_of[index].empty()) {
                if (orphans) emit(index, Value());
                continue;
            }
            for (std::size_t r : rels_of[index]) emit(index, all_rels[r]);
        }
        return records;
    });
}

}  // namespace pelmanor
