/*
 * Renders a graph as text in a repeatable order and builds two related graph contents to compare
 * that way. build_state_a derives everything from loop indices, and apply_changes_b then edits the
 * result by position in sorted id lists, so it must run on a graph already filled with enough
 * nodes. Both take their property maps from every_kind.
 */
#pragma once
// Helpers shared by the database tests: deterministic graph contents and a canonical text dump of a
// graph (every node, edge, name and counter), so two graphs compare by their dumps.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor::testing {

// Equal dumps need more than equal nodes and edges: the next ids and the position of each interned
// name count too, so graphs that interned the same names in another order differ. Passing false
// for with_keys leaves out only the final line of property keys.
inline std::string dump_graph(const Graph& g, bool with_keys = true) {
    std::string out;
    out += fmt::format("next {} {}\n", g.next_node_id(), g.next_edge_id());
    for (std::size_t i = 0; i < g.interner().len(); ++i)
        out += fmt::format("name {} {}\n", i, g.interner().name(i));
    auto nodes = g.node_ids();
    // Sorting makes the dump independent of the order in which the graph returns its ids; the
    // edges below get the same treatment.
    std::sort(nodes.begin(), nodes.end());
    for (NodeId id : nodes) {
        const NodeRecord* n = *g.node(id);
        out += fmt::format("node {} [", id);
        for (InternId l : n->labels) out += g.interner().name(l) + ",";
        out += "]";
        for (const auto& [k, v] : named_properties(n->properties, g.interner())) {
            out += fmt::format(" {}={}", k, v.fmt_debug());
        }
        out += "\n";
    }
    auto edges = g.edge_ids();
    std::sort(edges.begin(), edges.end());
    for (EdgeId id : edges) {
        auto e = *g.edge(id);
        // The storage form is part of the line, so an edge with identical content dumps
        // differently when one graph holds it compact and the other full.
        const bool compact = g.compact_edge_map().contains(id);
        out += fmt::format("edge {} {} {}->{} :{}", id, compact ? "compact" : "full", e->source, e->target,
                           g.interner().name(e->edge_type));
        for (const auto& [k, v] : named_properties(e->properties, g.interner())) {
            out += fmt::format(" {}={}", k, v.fmt_debug());
        }
        out += "\n";
    }
    if (!with_keys) return out;
    auto keys = g.property_key_registry().sorted_names(g.interner());
    out += "keys";
    for (const auto& k : keys) out += " " + k;
    out += "\n";
    return out;
}

// A property map holding every kind of value.
inline PropertyValue::Map every_kind(int i) {
    PropertyValue::Map m;
    m["null"] = PropertyValue(nullptr);
    m["bool"] = PropertyValue(i % 2 == 0);
    // Widening i before the multiplication avoids int overflow, which would otherwise start near i
    // = 2148. For i = 3 the value is 3000002.
    m["int"] = PropertyValue(std::int64_t{i} * 1000003 - 7);
    m["float"] = PropertyValue(i * 0.25 - 3.5);
    m["str"] = PropertyValue(fmt::format("text {} \xc3\xa9", i));
    // The last byte keeps only the low eight bits of i, so 256 gives 0 again.
    m["bytes"] = PropertyValue(PropertyValue::Bytes{1, 2, static_cast<std::uint8_t>(i)});
    m["list"] = PropertyValue(PropertyValue::List{PropertyValue(i), PropertyValue("x"),
                                                  PropertyValue(PropertyValue::List{PropertyValue(true)})});
    PropertyValue::Map inner;
    inner["a"] = PropertyValue(i);
    inner["b"] = PropertyValue("nested");
    m["map"] = PropertyValue(std::move(inner));
    m["dt"] = PropertyValue::date_time(1700000000000LL + i);
    m["dur"] = PropertyValue::duration(86400LL * i);
    m["p2"] = PropertyValue(Point2D{1.5, -2.5, 4326});
    m["p3"] = PropertyValue(Point3D{1, 2, 3, 9157});
    m["vec"] = PropertyValue(PropertyValue::Vector{0.5f, -1.0f, static_cast<float>(i)});
    return m;
}

// State A: labelled nodes with all value kinds, full and compact edges, a self-loop.
inline void build_state_a(Graph& g, int nodes = 40) {
    std::vector<NodeId> ids;
    for (int i = 0; i < nodes; ++i) {
        // Node 0 gets both labels, node 1 none, node 2 only Person and node 3 only Admin.
        std::vector<std::string> labels;
        if (i % 2 == 0) labels.push_back("Person");
        if (i % 3 == 0) labels.push_back("Admin");
        PropertyValue::Map props = i % 5 == 4 ? PropertyValue::Map{} : every_kind(i);
        ids.push_back(*g.create_node(labels, props));
    }
    // Links the nodes into a chain, 39 edges for the default 40 nodes. Only edges leaving even
    // positions carry a weight.
    for (int i = 0; i + 1 < nodes; ++i) {
        PropertyValue::Map props;
        if (i % 2 == 0) props["weight"] = PropertyValue(i * 1.5);
        (void)*g.create_edge(ids[i], ids[i + 1], i % 3 == 0 ? "KNOWS" : "LIKES", props);
    }
    (void)*g.create_edge(ids[0], ids[0], "SELF", {});
}

// State B from A: property changes, label changes, deletions, new nodes and edges, a compact edge
// turned full.
inline void apply_changes_b(Graph& g) {
    // The fixed positions below reach ids[11], so the graph needs at least 12 nodes.
    auto ids = g.node_ids();
    std::sort(ids.begin(), ids.end());
    (void)*g.set_node_properties(ids[1], {{"str", PropertyValue("changed")}, {"extra", PropertyValue(7)}});
    (void)*g.add_label(ids[5], "Late");
    (void)*g.remove_label(ids[6], "Person");
    (void)*g.detach_delete_node(ids[10]);
    (void)*g.detach_delete_node(ids[11]);
    // Read after the node deletions, so the positions used next refer to edges that still exist.
    auto edges = g.edge_ids();
    std::sort(edges.begin(), edges.end());
    (void)*g.delete_edge(edges[edges.size() / 2]);
    (void)*g.set_edge_properties(edges[1], {{"since", PropertyValue(2020)}});  // was compact
    const NodeId n = *g.create_node(std::vector<std::string>{"Fresh"}, every_kind(99));
    (void)*g.create_edge(n, ids[2], "NEW", {});
    (void)*g.create_edge(ids[3], n, "NEW", {{"k", PropertyValue("v")}});
}

}  // namespace pelmanor::testing
