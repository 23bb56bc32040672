// Accessors, degrees and property maps over the graph of the running statement.

#include "extended/functions/graph_functions.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <atomic>

#include "core/graph/graph_view.h"
#include "cypher/eval/label_names.h"
#include "cypher/exec/deadline.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Answers function calls on nodes, relationships and property maps, with handlers that share the
// signature of arguments, graph view and an int variant. A handler usually turns its first
// argument into an id, reads the record behind it through the view, and answers Null when the
// argument does not fit. Relationship patterns are parsed into a type and a direction code, and
// the degree and existence handlers all count through node_degree_by_direction. Property handlers
// go through entity_properties, which brings maps, whole values and references to one map form.
// The two handlers that scan nodes by label also charge their work and pass a refused charge on as
// an error.
constexpr std::uint64_t kDenseDegree = 50;  // more relationships than this make a node dense

// A missing argument becomes a null pointer, so handlers can treat too few arguments like an
// unusable value instead of reading past the span.
const Value* graph_arg(GraphArgs args, std::size_t i) noexcept {
    return i < args.size() ? &args[i] : nullptr;
}

// The view points into the argument's own string, so it must not outlive the arguments. A value of
// another kind gives none, without conversion to text.
std::optional<std::string_view> string_arg(GraphArgs args, std::size_t i) noexcept {
    const Value* v = graph_arg(args, i);
    if (v == nullptr || !v->is(ValueKind::String)) return std::nullopt;
    return std::string_view(v->as_string());
}

// An Edge's or an EdgeRef's id.
std::optional<EdgeId> value_as_edge_id(const Value* v) noexcept {
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Edge)) return v->as_edge().id;
    if (v->is(ValueKind::EdgeRef)) return v->as_edge_ref().id;
    return std::nullopt;
}

Value string_list(const std::vector<std::string>& names) {
    Value::List out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(Value::string(n));
    return Value::list(std::move(out));
}

// The argument as a list of elements: a List as it is, any other value as one element, none as no elements.
std::vector<const Value*> element_list(GraphArgs args) {
    // Holds pointers into the arguments rather than copies, so the result is usable only while the
    // arguments live.
    std::vector<const Value*> out;
    const Value* v = graph_arg(args, 0);
    if (v == nullptr) return out;
    if (v->is(ValueKind::List)) {
        for (const Value& e : v->as_list()) out.push_back(&e);
    } else {
        out.push_back(v);
    }
    return out;
}

// One Map {node: NodeRef, <key>: answer(id)} per node reference of the first argument (a list, or one
// value), skipping every other element.
template <typename Answer>
Value per_node_maps(GraphArgs args, std::string_view key, Answer answer) {
    Value::List out;
    for (const Value* e : element_list(args)) {
        const auto id = value_as_node_id(e);
        // Skipping keeps the output free of Null entries, so it can be shorter than the input. A
        // node listed twice gets two maps.
        if (!id) continue;
        Value m = Value::map({});
        value_map_insert(m, "node", Value::node_ref(*id));
        value_map_insert(m, std::string(key), answer(*id));
        out.push_back(std::move(m));
    }
    return Value::list(std::move(out));
}

Value properties_of_block(const CompactProps& block, const GraphView& graph) {
    // The cursor hands out owned entries, which are moved into a vector first so that from_entries
    // builds the map in one step.
    std::vector<ValueMap::Entry> entries;
    NamedEntriesCursor cursor(block, graph);
    while (auto e = cursor.named_entries_next()) entries.push_back(std::move(*e));
    return Value::map(ValueMap::from_entries(std::move(entries)));
}

Value::Map map_of_properties(const PropertyValue::Map& props) {
    Value::Map out;
    out.reserve(props.size());
    for (const auto& [k, p] : props) out.push_back_sorted(k, value_from_property(p));
    return out;
}

// Splits the text at "|" and maps each trimmed piece to whether the node has at least one matching
// relationship. The piece keeps its direction marker as the key, so "A|B>" gives the keys "A" and
// "B>".
Value existence_map(const GraphView& graph, NodeId id, std::string_view patterns) {
    Value out = Value::map({});
    std::size_t start = 0;
    // The bound is inclusive so that the last piece ends the loop through start = bar + 1. For
    // "A|B>" (size 4), start goes 0, 2, 5 and the loop stops; for an empty text it goes 0, 1 and
    // the map stays empty.
    while (start <= patterns.size()) {
        std::size_t bar = patterns.find('|', start);
        if (bar == std::string_view::npos) bar = patterns.size();
        const std::string_view piece = trim_text(patterns.substr(start, bar - start), true, true, false);
        // Empty pieces must be dropped here: parsed, they would become a pattern without a type in
        // both directions and match any relationship.
        if (!piece.empty()) {
            const RelationshipPattern p = parse_relationship_pattern_text(piece);
            value_map_insert(out, std::string(piece),
                             Value::boolean(node_degree_by_direction(graph, id, p.type, p.direction) >= 1));
        }
        start = bar + 1;
    }
    return out;
}

// A failed read counts as not containing the id.
bool contains_id(const CoreResult<std::vector<NodeId>>& ids, NodeId id) {
    return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

}  // namespace

// Examples: "KNOWS>" gives type KNOWS and direction 1, "<KNOWS" gives KNOWS and 0, "KNOWS" gives
// KNOWS and 2. Empty text keeps the defaults, no type and both directions.
RelationshipPattern parse_relationship_pattern_text(std::string_view text) {
    text = trim_text(text, true, true, false);
    RelationshipPattern p;
    if (text.empty()) return p;
    // The end is tested before the start, so a text with both markers is outgoing and keeps its
    // leading "<" in the type.
    if (text.back() == '>') {
        p.direction = 1;
        // A lone marker leaves the type unset, so ">" means any outgoing relationship; the same
        // holds for "<" below.
        if (text.size() > 1) p.type = std::string(text.substr(0, text.size() - 1));
    } else if (text.front() == '<') {
        p.direction = 0;
        if (text.size() > 1) p.type = std::string(text.substr(1));
    } else {
        p.type = std::string(text);
    }
    return p;
}

RelationshipPattern parse_relationship_pattern(const Value* v) {
    // A missing or non-string pattern is no error: it means any type in both directions.
    if (v == nullptr || !v->is(ValueKind::String)) return RelationshipPattern{};
    return parse_relationship_pattern_text(v->as_string());
}

std::uint64_t node_degree_by_direction(const GraphView& graph, NodeId id, const std::optional<std::string>& type,
                                       int direction) {
    // The filter is built over a view of the caller's string, which must stay alive through both
    // reads. Without a type the filter is empty and every type counts.
    const TypeNameFilter filter = type ? TypeNameFilter(std::string_view(*type)) : std::nullopt;
    std::uint64_t count = 0;
    auto add = [&](Direction d) {
        auto ids = graph.neighbors_of_type(id, d, filter);
        if (ids) count += ids->size();
    };
    // The two tests exclude rather than select, so code 2 passes both and sums the reads, while 1
    // runs only the first and 0 only the second. A relationship returned by both reads, such as a
    // loop, is counted twice.
    if (direction != 0) add(Direction::Outgoing);
    if (direction != 1) add(Direction::Incoming);
    return count;
}

std::vector<std::string> relationship_types_of_node(const GraphView& graph, NodeId id) {
    std::vector<std::string> names;
    for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
        auto edges = graph.edges_of_type(id, d, std::nullopt);
        // A failed read of one direction, or of a single edge below, is skipped, so the answer
        // holds the types that could be read.
        if (!edges) continue;
        for (const EdgeId e : *edges) {
            auto rec = graph.edge(e);
            if (!rec) continue;
            const std::string_view name = interned_name(graph, (*rec)->edge_type);
            // The linear search keeps first-seen order without a second container; its cost grows
            // with the number of distinct types, not only with the number of edges.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        }
    }
    return names;
}

// Node and Edge values answer from the properties they carry, while references are read from the
// graph at the time of the call. The two can therefore differ for the same id.
std::optional<Value::Map> entity_properties(const GraphView& graph, const Value* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind()) {
        case ValueKind::Map: return v->as_map();
        case ValueKind::Node: return map_of_properties(v->as_node().properties);
        case ValueKind::Edge: return map_of_properties(v->as_edge().properties);
        case ValueKind::NodeRef: {
            auto rec = graph.node(v->as_node_ref());
            // A node read can succeed and still hold a null pointer, so both must be checked
            // before the record is used.
            if (!rec || *rec == nullptr) return std::nullopt;
            return properties_of_block((*rec)->properties, graph).as_map();
        }
        case ValueKind::EdgeRef: {
            auto rec = graph.edge(v->as_edge_ref().id);
            if (!rec) return std::nullopt;
            return properties_of_block((*rec)->properties, graph).as_map();
        }
        default: return std::nullopt;
    }
}

// ---- accessors ----

CypherResult<Value> apoc_node_id(GraphArgs args, const GraphView&, int) {
    // The id comes from the value alone and the graph is not asked, so an id is answered even when
    // the graph holds no such node.
    const auto id = value_as_node_id(graph_arg(args, 0));
    return id ? Value::integer(static_cast<std::int64_t>(*id)) : Value();
}

CypherResult<Value> apoc_rel_id(GraphArgs args, const GraphView&, int) {
    const auto id = value_as_edge_id(graph_arg(args, 0));
    return id ? Value::integer(static_cast<std::int64_t>(*id)) : Value();
}

CypherResult<Value> apoc_rel_type(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_edge_id(graph_arg(args, 0));
    if (!id) return Value();
    // The type is taken from the stored edge, even when the argument is a whole Edge value, so an
    // edge the graph cannot read gives Null.
    auto rec = graph.edge(*id);
    if (!rec) return Value();
    return Value::string(std::string(interned_name(graph, (*rec)->edge_type)));
}

CypherResult<Value> apoc_rel_endpoint(GraphArgs args, const GraphView& graph, int end) {
    const auto id = value_as_edge_id(graph_arg(args, 0));
    if (!id) return Value();
    auto rec = graph.edge(*id);
    if (!rec) return Value();
    // Only the End variant picks the target; any other variant value answers the source.
    return Value::node_ref(end == static_cast<int>(EndNode::End) ? (*rec)->target : (*rec)->source);
}

CypherResult<Value> apoc_node_labels(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    auto rec = graph.node(*id);
    // An unreadable node gives Null, while a node without labels gives an empty list.
    if (!rec || *rec == nullptr) return Value();
    Value::List out;
    for (const InternId label : (*rec)->labels) out.push_back(Value::string(std::string(interned_name(graph, label))));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_label_exists(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    const auto name = string_arg(args, 1);
    if (!id || !name) return Value();
    auto rec = graph.node(*id);
    // Null is kept for unusable arguments; with a usable id and name, a node that cannot be read
    // simply does not have the label.
    if (!rec || *rec == nullptr) return Value::boolean(false);
    const auto& labels = (*rec)->labels;
    return Value::boolean(labels_contain_name(std::span<const InternId>(labels.data(), labels.size()), graph, *name));
}

CypherResult<Value> apoc_convert_tonode(GraphArgs args, const GraphView&, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    // Makes a reference without looking the node up, so the result does not prove that the node
    // exists.
    return id ? Value::node_ref(*id) : Value();
}

CypherResult<Value> apoc_convert_torelationship(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_edge_id(graph_arg(args, 0));
    if (!id) return Value();
    // Unlike the node conversion, this needs a read, because an edge reference also carries the
    // type and both endpoints.
    auto rec = graph.edge(*id);
    if (!rec) return Value();
    return Value::edge_ref((*rec)->id, (*rec)->edge_type, (*rec)->source, (*rec)->target);
}

CypherResult<Value> apoc_convert_toelementlist(GraphArgs args, const GraphView&, int) {
    const Value* v = graph_arg(args, 0);
    // Null stays Null instead of becoming a list with one Null. A list is returned unchanged, and
    // a single value such as 5 becomes [5].
    if (v == nullptr || v->is_null()) return Value();
    if (v->is(ValueKind::List)) return *v;
    return Value::list({*v});
}

// Builds a detached Node value with all labels of the stored node but only the properties named in
// the second argument. Without a key list, no properties are copied.
CypherResult<Value> apoc_create_virtual_fromnode(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    std::vector<std::string> keys;
    if (const Value* k = graph_arg(args, 1); k != nullptr && k->is(ValueKind::List))
        keys = values_to_strings(k->as_list());
    auto rec = graph.node(*id);
    if (!rec || *rec == nullptr) return Value();
    NodeValue node;
    for (const InternId label : (*rec)->labels) node.labels.emplace_back(interned_name(graph, label));
    NamedEntriesCursor cursor((*rec)->properties, graph);
    while (auto e = cursor.named_entries_next()) {
        if (std::find(keys.begin(), keys.end(), e->first) == keys.end()) continue;
        // A value that has no property form is left out rather than failing the call.
        if (auto p = property_from_value(e->second)) node.properties.insert_or_assign(e->first, std::move(*p));
    }
    // Gives the copy an id of its own, so it is not taken for the source node. It is drawn after
    // the checks, so calls that answer Null use none.
    node.id = next_virtual_id();
    return Value::node(std::move(node));
}

CypherResult<Value> apoc_map_fromnodes(GraphArgs args, const GraphView& graph, int) {
    const auto label = string_arg(args, 0);
    const auto key = string_arg(args, 1);
    if (!label || !key) return Value();
    Value out = Value::map({});
    for (const NodeId id : graph.nodes_with_label(*label)) {
        // Charged before each property read, so a long scan can be stopped midway; the partial map
        // is then dropped and the error returned.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto p = graph.node_property(id, *key);
        // Nodes without the property, and failed reads, add no entry.
        if (!p || !*p) continue;
        // Map keys must be text, so the property value is converted. Nodes whose values have the
        // same text share one key, so the map can hold fewer entries than there are nodes.
        value_map_insert(out, value_to_string(value_from_property(**p)), Value::node_ref(id));
    }
    return out;
}

CypherResult<Value> apoc_meta_nodes_count(GraphArgs args, const GraphView& graph, int) {
    std::vector<std::string> names;
    if (const Value* v = graph_arg(args, 0);
        v != nullptr && v->is(ValueKind::List) && !v->as_list().empty()) {
        names = values_to_strings(v->as_list());
    } else {
        names = graph.labels();
    }
    // A node with several of the labels must count once, so ids are united instead of adding list
    // sizes. With A on nodes 1 and 2 and B on 2 and 3, the answer is 3, not 4.
    absl::flat_hash_set<NodeId> seen;
    for (const std::string& name : names) {
        const std::vector<NodeId> ids = graph.nodes_with_label(name);
        if (auto ok = charge_work(ids.size()); !ok) return cypher_fail(std::move(ok.error()));
        seen.insert(ids.begin(), ids.end());
    }
    return Value::integer(static_cast<std::int64_t>(seen.size()));
}

CypherResult<Value> apoc_coll_sortnodes(GraphArgs args, const GraphView& graph, int) {
    const Value* list = graph_arg(args, 0);
    if (list == nullptr || !list->is(ValueKind::List)) return Value();
    const std::string key(string_arg(args, 1).value_or(""));
    // Pairs each sort key with a pointer to its element in the argument list, so keys are read
    // once and sorting does not move whole elements.
    struct Keyed {
        Value key;
        const Value* element;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list->as_list().size());
    for (const Value& e : list->as_list()) {
        // Stays Null when the element is neither a node nor a map, or lacks the property. Such
        // elements are still sorted and returned, so the output has as many elements as the input.
        Value k;
        if (const auto id = value_as_node_id(&e)) {
            auto p = graph.node_property(*id, key);
            if (p && *p) k = value_from_property(**p);
        } else if (e.is(ValueKind::Map)) {
            if (const Value* found = e.as_map().find(key)) k = *found;
        }
        keyed.push_back({std::move(k), &e});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Greater puts the larger key first, so the order is descending: keys 1, 3, 2 come out as
        // 3, 2, 1. The stable sort keeps elements with equal keys in input order.
        return compare_for_order(a.key, b.key) == Ordering::Greater;
    });
    Value::List out;
    out.reserve(keyed.size());
    for (const Keyed& k : keyed) out.push_back(*k.element);
    return Value::list(std::move(out));
}

// ---- degrees and relationship checks ----

CypherResult<Value> apoc_node_degree(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    const RelationshipPattern p = parse_relationship_pattern(graph_arg(args, 1));
    return Value::integer(static_cast<std::int64_t>(node_degree_by_direction(graph, *id, p.type, p.direction)));
}

CypherResult<Value> apoc_node_degree_direction(GraphArgs args, const GraphView& graph, int dir) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    std::optional<std::string> type;
    // The text is used as a plain type name, without parsing direction markers, because the
    // direction comes from the variant. An empty text means any type.
    if (const auto t = string_arg(args, 1); t && !t->empty()) type = std::string(*t);
    // Translates the variant into the direction code of node_degree_by_direction, where 1 is
    // outgoing and 0 incoming.
    const int code = dir == static_cast<int>(DegreeDirection::Out) ? 1 : 0;
    return Value::integer(static_cast<std::int64_t>(node_degree_by_direction(graph, *id, type, code)));
}

CypherResult<Value> apoc_nodes_isdense(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    // The comparison is strict: 50 relationships are not dense, 51 are. Code 2 sums both
    // directions.
    return Value::boolean(node_degree_by_direction(graph, *id, std::nullopt, 2) > kDenseDegree);
}

CypherResult<Value> apoc_node_relationship_exists(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    const RelationshipPattern p = parse_relationship_pattern(graph_arg(args, 1));
    return Value::boolean(node_degree_by_direction(graph, *id, p.type, p.direction) >= 1);
}

CypherResult<Value> apoc_node_relationships_exist(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    // A missing or non-string pattern argument becomes an empty text and gives an empty map, not
    // Null.
    return existence_map(graph, *id, string_arg(args, 1).value_or(""));
}

CypherResult<Value> apoc_nodes_relationships_exist(GraphArgs args, const GraphView& graph, int) {
    // Read once outside the lambda, since the same patterns apply to each node; the view stays
    // valid while the arguments live.
    const std::string_view patterns = string_arg(args, 1).value_or("");
    return per_node_maps(args, "exists", [&](NodeId id) { return existence_map(graph, id, patterns); });
}

CypherResult<Value> apoc_node_relationship_types(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(graph_arg(args, 0));
    if (!id) return Value();
    return string_list(relationship_types_of_node(graph, *id));
}

CypherResult<Value> apoc_nodes_relationship_types(GraphArgs args, const GraphView& graph, int) {
    return per_node_maps(args, "types", [&](NodeId id) { return string_list(relationship_types_of_node(graph, id)); });
}

CypherResult<Value> apoc_nodes_connected(GraphArgs args, const GraphView& graph, int) {
    const auto a = value_as_node_id(graph_arg(args, 0));
    const auto b = value_as_node_id(graph_arg(args, 1));
    if (!a || !b) return Value();
    std::vector<std::optional<std::string>> types;
    const auto list = string_arg(args, 2);
    // Without a usable type text, one entry without a type is added, so the loop below runs once
    // and accepts any relationship.
    if (!list || trim_text(*list, true, true, false).empty()) {
        types.emplace_back();
    } else {
        std::size_t start = 0;
        while (start <= list->size()) {
            std::size_t bar = list->find('|', start);
            if (bar == std::string_view::npos) bar = list->size();
            // Only the type of the parsed pattern is kept; the loop below looks in both directions
            // for each entry.
            types.push_back(parse_relationship_pattern_text(list->substr(start, bar - start)).type);
            start = bar + 1;
        }
    }
    for (const auto& type : types) {
        const TypeNameFilter filter = type ? TypeNameFilter(std::string_view(*type)) : std::nullopt;
        // Both reads start from the first node, since an incoming neighbor of it covers the
        // relationship from the second node. The first hit ends the search.
        if (contains_id(graph.neighbors_of_type(*a, Direction::Outgoing, filter), *b)) return Value::boolean(true);
        if (contains_id(graph.neighbors_of_type(*a, Direction::Incoming, filter), *b)) return Value::boolean(true);
    }
    return Value::boolean(false);
}

// ---- property maps ----

CypherResult<Value> apoc_any_property(GraphArgs args, const GraphView& graph, int) {
    const auto key = string_arg(args, 1);
    if (!key) return Value();
    const auto props = entity_properties(graph, graph_arg(args, 0));
    if (!props) return Value();
    const Value* v = props->find(*key);
    // The pointer leads into the local map, so the value must be copied out before that map is
    // destroyed.
    return v != nullptr ? *v : Value();
}

CypherResult<Value> apoc_any_properties(GraphArgs args, const GraphView& graph, int) {
    auto props = entity_properties(graph, graph_arg(args, 0));
    if (!props) return Value();
    const Value* keys = graph_arg(args, 1);
    // No key list means all properties, whereas an empty list selects none and gives an empty map.
    if (keys == nullptr || !keys->is(ValueKind::List)) return Value::map(std::move(*props));
    const std::vector<std::string> wanted = values_to_strings(keys->as_list());
    Value::Map out;
    for (auto& [k, v] : *props)
        if (std::find(wanted.begin(), wanted.end(), k) != wanted.end()) out.push_back_sorted(k, std::move(v));
    return Value::map(std::move(out));
}

// Compares two property maps key by key; plain maps work as well as nodes and relationships. For
// {x:1, y:2} and {y:3, z:4}, different is {y:{left:2, right:3}}, leftOnly {x:1}, rightOnly {z:4}
// and inCommon is empty.
CypherResult<Value> apoc_diff_nodes(GraphArgs args, const GraphView& graph, int) {
    const auto a = entity_properties(graph, graph_arg(args, 0));
    const auto b = entity_properties(graph, graph_arg(args, 1));
    // Both sides must yield a map; one unusable side makes the whole answer Null rather than a
    // one-sided difference.
    if (!a || !b) return Value();
    Value::Map left_only, right_only, in_common, different;
    for (const auto& [k, va] : *a) {
        const Value* vb = b->find(k);
        if (vb == nullptr) {
            left_only.push_back_sorted(k, va);
        } else if (value_equals_full(*vb, va)) {
            in_common.push_back_sorted(k, va);
        } else {
            Value::Map pair;
            pair.push_back_sorted("left", va);
            pair.push_back_sorted("right", *vb);
            different.push_back_sorted(k, Value::map(std::move(pair)));
        }
    }
    // The first loop already placed every key of the left side, so only keys missing there remain
    // to be added.
    for (const auto& [k, vb] : *b)
        if (!a->contains(k)) right_only.push_back_sorted(k, vb);
    Value::Map out;
    // The four keys are appended in ascending order, as are "left" and "right" above; a new key
    // has to go in at its sorted place. All four are present even when their maps are empty.
    out.push_back_sorted("different", Value::map(std::move(different)));
    out.push_back_sorted("inCommon", Value::map(std::move(in_common)));
    out.push_back_sorted("leftOnly", Value::map(std::move(left_only)));
    out.push_back_sorted("rightOnly", Value::map(std::move(right_only)));
    return Value::map(std::move(out));
}

}  // namespace pelmanor
