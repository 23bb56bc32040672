// A long random sequence of mutations applied to the Graph and to a plain reference model, compared
// after every step: nodes, labels, properties, adjacency in each direction and its order, the label and
// edge-type indexes, the change sets, the counters, the memory estimate and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;

// Labels keep the order in which they were added and hold no repeats. compare() checks that order,
// while properties are matched by key.
struct ModelNode {
    std::vector<std::string> labels;
    PV::Map props;
};

// An edge starts compact when it is created without properties. Nothing in the model sets compact
// back to true, so an edge that has become full stays full even after its properties are emptied.
struct ModelEdge {
    NodeId source = 0;
    NodeId target = 0;
    std::string type;
    PV::Map props;
    bool compact = true;
};

// An adjacency entry seen from the node that owns the list: neighbor is the target in an out list
// and the source in an in list. The defaulted equality lets compare() match whole vectors, order
// included.
struct ModelEntry {
    EdgeId edge;
    NodeId neighbor;
    std::string type;
    bool operator==(const ModelEntry&) const = default;
};

// (kind, id) of an expected event.
using EventKey = std::pair<ChangeEventKind, std::uint64_t>;

// The generic lambda is instantiated for each alternative of the variant, so a new event type
// needs an id member that converts to std::uint64_t, or this no longer compiles.
std::uint64_t event_id(const ChangeEvent& e) {
    return std::visit([](const auto& ev) -> std::uint64_t { return ev.id; }, e);
}

// Expected state of one Graph. The methods here cover creation and deletion, while run_sequence()
// edits the fields directly for labels, property changes and resets. Whichever way a step goes, it
// has to update the counters, change sets, memory and events along with the data, because
// compare() and the event check read them after the step.
class Model {
public:
    std::map<NodeId, ModelNode> nodes;
    std::map<EdgeId, ModelEdge> edges;
    // A node without edges may have an empty list or no entry at all, since delete_node() and
    // detach_delete() create empty lists by looking with []. compare() treats both cases alike.
    std::map<NodeId, std::vector<ModelEntry>> out, in;
    // Deleting an id takes it out of the dirty set, but creating it again does not take it out of
    // the deleted set. After node 4 is deleted and re-created, 4 is in both sets until they are
    // cleared.
    std::set<NodeId> dirty_nodes, deleted_nodes;
    std::set<EdgeId> dirty_edges, deleted_edges;
    // Property names only accumulate here: deleting an owner, removing a property or clearing the
    // change sets leaves them in place.
    std::set<std::string> keys;
    // One past the highest id used so far. Deletions do not lower it, so ids handed out by the
    // graph are not reused.
    std::uint64_t next_node = 0, next_edge = 0;
    bool schema_changed = false;
    std::vector<EventKey> events;
    // The estimate follows the Graph's own rules: in-place edits through mutable records do not move it.
    std::uint64_t memory = 0;
    const Graph* graph = nullptr;

    // Looks each key up in the graph's interner and dereferences the result unchecked, so graph
    // must be set and the keys already interned. That is why each step that brings in new keys
    // calls the graph before the model.
    std::uint64_t bytes(const PV::Map& props) const {
        std::uint64_t n = 0;
        for (const auto& [k, v] : props) n += CompactProps::entry_size(*graph->interner().lookup(k), v);
        return n;
    }
    // Stops at zero instead of wrapping. In-place edits add bytes that were never counted, so a
    // deletion may release more than was charged.
    void release(std::uint64_t n) { memory = memory > n ? memory - n : 0; }
    // With memory 30, old 25 and new 7 the result is 12. With memory 10 the subtraction would
    // wrap, so the result is just the new length, 7.
    void replace(std::uint64_t old_len, std::uint64_t new_len) {
        memory = memory < old_len ? new_len : memory - old_len + new_len;
    }

    // Returns false without touching any state when the id is out of range or in use. event is
    // false for explicit ids, which queue no event.
    bool create_node(NodeId id, const std::vector<std::string>& labels, const PV::Map& props, bool event) {
        if (id >= kMaxEntityIds || nodes.contains(id)) return false;
        ModelNode n;
        // Keeps the first occurrence of each label, so B, A, B becomes B, A. Memory is charged
        // below for the two that remain, not for the three passed in.
        for (const auto& l : labels) {
            if (std::find(n.labels.begin(), n.labels.end(), l) == n.labels.end()) n.labels.push_back(l);
        }
        n.props = props;
        note_props(props);
        if (!labels.empty()) schema_changed = true;
        memory += kNodeRecordCost + kLabelCost * n.labels.size() + bytes(props);
        nodes[id] = std::move(n);
        // An explicit id may jump ahead: with next_node 10, id 12 moves it to 13 and leaves 10 and
        // 11 free for later explicit creates.
        next_node = std::max(next_node, id + 1);
        dirty_nodes.insert(id);
        if (event) events.emplace_back(ChangeEventKind::NodeCreated, id);
        return true;
    }

    // The result is the expected error kind and has meaning only when ok is false; on success the
    // returned Io is a mere filler.
    CoreErrorKind create_edge(EdgeId id, NodeId s, NodeId t, const std::string& type, const PV::Map& props,
                              bool event, bool& ok) {
        ok = false;
        // The order of these checks decides which error is expected. If both ends are missing the
        // source is reported, and a bad id counts only once both ends exist.
        if (!nodes.contains(s)) return CoreErrorKind::SourceNodeNotFound;
        if (!nodes.contains(t)) return CoreErrorKind::TargetNodeNotFound;
        if (id >= kMaxEntityIds || edges.contains(id)) return CoreErrorKind::InvalidFormat;
        note_props(props);
        edges[id] = ModelEdge{s, t, type, props, props.empty()};
        memory += kEdgeRecordCost + bytes(props);
        // Appending keeps insertion order, which differs from id order once explicit ids fill
        // gaps. A self-loop gets one entry in each map.
        out[s].push_back({id, t, type});
        in[t].push_back({id, s, type});
        next_edge = std::max(next_edge, id + 1);
        dirty_edges.insert(id);
        schema_changed = true;
        if (event) events.emplace_back(ChangeEventKind::EdgeCreated, id);
        ok = true;
        return CoreErrorKind::Io;
    }

    bool delete_edge(EdgeId id) {
        auto it = edges.find(id);
        if (it == edges.end()) return false;
        events.emplace_back(ChangeEventKind::EdgeDeleted, id);
        release(kEdgeRecordCost + (it->second.compact ? 0 : bytes(it->second.props)));
        erase_entry(out[it->second.source], id);
        erase_entry(in[it->second.target], id);
        edges.erase(it);
        deleted_edges.insert(id);
        dirty_edges.erase(id);
        return true;
    }

    // Refuses a node that still has edges in either direction; detach_delete() clears them first.
    // ok and the filler Io work as in create_edge().
    CoreErrorKind delete_node(NodeId id, bool& ok) {
        ok = false;
        if (!nodes.contains(id)) return CoreErrorKind::NodeNotFound;
        if (!out[id].empty() || !in[id].empty()) return CoreErrorKind::NodeHasEdges;
        events.emplace_back(ChangeEventKind::NodeDeleted, id);
        const ModelNode& n = nodes.at(id);
        // The cost is computed from the node's current labels and properties, so this has to come
        // before the erase, which ends the life of n.
        release(kNodeRecordCost + kLabelCost * n.labels.size() + bytes(n.props));
        nodes.erase(id);
        deleted_nodes.insert(id);
        dirty_nodes.erase(id);
        ok = true;
        return CoreErrorKind::Io;
    }

    bool detach_delete(NodeId id) {
        if (!nodes.contains(id)) return false;
        // The ids are collected first because delete_edge() changes the lists being walked. The
        // set merges a self-loop's two entries and fixes the event order: out edges 7, 3 and in
        // edges 3, 5 give deletions 3, 5, 7, then the node.
        std::set<EdgeId> ids;
        for (const auto& e : out[id]) ids.insert(e.edge);
        for (const auto& e : in[id]) ids.insert(e.edge);
        for (EdgeId e : ids) delete_edge(e);
        bool ok = false;
        delete_node(id, ok);
        return ok;
    }

    // An empty map leaves schema_changed as it is.
    void note_props(const PV::Map& props) {
        for (const auto& [k, v] : props) keys.insert(k);
        if (!props.empty()) schema_changed = true;
    }

    static void erase_entry(std::vector<ModelEntry>& list, EdgeId id) {
        std::erase_if(list, [id](const ModelEntry& e) { return e.edge == id; });
    }
};

// Null is drawn like any other value and is expected to be stored under its key, not to remove it.
PV random_value(std::mt19937_64& rng) {
    switch (rng() % 7) {
        case 0: return PV();
        case 1: return PV(rng() % 2 == 0);
        case 2: return PV(static_cast<std::int64_t>(rng() % 200) - 100);
        case 3: return PV(static_cast<std::int64_t>(rng()));
        case 4: return PV(static_cast<double>(rng() % 1000) / 8.0);
        // Multiples of 1/8 from 0 to 124.875 are exact in binary and no NaN can arise, so values
        // can be compared with plain equality.
        case 5: return PV(std::string(rng() % 12, static_cast<char>('a' + rng() % 26)));
        default: return PV(PV::List{PV(static_cast<std::int64_t>(rng() % 5)), PV("x")});
    }
}

// Makes up to three draws from six keys. A repeated key overwrites the earlier value, so the map
// can end up smaller than n.
PV::Map random_props(std::mt19937_64& rng) {
    static const char* kKeys[] = {"a", "b", "c", "d", "e", "f"};
    PV::Map m;
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) m[kKeys[rng() % 6]] = random_value(rng);
    return m;
}

std::vector<std::string> random_labels(std::mt19937_64& rng) {
    static const char* kLabels[] = {"A", "B", "C", "D"};
    std::vector<std::string> out;
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) out.push_back(kLabels[rng() % 4]);  // repeats on purpose
    return out;
}

const char* random_type(std::mt19937_64& rng) {
    static const char* kTypes[] = {"R", "S", "T"};
    return kTypes[rng() % 3];
}

PV::Map as_map(const NamedProperties& named) {
    PV::Map m;
    for (const auto& [k, v] : named) m[k] = v;
    return m;
}

// The ASSERT macros return from this function only, so the caller has to test HasFatalFailure() to
// stop the run.
void compare(const Graph& g, const Model& m, std::uint64_t step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    ASSERT_EQ(g.node_count(), m.nodes.size());
    ASSERT_EQ(g.edge_count(), m.edges.size());
    EXPECT_EQ(g.next_node_id(), m.next_node);
    EXPECT_EQ(g.next_edge_id(), m.next_edge);
    EXPECT_EQ(g.schema_changed(), m.schema_changed);

    // Built from the model's live nodes, so a label whose last node is gone has no entry and must
    // be missing from g.labels() too.
    std::map<std::string, std::set<NodeId>> by_label;
    for (const auto& [id, mn] : m.nodes) {
        auto rec = g.node(id);
        ASSERT_TRUE(rec) << "node " << id;
        std::vector<std::string> labels;
        for (InternId l : (*rec)->labels) labels.push_back(g.interner().name(l));
        ASSERT_EQ(labels, mn.labels) << "node " << id;
        ASSERT_EQ(as_map(named_properties((*rec)->properties, g.interner())), mn.props) << "node " << id;
        for (const auto& l : mn.labels) by_label[l].insert(id);
        for (int dir = 0; dir < 2; ++dir) {
            const auto list = dir == 0 ? g.out_adjacency(id) : g.in_adjacency(id);
            const auto& expect_map = dir == 0 ? m.out : m.in;
            auto e = expect_map.find(id);
            std::vector<ModelEntry> actual;
            for (const AdjacencyEntry& a : list)
                actual.push_back({a.edge, a.neighbor, g.interner().name(a.edge_type)});
            ASSERT_EQ(actual, e == expect_map.end() ? std::vector<ModelEntry>{} : e->second)
                << "node " << id << (dir == 0 ? " outgoing" : " incoming");
        }
        // A self-loop counts twice under Direction::Both, once for each list it appears in.
        ASSERT_EQ(*g.degree(id, Direction::Both), (m.out.contains(id) ? m.out.at(id).size() : 0) +
                                                      (m.in.contains(id) ? m.in.at(id).size() : 0));
    }
    // A deleted id must leave no adjacency behind. Ids that were created again are skipped, as
    // they may have edges of their own.
    for (NodeId gone : m.deleted_nodes) {
        if (m.nodes.contains(gone)) continue;
        EXPECT_EQ(g.out_arrays().len(gone) + g.in_arrays().len(gone), 0u) << "deleted node " << gone;
    }

    std::map<std::string, std::set<EdgeId>> by_type;
    for (const auto& [id, me] : m.edges) {
        auto rec = g.edge(id);
        ASSERT_TRUE(rec) << "edge " << id;
        EXPECT_EQ((*rec)->source, me.source);
        EXPECT_EQ((*rec)->target, me.target);
        EXPECT_EQ(g.interner().name((*rec)->edge_type), me.type);
        // Together with the next check this demands that an edge sits in exactly one of the two
        // maps, the one its compact flag names.
        ASSERT_EQ(g.compact_edge_map().contains(id), me.compact) << "edge " << id;
        ASSERT_EQ(g.full_edge_map().contains(id), !me.compact) << "edge " << id;
        ASSERT_EQ(as_map(named_properties((*rec)->properties, g.interner())), me.props) << "edge " << id;
        by_type[me.type].insert(id);
    }
    EXPECT_EQ(g.estimated_memory(), m.memory);

    std::set<std::string> labels_in_use;
    for (const auto& l : g.labels()) labels_in_use.insert(l);
    std::set<std::string> expect_labels;
    for (const auto& [l, ids] : by_label) expect_labels.insert(l);
    EXPECT_EQ(labels_in_use, expect_labels);
    for (const auto& [l, ids] : by_label) {
        // Turned into a set because the order of the index's result is not part of the comparison.
        auto got = g.nodes_with_label(l);
        EXPECT_EQ(std::set<NodeId>(got.begin(), got.end()), ids) << "label " << l;
    }
    std::set<std::string> types_in_use;
    for (const auto& t : g.edge_types()) types_in_use.insert(t);
    std::set<std::string> expect_types;
    for (const auto& [t, ids] : by_type) expect_types.insert(t);
    EXPECT_EQ(types_in_use, expect_types);
    for (const auto& [t, ids] : by_type) {
        auto got = g.edges_with_type(t);
        EXPECT_EQ(std::set<EdgeId>(got.begin(), got.end()), ids) << "type " << t;
    }

    const auto as_set = [](const DenseIdSet& s) { return std::set<std::uint64_t>(s.begin(), s.end()); };
    EXPECT_EQ(as_set(g.dirty_nodes()), m.dirty_nodes);
    EXPECT_EQ(as_set(g.deleted_nodes()), m.deleted_nodes);
    EXPECT_EQ(as_set(g.dirty_edges()), m.dirty_edges);
    EXPECT_EQ(as_set(g.deleted_edges()), m.deleted_edges);
    // Compared as a vector, so the graph must return its keys sorted and without repeats, the way
    // std::set yields them.
    EXPECT_EQ(g.property_keys(), std::vector<std::string>(m.keys.begin(), m.keys.end()));
}

// Applies each random operation to the graph and the model, then checks the outcome, the events
// and the whole state. All choices come from one generator, so adding or moving a draw changes
// everything that follows for a seed.
void run_sequence(std::uint64_t seed, int steps) {
    std::mt19937_64 rng(seed);
    Graph g;
    Model m;
    m.graph = &g;
    // Drops events left in the buffer by earlier code, which would otherwise be counted against
    // the first step.
    take_change_events();
    set_change_capture(true);
    // Reaches slightly past the ids in use, so missing ones are tried as well: with next_node 5 it
    // yields 0 to 7. Deleted ids can come up too, and the +3 keeps the divisor above zero.
    const auto pick_node = [&] { return static_cast<NodeId>(rng() % (m.next_node + 3)); };
    const auto pick_edge = [&] { return static_cast<EdgeId>(rng() % (m.next_edge + 3)); };

    for (int step = 0; step < steps; ++step) {
        m.events.clear();
        // Capture goes off and on again now and then; while it is off no event may arrive.
        if (rng() % 50 == 0) set_change_capture(!change_capture_enabled());
        // The bounds below are cumulative percentages: op < 14 is a 14% share, op < 18 the next
        // 4%, and so on. Widening one band shrinks its neighbour.
        const unsigned op = rng() % 100;
        if (op < 14) {
            auto labels = random_labels(rng);
            auto props = random_props(rng);
            auto r = g.create_node(labels, props);
            ASSERT_TRUE(r);
            ASSERT_EQ(*r, m.next_node);
            m.create_node(*r, labels, props, true);
        } else if (op < 18) {
            const NodeId id = rng() % 10 == 0 ? kMaxEntityIds + rng() % 3 : pick_node();
            auto labels = random_labels(rng);
            auto props = random_props(rng);
            // Done in a statement of its own so that the graph has interned the keys before the
            // model needs them. As two arguments of ASSERT_EQ the calls could run in either order.
            const bool ok = g.create_node_with_id(id, labels, props).has_value();
            ASSERT_EQ(ok, m.create_node(id, labels, props, false)) << "create_node_with_id " << id;
        } else if (op < 40) {
            // One edge in five is made a self-loop on purpose, since independent picks would
            // rarely give one as the ids grow.
            const NodeId s = pick_node(), t = rng() % 5 == 0 ? s : pick_node();
            auto props = rng() % 2 ? PV::Map{} : random_props(rng);
            const char* type = random_type(rng);
            auto r = g.create_edge(s, t, type, props);
            bool ok = false;
            // The model is given the id it expects the graph to choose. A failed create leaves
            // next_edge alone, so it must not use up an id in the graph either.
            const CoreErrorKind kind = m.create_edge(m.next_edge, s, t, type, props, true, ok);
            ASSERT_EQ(r.has_value(), ok);
            if (!ok) {
                ASSERT_EQ(r.error().kind, kind);
            }
        } else if (op < 44) {
            const EdgeId id = rng() % 10 == 0 ? kMaxEntityIds : pick_edge();
            const NodeId s = pick_node(), t = pick_node();
            auto props = random_props(rng);
            auto r = g.create_edge_with_id(id, s, t, "R", props);
            bool ok = false;
            const CoreErrorKind kind = m.create_edge(id, s, t, "R", props, false, ok);
            ASSERT_EQ(r.has_value(), ok);
            if (!ok) {
                ASSERT_EQ(r.error().kind, kind);
            }
        } else if (op < 52) {
            const NodeId id = pick_node();
            auto r = g.delete_node(id);
            bool ok = false;
            const CoreErrorKind kind = m.delete_node(id, ok);
            ASSERT_EQ(r.has_value(), ok);
            if (!ok) {
                ASSERT_EQ(r.error().kind, kind);
            }
        } else if (op < 58) {
            const NodeId id = pick_node();
            ASSERT_EQ(g.detach_delete_node(id).has_value(), m.detach_delete(id));
        } else if (op < 66) {
            const EdgeId id = pick_edge();
            ASSERT_EQ(g.delete_edge(id).has_value(), m.delete_edge(id));
        } else if (op < 72) {
            const NodeId id = pick_node();
            // Gives A when no labels were drawn, one time in four, and C otherwise.
            const std::string label = random_labels(rng).empty() ? "A" : "C";
            auto r = g.add_label(id, label);
            auto it = m.nodes.find(id);
            const bool ok =
                it != m.nodes.end() && std::find(it->second.labels.begin(), it->second.labels.end(), label) ==
                                           it->second.labels.end();
            ASSERT_EQ(r.has_value(), ok);
            if (ok) {
                it->second.labels.push_back(label);
                m.memory += kLabelCost;
                m.dirty_nodes.insert(id);
                m.schema_changed = true;
                m.events.emplace_back(ChangeEventKind::LabelAdded, id);
            }
        } else if (op < 78) {
            const NodeId id = pick_node();
            const std::string label = rng() % 2 ? "A" : "B";
            auto r = g.remove_label(id, label);
            auto it = m.nodes.find(id);
            bool ok = false;
            if (it != m.nodes.end()) {
                auto pos = std::find(it->second.labels.begin(), it->second.labels.end(), label);
                if (pos != it->second.labels.end()) {
                    // Erasing by position keeps the order of the other labels. Unlike adding,
                    // removing a label is not expected to set schema_changed.
                    it->second.labels.erase(pos);
                    m.release(kLabelCost);
                    m.dirty_nodes.insert(id);
                    m.events.emplace_back(ChangeEventKind::LabelRemoved, id);
                    ok = true;
                }
            }
            ASSERT_EQ(r.has_value(), ok);
        } else if (op < 84) {
            const NodeId id = pick_node();
            auto props = random_props(rng);
            auto it = m.nodes.find(id);
            ASSERT_EQ(g.set_node_properties(id, props).has_value(), it != m.nodes.end());
            if (it != m.nodes.end()) {
                // Has to read the old properties before the next line overwrites them. Replacing
                // the whole map is expected to queue no event.
                m.replace(m.bytes(it->second.props), m.bytes(props));
                it->second.props = props;
                m.note_props(props);
                m.dirty_nodes.insert(id);
            }
        } else if (op < 90) {
            const EdgeId id = pick_edge();
            auto props = rng() % 3 == 0 ? PV::Map{} : random_props(rng);
            auto it = m.edges.find(id);
            ASSERT_EQ(g.set_edge_properties(id, props).has_value(), it != m.edges.end());
            if (it != m.edges.end()) {
                m.note_props(props);
                // Emptying a compact edge changes nothing and does not mark it dirty. Any other
                // case makes the edge full, even with an empty map, and charges the new bytes.
                if (!(props.empty() && it->second.compact)) {
                    m.replace(it->second.compact ? 0 : m.bytes(it->second.props), m.bytes(props));
                    it->second.compact = false;
                    m.dirty_edges.insert(id);
                }
                it->second.props = props;
            }
        } else if (op < 94) {
            // In-place edit of one property between the hooks, as the query engine does.
            const NodeId id = pick_node();
            // The key g is not among those of random_props(), so it enters the graph through this
            // branch alone.
            const char* key = rng() % 2 ? "a" : "g";
            const PV value = random_value(rng);
            // The hooks are also called for ids that do not exist. Capture is switched at the
            // start of a step, so both hooks of a pair see the same setting.
            g.before_node_property_change(id, key);
            auto rec = g.node_mut(id);
            ASSERT_EQ(rec.has_value(), m.nodes.contains(id));
            if (rec) {
                (*rec)->properties.insert(g.register_property_key(key), value);
                m.keys.insert(key);
                m.schema_changed = true;
                auto& props = m.nodes[id].props;
                // Compared before the assignment below. An equal value gives no event, yet the
                // node still counts as dirty because it was opened for writing.
                const auto old = props.find(key);
                const bool same = old != props.end() && old->second == value;
                if (!same) m.events.emplace_back(ChangeEventKind::NodePropertyChanged, id);
                props[key] = value;
                m.dirty_nodes.insert(id);
            }
            g.after_node_property_change(id, key);
        } else if (op < 96) {
            const EdgeId id = pick_edge();
            g.before_edge_change(id);
            auto rec = g.edge_mut(id);
            ASSERT_EQ(rec.has_value(), m.edges.contains(id));
            if (rec) {
                (*rec)->properties.remove(g.register_property_key("a"));
                m.keys.insert("a");
                m.schema_changed = true;
                auto& e = m.edges[id];
                // An event is due only if the property was there. The edge becomes full and dirty
                // in either case, because asking for a mutable record is enough.
                if (e.props.erase("a") != 0) m.events.emplace_back(ChangeEventKind::EdgePropertyChanged, id);
                e.compact = false;
                m.dirty_edges.insert(id);
            }
            g.after_edge_change(id);
        } else if (op < 98) {
            // What the loader does: rebuild the dense adjacency from the edges in id order.
            std::vector<AdjacencyEdge> list;
            // The map iterates in ascending id, which gives the rebuild its order. The type lookup
            // is dereferenced because creating the edge interned the name.
            for (const auto& [id, e] : m.edges) {
                list.push_back({id, e.source, e.target, *g.interner().lookup(e.type)});
            }
            auto [out, in] = AdjacencyArrays::rebuild_parallel(list, g.next_node_id());
            g.set_adjacency(std::move(out), std::move(in));
            // The model's lists are brought into the same id order: entries added as 9, 4, 7
            // become 4, 7, 9. Without this the next comparison would fail on order alone.
            for (auto* side : {&m.out, &m.in}) {
                for (auto& [n, entries] : *side) {
                    std::sort(entries.begin(), entries.end(),
                              [](const ModelEntry& a, const ModelEntry& b) { return a.edge < b.edge; });
                }
            }
        } else {
            g.clear_dirty_sets();
            m.dirty_nodes.clear();
            m.dirty_edges.clear();
            m.deleted_nodes.clear();
            m.deleted_edges.clear();
            m.schema_changed = false;
        }

        // The branches above record events without looking at the flag, so they are dropped here
        // when capture is off.
        if (!change_capture_enabled()) m.events.clear();
        std::vector<EventKey> got;
        for (const ChangeEvent& e : take_change_events()) got.emplace_back(change_event_kind(e), event_id(e));
        ASSERT_EQ(got, m.events) << "events of step " << step << " (op " << op << ")";
        compare(g, m, static_cast<std::uint64_t>(step));
        // Leaves the loop rather than the function, so that the cleanup below still runs.
        if (testing::Test::HasFatalFailure()) break;
    }
    set_change_capture(false);
    clear_change_before_lists();
    take_change_events();
}

// Four fixed seeds make a failure repeatable; the trace names the seed and compare() adds the
// step. The first seed to fail ends the test.
TEST(GraphDifferential, RandomMutationSequencesMatchTheModel) {
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        run_sequence(seed, 2500);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace pelmanor
