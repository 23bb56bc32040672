#pragma once
// Helpers of the write-transaction tests: a canonical, name-based dump of everything a transaction can
// change in a Graph (records, label and edge-type indexes, adjacency, registries, and the entries of the
// property and edge indexes for a pool of probe values), so that two graphs compare line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "core/tx/transaction.h"
#include "rlog_test_util.h"

namespace pelmanor::tx_test {

inline std::string name_of(const Graph& g, InternId id) {
    return id < g.interner().len() ? g.interner().name(id) : "#" + std::to_string(id);
}

inline std::string props_text(const Graph& g, const CompactProps& block) {
    auto list = named_properties(block, g.interner());
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (const auto& [k, v] : list) out += k + "=" + v.fmt_debug() + ",";
    return out + "}";
}

// Values the index probes look for: everything the randomized tests ever store under an indexed key.
inline std::vector<PropertyValue> probe_values() {
    std::vector<PropertyValue> out;
    for (int i = 0; i < 6; ++i) out.emplace_back(i);
    for (const char* s : {"a", "b", "c"}) out.emplace_back(s);
    return out;
}

// `with_memory` adds the memory estimate, which in-place edits of records do not keep up to date.
inline std::vector<std::string> graph_dump(const Graph& g, bool with_memory = true) {
    std::vector<std::string> lines;
    for (const auto& [id, rec] : g.node_map()) {
        std::vector<std::string> labels;
        for (InternId l : rec.labels) labels.push_back(name_of(g, l));
        std::sort(labels.begin(), labels.end());
        std::string line = "node " + std::to_string(id) + " :";
        for (const auto& l : labels) line += l + ":";
        lines.push_back(line + " " + props_text(g, rec.properties));
    }
    for (const auto& [id, rec] : g.full_edge_map()) {
        lines.push_back("edge " + std::to_string(id) + " full " + std::to_string(rec.source) + "->" +
                        std::to_string(rec.target) + " " + name_of(g, rec.edge_type) + " " +
                        props_text(g, rec.properties));
    }
    for (const auto& [id, rec] : g.compact_edge_map()) {
        lines.push_back("edge " + std::to_string(id) + " compact " + std::to_string(rec.source) + "->" +
                        std::to_string(rec.target) + " " + name_of(g, rec.edge_type));
    }
    for (const auto& [label, ids] : g.label_index()) {
        std::vector<std::uint64_t> v(ids.begin(), ids.end());
        std::sort(v.begin(), v.end());
        std::string line = "label-index " + name_of(g, label);
        for (auto id : v) line += " " + std::to_string(id);
        lines.push_back(line);
    }
    for (const auto& [type, ids] : g.edge_type_index()) {
        std::vector<std::uint64_t> v(ids.begin(), ids.end());
        std::sort(v.begin(), v.end());
        std::string line = "type-index " + name_of(g, type);
        for (auto id : v) line += " " + std::to_string(id);
        lines.push_back(line);
    }
    // Adjacency per node in list order: an undo puts a restored entry back at its place.
    const std::uint64_t bound = std::max(g.next_node_id(), g.next_edge_id()) + 1;
    for (std::uint64_t n = 0; n < bound; ++n) {
        for (int dir = 0; dir < 2; ++dir) {
            auto span = dir == 0 ? g.out_adjacency(n) : g.in_adjacency(n);
            if (span.empty()) continue;
            std::vector<std::string> entries;
            for (const auto& e : span) {
                entries.push_back(std::to_string(e.edge) + "/" + std::to_string(e.neighbor) + "/" +
                                  name_of(g, e.edge_type));
            }
            std::string line = (dir == 0 ? "out " : "in ") + std::to_string(n);
            for (const auto& e : entries) line += " " + e;
            lines.push_back(line);
        }
    }
    // Interned names and the property-key registry only grow (a rolled-back transaction leaves the names
    // it introduced), so they are not part of the comparison.
    for (const auto& [pair, index] : g.property_indexes().indexes()) {
        const std::string label = name_of(g, pair.first);
        const std::string key = name_of(g, pair.second);
        lines.push_back("index " + index->name + " " + label + " " + key);
        for (const PropertyValue& v : probe_values()) {
            auto hits = g.index_seek(label, key, v);
            if (!hits) continue;
            std::sort(hits->begin(), hits->end());
            std::string line = "index-seek " + index->name + " " + v.fmt_debug();
            for (auto id : *hits) line += " " + std::to_string(id);
            lines.push_back(line);
        }
    }
    for (const auto& [name, ref] : g.edge_indexes().names()) {
        const std::string type = name_of(g, ref.edge_type);
        const std::string key = ref.keyed ? name_of(g, ref.key) : std::string("-");
        lines.push_back("edge-index " + name + " " + type + " " + key);
        if (!ref.keyed) continue;
        for (const PropertyValue& v : probe_values()) {
            auto hits = g.edge_index_seek(type, key, v);
            if (!hits) continue;
            std::sort(hits->begin(), hits->end());
            std::string line = "edge-index-seek " + name + " " + v.fmt_debug();
            for (auto id : *hits) line += " " + std::to_string(id);
            lines.push_back(line);
        }
    }
    for (const Constraint& c : g.constraints().constraints()) {
        std::string line = "constraint " + c.name + (c.on_edges ? " edges " : " nodes ") +
                           name_of(g, c.target) + " " + name_of(g, c.key);
        for (InternId k : c.further_keys) line += "," + name_of(g, k);
        line += " kind " + std::to_string(static_cast<int>(c.kind.tag)) + "/" +
                std::to_string(static_cast<int>(c.kind.type));
        lines.push_back(line);
    }
    for (const auto& d : g.vector_indexes()) lines.push_back("vector-index " + d.name + " " + d.label);
    for (const auto& d : g.fulltext_indexes()) lines.push_back("fulltext-index " + d.name);
    for (const auto& d : g.point_indexes()) lines.push_back("point-index " + d.name + " " + d.label);
    for (const auto& d : g.text_indexes()) lines.push_back("text-index " + d.name + " " + d.label);
    if (with_memory) lines.push_back("memory " + std::to_string(g.estimated_memory()));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every node's lists in their order, without the rest of the dump.
inline std::vector<std::string> lists_in_order(const Graph& g) {
    std::vector<std::string> out;
    const std::uint64_t bound = std::max(g.next_node_id(), g.next_edge_id()) + 1;
    for (std::uint64_t n = 0; n < bound; ++n) {
        for (int dir = 0; dir < 2; ++dir) {
            const auto list = dir == 0 ? g.out_adjacency(n) : g.in_adjacency(n);
            if (list.empty()) continue;
            std::string line = (dir == 0 ? "out " : "in ") + std::to_string(n) + ":";
            for (const AdjacencyEntry& e : list)
                line += " " + std::to_string(e.edge) + "/" + std::to_string(e.neighbor) + "/" +
                        name_of(g, e.edge_type);
            out.push_back(line);
        }
    }
    return out;
}

// Short forms of logged operations and undo entries: the kind and the id or name.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

inline std::string op_brief(const LogOp& op) {
    std::string kind = log_op_kind_name(log_op_tag(op));
    return std::visit(
        Overloaded{
            [&](const logop::AddLabel& o) { return kind + " " + std::to_string(o.id) + " " + o.label; },
            [&](const logop::RemoveLabel& o) { return kind + " " + std::to_string(o.id) + " " + o.label; },
            [&](const auto& o) -> std::string {
                if constexpr (requires { o.id; }) {
                    return kind + " " + std::to_string(o.id);
                } else {
                    return kind + " " + o.name;
                }
            },
        },
        op);
}

inline std::string undo_brief(const UndoEntry& e) {
    static const char* kNames[] = {"NodeCreated",           "NodeChanged",          "NodeDeleted",
                                   "EdgeCreated",           "EdgeChanged",          "EdgeDeleted",
                                   "IndexCreated",          "IndexDropped",         "ConstraintCreated",
                                   "ConstraintDropped",     "EdgeIndexCreated",     "EdgeIndexDropped",
                                   "SecondaryIndexCreated", "SecondaryIndexDropped", "NodesCreated",
                                   "EdgesCreated"};
    std::string kind = kNames[e.index()];
    return std::visit(
        [&](const auto& o) -> std::string {
            if constexpr (requires { o.id; }) {
                return kind + " " + std::to_string(o.id);
            } else if constexpr (requires { o.first; }) {
                return kind + " " + std::to_string(o.first) + " " + std::to_string(o.count);
            } else if constexpr (requires { o->name; }) {
                return kind + " " + o->name;  // a boxed schema drop
            } else {
                return kind + " " + o.name;
            }
        },
        e);
}

// What a commit would log now, creation batches included.
inline std::vector<std::string> ops_of(WriteTransaction& tx) {
    std::vector<std::string> out;
    auto ops = tx.logged_ops();
    EXPECT_TRUE(ops) << ops.error().message();
    if (!ops) return out;
    for (const LogOp& op : *ops) out.push_back(op_brief(op));
    return out;
}

// A creation batch's one entry reads as the entries of its elements, so that a batch and the same
// creations one by one compare equal.
inline std::vector<std::string> undo_of(const WriteTransaction& tx) {
    std::vector<std::string> out;
    for (const UndoEntry& e : tx.undo_log()) {
        if (const auto* n = std::get_if<undo::NodesCreated>(&e)) {
            for (std::uint64_t i = 0; i < n->count; ++i) out.push_back("NodeCreated " + std::to_string(n->first + i));
        } else if (const auto* r = std::get_if<undo::EdgesCreated>(&e)) {
            for (std::uint64_t i = 0; i < r->count; ++i) out.push_back("EdgeCreated " + std::to_string(r->first + i));
        } else {
            out.push_back(undo_brief(e));
        }
    }
    return out;
}

// The lines only one of two dumps holds, each marked with the side it comes from; empty when equal.
inline std::vector<std::string> dump_diff(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
    std::vector<std::string> out;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(out));
    for (auto& line : out) line = "- " + line;
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (auto& line : added) out.push_back("+ " + line);
    return out;
}

// Change events as "kind id" lines.
inline std::vector<std::string> events_text(const std::vector<ChangeEvent>& events) {
    std::vector<std::string> out;
    for (const ChangeEvent& e : events)
        out.push_back(std::to_string(static_cast<int>(change_event_kind(e))) + " " +
                      std::to_string(std::visit([](const auto& o) -> std::uint64_t { return o.id; }, e)));
    return out;
}

using TempDir = rlog_test::ScratchDir;

}  // namespace pelmanor::tx_test
