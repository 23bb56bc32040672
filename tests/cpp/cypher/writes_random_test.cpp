// Random CREATE, SET, REMOVE and DELETE statements applied through Cypher in committed write transactions
// and to a plain model of the graph; the two must agree after every statement, and again after the graph
// is rebuilt from the logical log alone.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>

#include "core/tx/recover.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/session/session.h"
#include "rlog_test_util.h"

namespace pelmanor {
namespace {

// Generates random write statements from a seed, predicts the effect of each on an in-memory
// model, and compares model and graph as sorted lines of text. The generator updates the model as
// it builds a statement, so the model is already one step ahead when the Cypher text runs. Both
// dumps must keep the same line format, because equality of the strings is the whole check. Ids
// are part of those lines, so the model's counters have to hand out ids exactly as the graph does,
// and replay has to restore the same ones.
struct ModelNode {
    std::set<std::string> labels;
    std::map<std::string, std::int64_t> props;
};
struct ModelEdge {
    NodeId source = 0;
    NodeId target = 0;
    std::string type;
    std::map<std::string, std::int64_t> props;
};

// Deleting an entity leaves both counters alone, so an id is not handed out twice: after nodes 0
// and 1 are created and 1 is deleted, the next node is 2. Edges refer to nodes by id, and every
// edge's two ends must be present in `nodes`.
struct Model {
    std::map<NodeId, ModelNode> nodes;
    std::map<EdgeId, ModelEdge> edges;
    NodeId next_node = 0;
    EdgeId next_edge = 0;

    // Counts incoming and outgoing relationships alike, self-loops included; this decides whether
    // a plain DELETE is expected to fail.
    bool has_edges(NodeId n) const {
        for (const auto& [id, e] : edges) {
            if (e.source == n || e.target == n) return true;
        }
        return false;
    }
    void detach(NodeId n) {
        // Matching either end takes a self-loop out once, and leaves no edge pointing at the node
        // erased next.
        std::erase_if(edges, [&](const auto& e) { return e.second.source == n || e.second.target == n; });
        nodes.erase(n);
    }
};

// Each property brings its own leading space, so {p: 1, r: 4} becomes " p=1 r=4" and an empty map
// adds nothing. The map's key order fixes the order of the text.
std::string props_text(const std::map<std::string, std::int64_t>& props) {
    std::string out;
    for (const auto& [k, v] : props) out += fmt::format(" {}={}", k, v);
    return out;
}

// Nodes come first, then relationships, each in id order because the maps are keyed by id. Typical
// lines are "(3:A:B p=1)" and "[0 3-T->1 q=2]".
std::vector<std::string> model_dump(const Model& m) {
    std::vector<std::string> out;
    for (const auto& [id, n] : m.nodes) {
        std::string line = fmt::format("({}", id);
        for (const auto& l : n.labels) line += ":" + l;
        out.push_back(line + props_text(n.props) + ")");
    }
    for (const auto& [id, e] : m.edges) {
        out.push_back(fmt::format("[{} {}-{}->{}{}]", id, e.source, e.type, e.target, props_text(e.props)));
    }
    return out;
}

// Takes a view, so it can read an open transaction and see writes not yet committed. Ids, label
// names and property names are all sorted here, which keeps the graph's own ordering from
// affecting the comparison.
std::vector<std::string> graph_dump(const GraphView& g) {
    std::vector<std::string> out;
    std::vector<NodeId> nodes = g.node_ids();
    std::sort(nodes.begin(), nodes.end());
    for (NodeId id : nodes) {
        const NodeRecord* n = *g.node(id);
        std::set<std::string> labels;
        for (InternId l : n->labels) labels.insert(g.interner().name(l));
        std::string line = fmt::format("({}", id);
        for (const auto& l : labels) line += ":" + l;
        std::map<std::string, std::int64_t> props;
        // Reading each value as an integer is enough because the generator writes no other
        // property type.
        for (const auto& [k, v] : named_properties(n->properties, g.interner())) props[k] = v.as_int();
        out.push_back(line + props_text(props) + ")");
    }
    std::vector<EdgeId> edges = g.edge_ids();
    std::sort(edges.begin(), edges.end());
    for (EdgeId id : edges) {
        auto e = *g.edge(id);
        std::map<std::string, std::int64_t> props;
        for (const auto& [k, v] : named_properties(e->properties, g.interner())) props[k] = v.as_int();
        out.push_back(fmt::format("[{} {}-{}->{}{}]", id, e->source, g.interner().name(e->edge_type), e->target,
                                  props_text(props)));
    }
    return out;
}

// One random statement: its text, and its effect on the model when the statement succeeds. Statements
// that the model says must fail (a node with relationships under plain DELETE) leave the model as it was.
struct RandomStep {
    std::string text;
    bool must_fail = false;
};

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Label, key, value and the two picks are drawn before the switch, whether or not the chosen
    // case uses them. A case that lacks the node or edge it needs breaks out to the plain CREATE
    // at the end, so every call yields a runnable statement.
    RandomStep next(Model& m) {
        const std::string label = pick({"A", "B", "C"});
        const std::string key = pick({"p", "q", "r"});
        const std::int64_t value = static_cast<std::int64_t>(rng_() % 5);
        const auto node = pick_node(m);
        const auto edge = pick_edge(m);
        switch (rng_() % 12) {
            case 0: {
                const NodeId id = m.next_node++;
                m.nodes[id] = ModelNode{{label}, {{key, value}}};
                return {fmt::format("CREATE (:{} {{{}: {}}})", label, key, value)};
            }
            case 1: {
                if (!node) break;
                const NodeId id = m.next_node++;
                const EdgeId e = m.next_edge++;
                m.nodes[id] = ModelNode{{label}, {}};
                // Written right to left: the new node is the source.
                m.edges[e] = ModelEdge{id, *node, "T", {{key, value}}};
                return {fmt::format("MATCH (n) WHERE id(n) = {} CREATE (n)<-[:T {{{}: {}}}]-(:{})", *node, key,
                                    value, label)};
            }
            case 2: {
                if (!node) break;
                // The second pick cannot be empty once the first succeeded. It may return the same
                // node, which makes a self-loop.
                const auto other = pick_node(m);
                const EdgeId e = m.next_edge++;
                m.edges[e] = ModelEdge{*node, *other, "U", {}};
                return {fmt::format("MATCH (a), (b) WHERE id(a) = {} AND id(b) = {} CREATE (a)-[:U]->(b)", *node,
                                    *other)};
            }
            case 3:
                if (!node) break;
                m.nodes[*node].props[key] = value;
                return {fmt::format("MATCH (n) WHERE id(n) = {} SET n.{} = {}", *node, key, value)};
            case 4:
                if (!node) break;
                m.nodes[*node].props.erase(key);
                return {fmt::format("MATCH (n) WHERE id(n) = {} REMOVE n.{}", *node, key)};
            case 5:
                if (!node) break;
                m.nodes[*node].labels.insert(label);
                return {fmt::format("MATCH (n) WHERE id(n) = {} SET n:{}", *node, label)};
            case 6:
                if (!node) break;
                m.nodes[*node].labels.erase(label);
                return {fmt::format("MATCH (n) WHERE id(n) = {} REMOVE n:{}", *node, label)};
            case 7:
                if (!node) break;
                m.nodes[*node].props[key] = value;
                // Mirrors the map {r: null, key: value}. With key "p" the node gains p and loses
                // r. With key "r" and value 3 the text is {r: null, r: 3}, where the later entry
                // wins, so the next line puts r back as 3.
                m.nodes[*node].props.erase("r");
                if (key == "r") m.nodes[*node].props["r"] = value;
                return {fmt::format("MATCH (n) WHERE id(n) = {} SET n += {{r: null, {}: {}}}", *node, key, value)};
            case 8:
                if (!node) break;
                // Assigning the whole map drops every earlier property, unlike the += case above;
                // labels stay.
                m.nodes[*node].props = {{key, value}};
                return {fmt::format("MATCH (n) WHERE id(n) = {} SET n = {{{}: {}}}", *node, key, value)};
            case 9:
                if (!node) break;
                // Returns before touching the model, since the statement is expected to be refused
                // while relationships remain.
                if (m.has_edges(*node)) return {fmt::format("MATCH (n) WHERE id(n) = {} DELETE n", *node), true};
                m.nodes.erase(*node);
                return {fmt::format("MATCH (n) WHERE id(n) = {} DELETE n", *node)};
            case 10:
                if (!node) break;
                m.detach(*node);
                return {fmt::format("MATCH (n) WHERE id(n) = {} DETACH DELETE n", *node)};
            case 11:
                if (!edge) break;
                // An extra draw made in this case alone: even sets a property, odd deletes the
                // relationship.
                if (rng_() % 2 == 0) {
                    m.edges[*edge].props[key] = value;
                    return {fmt::format("MATCH ()-[r]->() WHERE id(r) = {} SET r.{} = {}", *edge, key, value)};
                }
                m.edges.erase(*edge);
                return {fmt::format("MATCH ()-[r]->() WHERE id(r) = {} DELETE r", *edge)};
        }
        // Reached only through a break, when the graph has no node or no edge to work on. A seed's
        // first statement gets here unless it draws case 0.
        const NodeId id = m.next_node++;
        m.nodes[id] = ModelNode{};
        return {"CREATE ()"};
    }

  private:
    std::string pick(std::initializer_list<const char*> options) {
        return *(options.begin() + rng_() % options.size());
    }
    // Walks the ordered map to a random position, so the same seed and model give the same choice.
    // An empty map returns before a number is drawn, which also avoids a modulo by zero.
    std::optional<NodeId> pick_node(const Model& m) {
        if (m.nodes.empty()) return std::nullopt;
        auto it = m.nodes.begin();
        std::advance(it, rng_() % m.nodes.size());
        return it->first;
    }
    std::optional<EdgeId> pick_edge(const Model& m) {
        if (m.edges.empty()) return std::nullopt;
        auto it = m.edges.begin();
        std::advance(it, rng_() % m.edges.size());
        return it->first;
    }

    std::mt19937 rng_;
};

// Each seed runs 6 transactions of 25 statements, 150 in all, against a single model that carries
// over from one transaction to the next.
TEST(WritesRandom, CypherWritesAgreeWithAModelAndReplayFromTheLog) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        rlog_test::ScratchDir dir;
        const std::string path = dir / "g.pmdb";
        Model model;
        Generator gen(seed);
        {
            // The inner block limits the lifetime of this state, so it is destroyed before the
            // same path is recovered again below.
            auto state = recover(path, Graph(), 0);
            ASSERT_TRUE(state) << state.error().message();
            for (int batch = 0; batch < 6; ++batch) {
                auto tx = WriteTransaction::begin(**state);
                for (int i = 0; i < 25; ++i) {
                    const Model before = model;
                    const RandomStep step = gen.next(model);
                    auto rs = run_query(*tx, step.text);
                    if (step.must_fail) {
                        // An expected failure must not end the transaction: the following
                        // statements run in it and its commit must still succeed.
                        ASSERT_FALSE(rs) << step.text;
                        model = before;
                    } else {
                        ASSERT_TRUE(rs) << "seed " << seed << ": " << step.text << ": " << rs.error().to_string();
                    }
                    // Checking after each statement, inside the transaction, pins a mismatch to
                    // the statement that caused it. The ASSERT leaves the test there, before later
                    // steps build on a model that no longer matches.
                    ASSERT_EQ(graph_dump(*tx), model_dump(model)) << "seed " << seed << ": " << step.text;
                }
                ASSERT_TRUE(tx->commit());
            }
        }
        // Starts from an empty graph again, so whatever the dump below shows was read back from
        // the path.
        auto replayed = recover(path, Graph(), 0);
        ASSERT_TRUE(replayed) << replayed.error().message();
        auto tx = WriteTransaction::begin(**replayed);
        EXPECT_EQ(graph_dump(*tx), model_dump(model)) << "seed " << seed;
        // This transaction was opened only to read the replayed graph, so there is nothing to
        // commit.
        tx->abort();
    }
}

}  // namespace
}  // namespace pelmanor
