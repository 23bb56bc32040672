// The projection of the live graph that algorithms read: masks of labels and of existing nodes, type
// filters, the three orientations (self-loops and parallel relationships), weights, raw spans, the
// relationship count and the build's failures.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "algorithms/runtime/projected_graph.h"
#include "core/graph/graph.h"

namespace pelmanor {
namespace {

// GoogleTest constructs a new fixture for each TEST_F, so a test starts with an empty graph and
// can rely on exact counts and id bounds. The helpers return values, where the ASSERT macros
// cannot be used because they need a void function, so they record failures with EXPECT instead.
struct ProjectionFixture : ::testing::Test {
    Graph g;

    NodeId node(std::vector<std::string> labels = {}) {
        auto id = g.create_node(labels, {});
        EXPECT_TRUE(id);
        return *id;
    }
    EdgeId edge(NodeId a, NodeId b, const char* type = "R", PropertyValue::Map props = {}) {
        auto id = g.create_edge(a, b, type, props);
        EXPECT_TRUE(id);
        return *id;
    }
    std::unique_ptr<ProjectedGraph> project(CommonAlgoConfig config = {}) {
        auto p = build_projected_graph(g, config);
        EXPECT_TRUE(p) << (p ? "" : p.error().to_string());
        return p ? std::move(*p) : nullptr;
    }
    // Returns the error text of a failed build, or the word "built" when it succeeds, so one
    // string comparison covers both outcomes.
    std::string build_error(CommonAlgoConfig config) {
        auto p = build_projected_graph(g, config);
        return p ? "built" : p.error().to_string();
    }
};

using Visits = std::vector<std::tuple<NodeId, EdgeId, double>>;

// Keeps the visits in callback order, so comparing the result also checks the order of the
// neighbours. Two parallel relationships stay two entries, told apart by their edge ids.
Visits out_visits(const AlgorithmGraph& p, NodeId v) {
    Visits out;
    p.for_each_out_neighbor(v, [&](NodeId n, EdgeId e, double w) { out.emplace_back(n, e, w); });
    return out;
}

Visits in_visits(const AlgorithmGraph& p, NodeId v) {
    Visits out;
    p.for_each_in_neighbor(v, [&](NodeId n, EdgeId e, double w) { out.emplace_back(n, e, w); });
    return out;
}

TEST_F(ProjectionFixture, OrientationsSelfLoopsAndParallelRelationships) {
    const NodeId a = node(), b = node();
    const EdgeId ab1 = edge(a, b), ab2 = edge(a, b), aa = edge(a, a), ba = edge(b, a);
    CommonAlgoConfig config;
    auto natural = project(config);
    EXPECT_EQ(natural->out_degree(a), 3u);  // two parallel, one self-loop
    EXPECT_EQ(natural->in_degree(a), 2u);   // the self-loop and b->a
    EXPECT_EQ(out_visits(*natural, a), (Visits{{b, ab1, 1.0}, {b, ab2, 1.0}, {a, aa, 1.0}}));
    EXPECT_EQ(natural->relationship_count(), 4u);
    EXPECT_TRUE(natural->raw_out_edges(a));

    // Reversal swaps the two sides: a now has the self-loop and b->a as outgoing, which was its
    // incoming degree of 2 above. The relationship count stays 4, because turning a relationship
    // round neither adds nor drops one.
    config.orientation = Orientation::Reverse;
    auto reverse = project(config);
    EXPECT_EQ(reverse->out_degree(a), 2u);
    EXPECT_EQ(reverse->in_degree(b), 1u);
    EXPECT_EQ(out_visits(*reverse, b), (Visits{{a, ab1, 1.0}, {a, ab2, 1.0}}));
    // Asking for the raw outgoing edges of a reversed projection yields nothing, so a caller has
    // to be ready to fall back on the neighbour callbacks.
    EXPECT_FALSE(reverse->raw_out_edges(a));
    EXPECT_EQ(reverse->relationship_count(), 4u);

    config.orientation = Orientation::Undirected;
    auto undirected = project(config);
    // Outgoing a->b, a->b, a->a, then incoming b->a; the self-loop's incoming entry is skipped.
    EXPECT_EQ(undirected->out_degree(a), 4u);
    EXPECT_EQ(undirected->in_degree(a), 4u);
    EXPECT_EQ(out_visits(*undirected, a), (Visits{{b, ab1, 1.0}, {b, ab2, 1.0}, {a, aa, 1.0}, {b, ba, 1.0}}));
    // Without a direction both callbacks must report the same visits in the same order, including
    // the self-loop, which appears once on either side.
    EXPECT_EQ(in_visits(*undirected, a), out_visits(*undirected, a));
    EXPECT_TRUE(undirected->is_undirected());
    EXPECT_FALSE(undirected->raw_in_edges(a));
    // Every relationship counted once, not halved.
    EXPECT_EQ(undirected->relationship_count(), 4u);
}

// The label A selects a and c, since one matching label is enough for c. Of the three
// relationships a->b is dropped because b is outside, which leaves an out-degree of 1 for a and a
// count of 2. The raw span is withheld as it would still show the edge to b.
TEST_F(ProjectionFixture, LabelMaskFiltersNeighboursAndListsIds) {
    const NodeId a = node({"A"}), b = node({"B"}), c = node({"A", "B"});
    edge(a, b);
    edge(a, c);
    edge(c, a);
    CommonAlgoConfig config;
    config.node_labels = std::vector<std::string>{"A"};
    auto p = project(config);
    EXPECT_EQ(p->node_count(), 2u);
    EXPECT_EQ(p->node_ids(), (std::vector<NodeId>{a, c}));
    EXPECT_FALSE(p->contains_node(b));
    EXPECT_FALSE(p->contains_node(1000));
    EXPECT_EQ(p->out_degree(a), 1u);
    EXPECT_EQ(p->relationship_count(), 2u);
    EXPECT_FALSE(p->raw_out_edges(a));
    // A node created after the build is outside the mask and filtered as a neighbour.
    const NodeId late = node({"A"});
    edge(a, late);
    EXPECT_EQ(p->out_degree(a), 1u);
    // The id bound is fixed at build time. Ids 0 to 2 existed then, so the bound is 3, which is
    // exactly the id that the later node receives.
    EXPECT_EQ(p->node_id_bound(), late);

    // An empty list is not the same as an unset one: it selects no node at all, while the default
    // configuration takes the whole graph.
    config.node_labels = std::vector<std::string>{};
    auto empty = project(config);
    EXPECT_EQ(empty->node_count(), 0u);
    EXPECT_TRUE(empty->node_ids().empty());
    EXPECT_EQ(empty->out_degree(a), 0u);
}

// Deleting the middle node leaves a hole in the ids: two nodes remain, yet the bound stays 3.
// Arrays indexed by node id must therefore be sized by the bound and not by the node count.
TEST_F(ProjectionFixture, DeletedNodesAreNotPartOfTheProjection) {
    const NodeId a = node(), gone = node(), c = node();
    edge(a, c);
    ASSERT_TRUE(g.delete_node(gone));
    auto p = project();
    EXPECT_EQ(p->node_count(), 2u);
    EXPECT_EQ(p->node_id_bound(), 3u);
    EXPECT_EQ(p->node_ids(), (std::vector<NodeId>{a, c}));
    EXPECT_FALSE(p->contains_node(gone));
    // Every relationship joins existing nodes, so the spans are still handed out unfiltered.
    EXPECT_TRUE(p->raw_out_edges(a));
    EXPECT_EQ(p->relationship_count(), 1u);
}

TEST_F(ProjectionFixture, TypeFilter) {
    const NodeId a = node({"L"}), b = node();
    edge(a, b, "R");
    edge(a, b, "S");
    CommonAlgoConfig config;
    config.relationship_types = std::vector<std::string>{"S"};
    auto p = project(config);
    EXPECT_EQ(p->out_degree(a), 1u);
    EXPECT_EQ(p->relationship_count(), 1u);
    EXPECT_FALSE(p->raw_out_edges(a));
    // As with labels, an empty type list matches no relationship, whereas an unset one matches
    // them all.
    config.relationship_types = std::vector<std::string>{};
    EXPECT_EQ(project(config)->out_degree(a), 0u);
    EXPECT_EQ(project(config)->relationship_count(), 0u);
    // A name interned only as a label passes the build and matches nothing.
    config.relationship_types = std::vector<std::string>{"L"};
    EXPECT_EQ(project(config)->out_degree(a), 0u);
}

TEST_F(ProjectionFixture, Weights) {
    const NodeId a = node(), b = node();
    PropertyValue::Map three{{"w", PropertyValue(std::int64_t{3})}};
    PropertyValue::Map half{{"w", PropertyValue(0.5)}};
    PropertyValue::Map text{{"w", PropertyValue("heavy")}};
    // The four relationships cover an integer weight, a fractional one, a text and a missing
    // property, in that order. All are parallel, so the visits below differ in edge id and weight
    // alone.
    const EdgeId e1 = edge(a, b, "R", three), e2 = edge(a, b, "R", half), e3 = edge(a, b, "R", text),
                 e4 = edge(a, b, "R");
    auto unit = project();
    EXPECT_TRUE(unit->is_unweighted());
    EXPECT_EQ(out_visits(*unit, a), (Visits{{b, e1, 1.0}, {b, e2, 1.0}, {b, e3, 1.0}, {b, e4, 1.0}}));
    CommonAlgoConfig config;
    config.relationship_weight_property = "w";
    auto weighted = project(config);
    EXPECT_FALSE(weighted->is_unweighted());
    // Missing and non-numeric weights weigh 1.0.
    EXPECT_EQ(out_visits(*weighted, a), (Visits{{b, e1, 3.0}, {b, e2, 0.5}, {b, e3, 1.0}, {b, e4, 1.0}}));
    // Reading weights removes no relationship, so the raw span remains available, unlike under a
    // type or label filter.
    EXPECT_TRUE(weighted->raw_out_edges(a));
}

TEST_F(ProjectionFixture, BuildFailures) {
    const NodeId a = node({"L"});
    // Creating this self-loop makes the name T known to the graph as a relationship type, which
    // the second label case below depends on.
    g.create_edge(a, a, "T", {});
    CommonAlgoConfig labels;
    // One unknown name fails the whole build even though the other label, L, exists.
    labels.node_labels = std::vector<std::string>{"L", "Nope"};
    EXPECT_EQ(build_error(labels), "unknown label `Nope`");
    labels.node_labels = std::vector<std::string>{"T"};  // interned as a type: passes, adds nothing
    EXPECT_EQ(build_error(labels), "built");
    CommonAlgoConfig types;
    types.relationship_types = std::vector<std::string>{"Nope"};
    EXPECT_EQ(build_error(types), "unknown edge type `Nope`");
    CommonAlgoConfig weight;
    weight.relationship_weight_property = "nope";
    EXPECT_EQ(build_error(weight), "unknown property `nope`");
}

TEST_F(ProjectionFixture, NodeProperties) {
    auto id = g.create_node({}, PropertyValue::Map{{"k", PropertyValue(std::int64_t{7})}});
    ASSERT_TRUE(id);
    auto p = project();
    EXPECT_EQ(p->node_property(*id, "k"), PropertyValue(std::int64_t{7}));
    EXPECT_FALSE(p->node_property(*id, "missing"));
    // An id without a node gives an empty property and no failure, although contains_node accepts
    // that same id when there is no mask.
    EXPECT_FALSE(p->node_property(99, "k"));
    EXPECT_TRUE(p->contains_node(99));  // no mask: every id is taken to belong
    // Comparing addresses shows that the projection refers to the live graph itself and holds no
    // copy of it.
    EXPECT_EQ(&p->store(), &static_cast<const GraphView&>(g));
}

}  // namespace
}  // namespace pelmanor
