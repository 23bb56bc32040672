// A compiled expression that reads a node's or a relationship's property often reads it from the
// property's column: the same values as the tree walk over integers, floats, booleans, text, absent values,
// relationships stored without properties and deleted entities, and a change of the graph is seen at the
// next read.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/property_column.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

std::string outcome(const CypherResult<Value>& r) {
    return r ? display_value(*r) + " :: " + std::string(value_type_name(*r)) : "error: " + r.error().to_string();
}

// `count` nodes without labels or properties.
std::vector<NodeId> add_nodes(Graph& g, int count) {
    std::vector<NodeId> nodes;
    for (int i = 0; i < count; ++i) {
        auto id = g.create_node(std::vector<std::string>{}, {});
        EXPECT_TRUE(id);
        if (id) nodes.push_back(*id);
    }
    return nodes;
}

// Enough relationships for a column, relationship i joining ends(i) (a pair of nodes), of type A or B, with
// `w` a text, a float, a boolean, an integer, absent beside another key, or absent with no property at all.
template <typename Ends>
std::vector<EdgeId> add_mixed_relationships(Graph& g, Ends&& ends) {
    const int n = static_cast<int>(kColumnMinIds) + 4000;
    std::vector<EdgeId> edges;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (i % 1000 == 0) {
            props.emplace("w", PropertyValue(std::string("text")));
        } else if (i % 5 == 1) {
            props.emplace("w", PropertyValue(i / 4.0));
        } else if (i % 11 == 2) {
            props.emplace("w", PropertyValue(i % 2 == 0));
        } else if (i % 13 == 3) {
            props.emplace("other", PropertyValue(std::int64_t{1}));
        } else if (i % 17 != 4) {
            props.emplace("w", PropertyValue(static_cast<std::int64_t>(i % 7)));
        }
        const auto [from, to] = ends(i);
        auto id = g.create_edge(from, to, i % 3 == 0 ? "A" : "B", props);
        EXPECT_TRUE(id);
        if (id) edges.push_back(*id);
    }
    return edges;
}

TEST(PropertyColumn, CompiledReadsAgreeWithTheTreeWalkAndFollowChanges) {
    Graph g;
    const int n = static_cast<int>(kColumnMinIds) + 4000;
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (i % 1000 == 0) {
            props.emplace("v", PropertyValue(std::string("text")));
        } else if (i % 5 == 1) {
            props.emplace("v", PropertyValue(i / 4.0));
        } else if (i % 11 == 2) {
            props.emplace("v", PropertyValue(i % 2 == 0));
        } else if (i % 13 != 3) {
            props.emplace("v", PropertyValue(static_cast<std::int64_t>(i % 7)));
        }
        auto id = g.create_node(std::vector<std::string>{}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    ASSERT_TRUE(g.delete_node(ids[17]));
    auto expr = parse_expression("CASE WHEN n.v > 3 THEN n.v ELSE coalesce(n.v, 'none') END");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    CompiledPredicate compiled(*expr, true);
    const InternId key = *g.interner().lookup("v");
    auto compare_all = [&] {
        for (NodeId id : ids) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(id);
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << id;
        }
    };
    EXPECT_EQ(PropertyColumn::kept_for_nodes(g, key, false), nullptr);
    compare_all();
    ASSERT_TRUE(compiled.compiled());
    // Read often enough: the column is laid out and kept, and the second pass reads it.
    EXPECT_NE(PropertyColumn::kept_for_nodes(g, key, false), nullptr);
    compare_all();
    // A change empties what was kept; the reader drops its column and reads the records.
    PropertyValue::Map changed;
    changed.emplace("v", PropertyValue(static_cast<std::int64_t>(100)));
    ASSERT_TRUE(g.set_node_properties(ids[5], changed));
    EXPECT_EQ(PropertyColumn::kept_for_nodes(g, key, false), nullptr);
    Row row = row_acquire(frame.width());
    row[0] = Slot::node_ref(ids[5]);
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), "100 :: INTEGER");
    ASSERT_TRUE(g.delete_node(ids[6]));
    compare_all();
}

// Readers that each read too little to lay out a column (the chunks of a parallel run) lay it out together
// once their reads add up, and a reader that started before finds it.
TEST(PropertyColumn, ShortReadersLayOutTheColumnTogether) {
    Graph g;
    const int n = static_cast<int>(kColumnMinIds) + 100;
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        props.emplace("short", PropertyValue(static_cast<std::int64_t>(i % 9)));
        auto id = g.create_node(std::vector<std::string>{}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    auto expr = parse_expression("n.short + 1");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    const InternId key = *g.interner().lookup("short");
    auto read = [&](CompiledPredicate& reader, std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(ids[i % ids.size()]);
            ASSERT_EQ(outcome(reader.evaluate(row, g, frame)), std::to_string(i % ids.size() % 9 + 1) + " :: INTEGER");
        }
    };
    const std::size_t share = kColumnAfterReads / 8;
    CompiledPredicate first(*expr, true);
    read(first, 0, share);
    // Seven more short readers bring the sum to the point where one lone reader lays the column out.
    for (int r = 1; r < 8; ++r) {
        EXPECT_EQ(PropertyColumn::kept_for_nodes(g, key, false), nullptr) << r;
        CompiledPredicate reader(*expr, true);
        read(reader, r * share, share);
    }
    EXPECT_NE(PropertyColumn::kept_for_nodes(g, key, false), nullptr);
    // The first reader takes the kept column at its next step and answers alike.
    read(first, 0, kColumnDemandStep + 10);
    // A change of the graph starts the sum afresh: short reads alone lay out nothing.
    ASSERT_TRUE(g.delete_node(ids.back()));
    ids.pop_back();
    CompiledPredicate after(*expr, true);
    read(after, 0, share);
    EXPECT_EQ(PropertyColumn::kept_for_nodes(g, key, false), nullptr);
}

// The shared tally of reads: the step that reaches the threshold is told so once, later steps are past
// it; a reader whose layout was refused (another column being laid out) reopens the tally, so that the
// next step reaches it again instead of every later reader only looking. A reopening for another state of
// the graph leaves the tally alone.
TEST(PropertyColumn, ARefusedLayoutIsAskedForAgainAtTheNextStep) {
    const InternId key = 4099;
    const std::uint64_t ids = 123457;
    const std::uint64_t stamp = 987654321;
    const ColumnLayout layout = ColumnLayout::IncomingLists;
    auto step = [&] { return add_column_demand(key, ids, stamp, kColumnDemandStep, layout); };
    for (std::uint32_t r = kColumnDemandStep; r < kColumnAfterReads; r += kColumnDemandStep)
        ASSERT_EQ(step(), ColumnDemand::Below) << r;
    EXPECT_EQ(step(), ColumnDemand::Reached);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(step(), ColumnDemand::Past);
    reopen_column_demand(key, ids, stamp + 1, kColumnDemandStep, layout);
    EXPECT_EQ(step(), ColumnDemand::Past);
    reopen_column_demand(key, ids, stamp, kColumnDemandStep, layout);
    EXPECT_EQ(step(), ColumnDemand::Reached);
    EXPECT_EQ(step(), ColumnDemand::Past);
}

TEST(PropertyColumn, RelationshipReadsAgreeWithTheTreeWalkAndFollowChanges) {
    Graph g;
    const std::vector<NodeId> nodes = add_nodes(g, 50);
    const std::vector<EdgeId> edges =
        add_mixed_relationships(g, [&](int i) { return std::pair(nodes[i % 50], nodes[(i * 7) % 50]); });
    ASSERT_TRUE(g.delete_edge(edges[17]));
    auto expr = parse_expression("CASE WHEN r.w > 3 THEN r.w ELSE coalesce(r.w, 'none') END");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "r", VarKind::Any);
    CompiledPredicate compiled(*expr, true);
    const InternId key = *g.interner().lookup("w");
    auto compare_all = [&] {
        for (EdgeId id : edges) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::edge_ref(id, 0, nodes[0], nodes[0]);
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << id;
        }
    };
    EXPECT_EQ(PropertyColumn::kept_for_relationships(g, key, false), nullptr);
    compare_all();
    ASSERT_TRUE(compiled.compiled());
    // Read often enough: the column is laid out and kept, and the second pass reads it.
    EXPECT_NE(PropertyColumn::kept_for_relationships(g, key, false), nullptr);
    compare_all();
    // A value set on a relationship that had none (and was stored without a block) after the column was
    // laid out, and a changed kind, are read as they are now.
    PropertyValue::Map added;
    added.emplace("w", PropertyValue(std::int64_t{100}));
    ASSERT_TRUE(g.set_edge_properties(edges[4], added));
    EXPECT_EQ(PropertyColumn::kept_for_relationships(g, key, false), nullptr);
    Row row = row_acquire(frame.width());
    row[0] = Slot::edge_ref(edges[4], 0, nodes[0], nodes[0]);
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), "100 :: INTEGER");
    PropertyValue::Map text;
    text.emplace("w", PropertyValue(std::string("now text")));
    ASSERT_TRUE(g.set_edge_properties(edges[6], text));
    ASSERT_TRUE(g.delete_edge(edges[7]));
    compare_all();
    // Laid out again over the changed graph, the column answers the same.
    EXPECT_NE(PropertyColumn::kept_for_relationships(g, key, true), nullptr);
    compare_all();
}

// The relationships' column laid out in adjacency order holds, for every entry of every node's list in
// either direction, what the column by id holds for that entry's relationship: over self-loops (listed in
// both of their node's lists), parallel relationships, relationships without the property or without any,
// mixed kinds and a deleted relationship. A compiled read of a cell that tells where its relationship stands
// in a list reads it there, a change of the graph is seen at the next read, and a cell made before the
// change still reads its own relationship.
TEST(PropertyColumn, AdjacencyOrderAgreesWithTheColumnByIdAndFollowsChanges) {
    Graph g;
    const std::vector<NodeId> nodes = add_nodes(g, 300);
    // Every 9th a self-loop; the rest often parallel, as 300 nodes carry 70,000 relationships.
    const std::vector<EdgeId> edges = add_mixed_relationships(g, [&](int i) {
        const NodeId from = nodes[i % 300];
        return std::pair(from, i % 9 == 0 ? from : nodes[(i * 7 + i / 300) % 300]);
    });
    const int n = static_cast<int>(edges.size());
    ASSERT_TRUE(g.delete_edge(edges[17]));
    const InternId key = *g.interner().lookup("w");
    const InternId other_key = *g.interner().lookup("other");
    auto check_lists = [&](bool outgoing) {
        auto by_id = PropertyColumn::kept_for_relationships(g, key, true);
        auto listed = PropertyColumn::kept_in_adjacency_order(g, key, outgoing, true);
        ASSERT_NE(by_id, nullptr);
        ASSERT_NE(listed, nullptr);
        std::size_t cells = 0;
        for (NodeId node : nodes) {
            const auto list = outgoing ? g.out_adjacency(node) : g.in_adjacency(node);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const auto a = listed->read(listed->list_position(node, i));
                const auto b = by_id->read(list[i].edge);
                ASSERT_EQ(a.has_value(), b.has_value()) << node << " " << i;
                if (a) {
                    ASSERT_EQ(display_value(*a), display_value(*b)) << node << " " << i;
                    ++cells;
                }
            }
            // An entry past the list is no cell of the column.
            EXPECT_FALSE(listed->read(listed->list_position(node, list.size())).has_value());
        }
        EXPECT_GT(cells, static_cast<std::size_t>(n / 2));
        // Another key's column of the same direction places every list alike (the two share the lists'
        // starts), and each node's run of cells is as long as its list in this direction.
        auto other = PropertyColumn::kept_in_adjacency_order(g, other_key, outgoing, true);
        ASSERT_NE(other, nullptr);
        std::uint64_t next = 0;
        for (NodeId node = 0; node < g.next_node_id(); ++node) {
            const auto list = outgoing ? g.out_adjacency(node) : g.in_adjacency(node);
            const PropertyColumn::ListCells mine = listed->list_cells(node);
            const PropertyColumn::ListCells theirs = other->list_cells(node);
            ASSERT_EQ(mine.begin, theirs.begin) << node;
            ASSERT_EQ(mine.end, theirs.end) << node;
            ASSERT_EQ(mine.begin, next) << node;
            ASSERT_EQ(mine.end - mine.begin, list.size()) << node;
            next = mine.end;
        }
        // A node past the lists has no run, and no entry of it is a cell of the column.
        EXPECT_EQ(listed->list_cells(g.next_node_id()).begin, listed->list_cells(g.next_node_id()).end);
        EXPECT_EQ(listed->list_position(g.next_node_id(), 0), ~std::uint64_t{0});
        EXPECT_EQ(listed->list_position(g.next_node_id() + 5, 3), ~std::uint64_t{0});
    };
    check_lists(true);
    check_lists(false);

    auto expr = parse_expression("CASE WHEN r.w > 3 THEN r.w ELSE coalesce(r.w, 'none') END");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "r", VarKind::Any);
    CompiledPredicate compiled(*expr, true);
    // A relationship cell as an expansion writes it: with the entry of the list it was read from.
    auto listed_cell = [](const AdjacencyEntry& e, NodeId node, std::size_t i, bool outgoing) {
        Slot cell;
        cell.set_edge_ref(e.edge, e.edge_type, outgoing ? node : e.neighbor, outgoing ? e.neighbor : node,
                          Slot::ListEntry{i, outgoing});
        return cell;
    };
    // Every entry of every list, read in the order an expansion walks them, each cell telling where it
    // stands.
    auto compare_walk = [&](bool outgoing) {
        for (NodeId node : nodes) {
            const auto list = outgoing ? g.out_adjacency(node) : g.in_adjacency(node);
            for (std::size_t i = 0; i < list.size(); ++i) {
                Row row = row_acquire(frame.width());
                row[0] = listed_cell(list[i], node, i, outgoing);
                ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame)))
                    << node << " " << i;
            }
        }
    };
    // Rows made before the graph changes, read after: their entries may no longer match the lists.
    std::vector<Row> early;
    for (const bool outgoing : {true, false}) {
        for (NodeId node : nodes) {
            const auto list = outgoing ? g.out_adjacency(node) : g.in_adjacency(node);
            for (std::size_t i = 0; i < list.size(); ++i) {
                early.push_back(row_acquire(frame.width()));
                early.back()[0] = listed_cell(list[i], node, i, outgoing);
            }
        }
    }
    auto compare_early = [&] {
        for (const Row& row : early)
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame)))
                << row[0].edge_id();
    };
    compare_walk(true);
    compare_walk(false);
    ASSERT_TRUE(compiled.compiled());
    ASSERT_NE(compiled.keys().list_columns[0].at(0), nullptr);
    ASSERT_NE(compiled.keys().list_columns[1].at(0), nullptr);

    // A value set on a relationship, one deleted (the lists behind it move up) and a new parallel
    // relationship: nothing kept answers for the old lists, and the reads see the graph as it is now.
    const NodeId busy = nodes[3];
    const EdgeId first = g.out_adjacency(busy)[0].edge;
    PropertyValue::Map changed;
    changed.emplace("w", PropertyValue(std::int64_t{100}));
    ASSERT_TRUE(g.set_edge_properties(first, changed));
    EXPECT_EQ(PropertyColumn::kept_in_adjacency_order(g, key, true, false), nullptr);
    Row row = row_acquire(frame.width());
    row[0] = listed_cell(g.out_adjacency(busy)[0], busy, 0, true);
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), "100 :: INTEGER");
    compare_early();
    ASSERT_TRUE(g.delete_edge(g.out_adjacency(busy)[1].edge));
    PropertyValue::Map late;
    late.emplace("w", PropertyValue(std::int64_t{77}));
    ASSERT_TRUE(g.create_edge(busy, nodes[4], "A", late));
    compare_walk(true);
    compare_walk(false);
    // Laid out again over the changed graph, the columns answer the same, and the rows whose entries the
    // deletion moved read their own relationships still (or fail as the tree walk fails for the deleted).
    check_lists(true);
    check_lists(false);
    compare_walk(true);
    compare_walk(false);
    compare_early();
    // A cell whose entry names another relationship's place reads its own relationship.
    const auto list = g.out_adjacency(busy);
    ASSERT_GE(list.size(), 2u);
    row[0] = listed_cell(list[0], busy, 1, true);
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame)));
    EXPECT_EQ(outcome(compiled.evaluate(row, g, frame)), "100 :: INTEGER");
}

// Readers too short to lay out a column alone (the chunks of a parallel run) that read relationships as an
// expansion hands them on, each cell telling where its list holds it: each misses the column in adjacency
// order and reads the one by id next. Both columns' reads add up on their own, so the column in adjacency
// order is laid out too, whichever of the two sums crosses first.
TEST(PropertyColumn, ShortReadersLayOutTheColumnInAdjacencyOrderBesideTheOneById) {
    Graph g;
    const std::vector<NodeId> nodes = add_nodes(g, 250);
    add_mixed_relationships(g, [&](int i) { return std::pair(nodes[i % 250], nodes[(i * 11 + i / 250) % 250]); });
    const InternId key = *g.interner().lookup("w");
    auto expr = parse_expression("r.w");
    ASSERT_TRUE(expr);
    Frame frame;
    frame_add_variable(frame, "r", VarKind::Any);
    std::vector<Row> rows;
    for (NodeId node : nodes) {
        const auto list = g.out_adjacency(node);
        for (std::size_t i = 0; i < list.size(); ++i) {
            rows.push_back(row_acquire(frame.width()));
            rows.back()[0].set_edge_ref(list[i].edge, list[i].edge_type, node, list[i].neighbor, Slot::ListEntry{i, true});
        }
    }
    const std::size_t share = kColumnAfterReads / 8;
    for (std::size_t r = 0; r < 9; ++r) {
        CompiledPredicate reader(*expr, true);
        for (std::size_t i = r * share; i < (r + 1) * share; ++i) {
            const Row& row = rows[i % rows.size()];
            ASSERT_EQ(outcome(reader.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << i;
        }
    }
    EXPECT_NE(PropertyColumn::kept_for_relationships(g, key, false), nullptr);
    EXPECT_NE(PropertyColumn::kept_in_adjacency_order(g, key, true, false), nullptr);
    // The lists of the other direction were never read: their column is left to its own readers.
    EXPECT_EQ(PropertyColumn::kept_in_adjacency_order(g, key, false, false), nullptr);
    // One long reader of those lists finds the column by id kept and reads it meanwhile; its reads still
    // count towards the column in their adjacency order, which it lays out.
    std::vector<Row> incoming;
    for (NodeId node : nodes) {
        const auto list = g.in_adjacency(node);
        for (std::size_t i = 0; i < list.size(); ++i) {
            incoming.push_back(row_acquire(frame.width()));
            incoming.back()[0].set_edge_ref(list[i].edge, list[i].edge_type, list[i].neighbor, node,
                                            Slot::ListEntry{i, false});
        }
    }
    CompiledPredicate long_reader(*expr, true);
    for (std::size_t i = 0; i < kColumnAfterReads + kColumnLookAgainReads; ++i) {
        const Row& row = incoming[i % incoming.size()];
        ASSERT_EQ(outcome(long_reader.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << i;
    }
    EXPECT_NE(PropertyColumn::kept_in_adjacency_order(g, key, false, false), nullptr);
}

// A stored property tested for equality with a text literal is compared in place: the same answers as the
// tree walk for a text, another text, a text that reads back as a temporal value, values of other kinds,
// absent values and deleted entities, on nodes and relationships alike.
TEST(PropertyColumn, StoredTextEqualityAgreesWithTheTreeWalk) {
    Graph g;
    const std::vector<PropertyValue> values = {
        PropertyValue(std::string("Accra")), PropertyValue(std::string("Oslo")), PropertyValue(std::string("")),
        PropertyValue(std::string("__cypher_date:2020-01-01")), PropertyValue(std::int64_t{5}),
        PropertyValue(2.5), PropertyValue(true)};
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    for (std::size_t i = 0; i <= values.size(); ++i) {
        PropertyValue::Map props;
        if (i < values.size()) props.emplace("v", values[i]);
        auto node = g.create_node(std::vector<std::string>{}, props);
        ASSERT_TRUE(node);
        nodes.push_back(*node);
        auto edge = g.create_edge(nodes.front(), *node, "T", props);
        ASSERT_TRUE(edge);
        edges.push_back(*edge);
    }
    ASSERT_TRUE(g.delete_edge(edges[1]));
    ASSERT_TRUE(g.delete_edge(edges.back()));
    ASSERT_TRUE(g.delete_node(nodes.back()));
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    for (const char* text : {"n.v = 'Accra'", "n.v <> 'Accra'", "n.v = ''", "'Accra' = n.v",
                             "n.v = 'Accra' OR n.v <> 'Oslo'", "NOT n.v = 'Oslo'"}) {
        auto expr = parse_expression(text);
        ASSERT_TRUE(expr);
        CompiledPredicate compiled(*expr, true);
        std::vector<Slot> cells;
        for (NodeId id : nodes) cells.push_back(Slot::node_ref(id));
        for (EdgeId id : edges) cells.push_back(Slot::edge_ref(id, 0, nodes.front(), nodes.front()));
        cells.push_back(Slot::integer(3));
        for (const Slot& cell : cells) {
            Row row = row_acquire(frame.width());
            row[0] = cell;
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame))) << text;
        }
        EXPECT_TRUE(compiled.compiled()) << text;
    }
}

// Arithmetic and comparisons of numbers read from held columns run on plain numbers, and answer as the
// tree walk does at every edge: integer overflow, zero and -1 divisors, the least integer, NaN, infinities,
// signed zeros, integers beside floats, and values that are no numbers (booleans, texts, absent values).
TEST(PropertyColumn, NumericProgramsAgreeWithTheTreeWalk) {
    Graph g;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::optional<PropertyValue>> vs = {
        PropertyValue(kMax), PropertyValue(kMin), PropertyValue(std::int64_t{0}), PropertyValue(std::int64_t{-1}),
        PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{7}), PropertyValue(std::int64_t{-7}),
        PropertyValue(2.5), PropertyValue(-0.0), PropertyValue(0.0), PropertyValue(nan), PropertyValue(inf),
        PropertyValue(-inf), PropertyValue(1e300), PropertyValue(true), PropertyValue(std::string("7")),
        std::nullopt};
    const std::vector<std::optional<PropertyValue>> ws = {
        PropertyValue(std::int64_t{3}), PropertyValue(std::int64_t{0}), PropertyValue(std::int64_t{-1}),
        PropertyValue(2.0), PropertyValue(nan), PropertyValue(kMin), PropertyValue(std::int64_t{7}),
        PropertyValue(2.5), PropertyValue(-0.0), PropertyValue(std::int64_t{2})};
    const int n = static_cast<int>(kColumnMinIds) + 64;
    std::vector<NodeId> ids;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (const auto& v = vs[i % vs.size()]) props.emplace("v", *v);
        if (const auto& w = ws[(i / vs.size()) % ws.size()]) props.emplace("w", *w);
        auto id = g.create_node(std::vector<std::string>{}, props);
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    // Both columns are kept before the first read, which takes them.
    ASSERT_NE(PropertyColumn::kept_for_nodes(g, *g.interner().lookup("v"), true), nullptr);
    ASSERT_NE(PropertyColumn::kept_for_nodes(g, *g.interner().lookup("w"), true), nullptr);
    Frame frame;
    frame_add_variable(frame, "n", VarKind::Any);
    struct Case {
        const char* text;
        bool numeric;  // whether the program runs on plain numbers first
    };
    const std::vector<Case> cases = {
        {"n.v + 1", true}, {"n.v - n.w", true}, {"n.v * n.w", true}, {"n.v / n.w", true}, {"n.v % n.w", true},
        {"n.v + 0.5", true}, {"10 / n.v", true}, {"10.0 % n.v", true}, {"n.v * 2 - n.w % 3", true},
        {"n.v / 2 + n.w / 2.0", true}, {"n.v > 3", true}, {"n.v <= n.w", true}, {"n.v = n.w", true},
        {"n.v <> 2.5", true}, {"n.v < 0.0", true}, {"n.v * 1.0 >= n.w", true}, {"n.v - 1 > n.w + 1", true},
        {"(n.v > 1) = (n.w > 1)", true}, {"n.v + 1 > 'a'", false}, {"n.v > 1 AND n.w > 1", false},
    };
    for (const Case& c : cases) {
        auto expr = parse_expression(c.text);
        ASSERT_TRUE(expr) << c.text;
        CompiledPredicate compiled(*expr, true);
        const ExprProgram* program = compiled.program(frame);
        ASSERT_NE(program, nullptr) << c.text;
        EXPECT_EQ(program->numeric, c.numeric) << c.text;
        for (NodeId id : ids) {
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(id);
            ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame)))
                << c.text << " at node " << id;
        }
    }
}

// The block read of a column's integers answers for every id as the read of that id alone, ids past the
// column included.
void expect_block_reads_as_one_by_one(const PropertyColumn& column, std::vector<std::uint64_t> ids,
                                      const char* name) {
    ids.push_back(ids.back() + 1);
    ids.push_back(ids.back() + 100000);
    std::vector<std::int64_t> values(ids.size(), -1);
    std::vector<std::uint8_t> held(ids.size(), 7);
    column.read_ints(ids, values.data(), held.data());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::int64_t one = 0;
        const bool is_int = column.read_int(ids[i], one);
        ASSERT_EQ(held[i], is_int ? 1 : 0) << name << " " << ids[i];
        if (is_int) ASSERT_EQ(values[i], one) << name << " " << ids[i];
    }
}

// A column of integers that fit in fewer bytes holds them in 1, 2 or 4 bytes a node, chosen by the values
// at each side of every width's ends; a float anywhere keeps 8 bytes. Every node reads back what its
// record holds at every width: negative values, booleans, absent values, texts beside them, and deleted
// nodes among the others and at the end (which the column leaves to the records) included.
TEST(PropertyColumn, IntegersTakeTheFewestBytesThatHoldThem) {
    constexpr std::int64_t kWide = std::int64_t{1} << 40;
    struct Case {
        const char* name;
        std::int64_t low;
        std::int64_t high;
        bool with_float;
        std::uint8_t width;
        bool deleted_inside;  // a node deleted among the others (the last one always is)
    };
    const Case cases[] = {
        {"bytes", -128, 127, false, 1, false},
        {"past a byte below", -129, 5, false, 2, true},
        {"past a byte above", 0, 128, false, 2, true},
        {"two bytes", -32768, 32767, false, 2, false},
        {"past two bytes", -5, 32768, false, 4, true},
        {"four bytes", -2147483648LL, 2147483647LL, false, 4, false},
        {"past four bytes", 0, 2147483648LL, false, 8, true},
        {"far apart", -kWide, kWide, false, 8, false},
        {"small with a float", 0, 9, true, 8, true},
    };
    for (const Case& c : cases) {
        Graph g;
        const int n = static_cast<int>(kColumnMinIds) + 100;
        auto value_of = [&](int i) -> std::optional<PropertyValue> {
            if (i == 0) return PropertyValue(c.low);
            if (i == 1) return PropertyValue(c.high);
            if (i % 97 == 2) return std::nullopt;
            if (i % 89 == 3) return PropertyValue(std::string("text"));
            if (i % 83 == 4) return PropertyValue(i % 2 == 0);
            if (c.with_float && i % 79 == 5) return PropertyValue(i / 8.0);
            // Values spread between the ends, both ends' signs included.
            const std::int64_t span = c.high / 2 - c.low / 2;
            return PropertyValue(c.low + (span / 1000) * (i % 1000) + i % 3);
        };
        std::vector<NodeId> ids;
        for (int i = 0; i < n; ++i) {
            PropertyValue::Map props;
            if (std::optional<PropertyValue> v = value_of(i)) props.emplace("v", std::move(*v));
            auto id = g.create_node(std::vector<std::string>{}, props);
            ASSERT_TRUE(id);
            ids.push_back(*id);
        }
        if (c.deleted_inside) ASSERT_TRUE(g.delete_node(ids[10]));
        ASSERT_TRUE(g.delete_node(ids.back()));
        const InternId key = *g.interner().lookup("v");
        const auto column = PropertyColumn::kept_for_nodes(g, key, true);
        ASSERT_NE(column, nullptr) << c.name;
        EXPECT_EQ(column->cell_width(), c.width) << c.name;
        auto expr = parse_expression("n.v");
        ASSERT_TRUE(expr);
        Frame frame;
        frame_add_variable(frame, "n", VarKind::Any);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::optional<Value> read = column->read(ids[i]);
            const std::optional<PropertyValue> stored = value_of(static_cast<int>(i));
            const bool deleted = (c.deleted_inside && i == 10) || i + 1 == ids.size();
            if (deleted || (stored && stored->kind() == PropertyKind::String)) {
                ASSERT_FALSE(read.has_value()) << c.name << " " << i;
                continue;
            }
            ASSERT_TRUE(read.has_value()) << c.name << " " << i;
            Row row = row_acquire(frame.width());
            row[0] = Slot::node_ref(ids[i]);
            ASSERT_EQ(outcome(*read), outcome(eval_expr(*expr, row, g, frame))) << c.name << " " << i;
            std::int64_t as_int = 0;
            ASSERT_EQ(column->read_int(ids[i], as_int), read->is(ValueKind::Integer)) << c.name << " " << i;
            if (read->is(ValueKind::Integer)) ASSERT_EQ(as_int, read->as_int()) << c.name << " " << i;
        }
        expect_block_reads_as_one_by_one(*column, ids, c.name);
        // Every node an integer: one kind, no kind per id.
        Graph ints;
        std::vector<NodeId> int_ids;
        for (int i = 0; i < n; ++i) {
            PropertyValue::Map props;
            props.emplace("v", PropertyValue(i % 2 == 0 ? c.low + i : c.high - i));
            int_ids.push_back(*ints.create_node(std::vector<std::string>{}, props));
        }
        const auto int_column = PropertyColumn::kept_for_nodes(ints, *ints.interner().lookup("v"), true);
        ASSERT_NE(int_column, nullptr) << c.name;
        expect_block_reads_as_one_by_one(*int_column, int_ids, c.name);
    }
}

// A column keeps a kind byte per id only where the records hold two kinds of value it can hold. Where
// every record holds a text it keeps no cells: each read goes on to the record. Where some hold none, it
// keeps a bit per id for those (read as null) and leaves the texts to the records. Compiled reads of nodes,
// and of relationships walked in adjacency order, answer as the tree walk does, and once a record holds a
// number the column laid out again holds it.
TEST(PropertyColumn, TextsAreLeftToTheRecords) {
    for (const bool some_absent : {false, true}) {
        Graph g;
        const int n = static_cast<int>(kColumnMinIds) + 100;
        auto holds = [&](int i) { return !some_absent || i % 7 != 3; };
        std::vector<NodeId> ids;
        for (int i = 0; i < n; ++i) {
            PropertyValue::Map props;
            if (holds(i)) props.emplace("v", PropertyValue(std::string(i % 2 == 0 ? "even" : "odd")));
            auto id = g.create_node(std::vector<std::string>{}, props);
            ASSERT_TRUE(id);
            ids.push_back(*id);
        }
        add_mixed_relationships(g, [&](int i) { return std::pair(ids[i % 400], ids[(i * 13) % 400]); });
        ASSERT_TRUE(g.delete_node(ids[n - 1]));
        const InternId key = *g.interner().lookup("v");
        auto column = PropertyColumn::kept_for_nodes(g, key, true);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->answers_nothing(), !some_absent);
        expect_block_reads_as_one_by_one(*column, ids, "texts");
        for (int i = 0; i + 1 < n; ++i) {
            const std::optional<Value> read = column->read(ids[i]);
            ASSERT_EQ(read.has_value(), !holds(i)) << some_absent << " " << i;
            if (read) {
                ASSERT_TRUE(read->is_null()) << i;
            }
        }

        auto expr = parse_expression("CASE WHEN n.v STARTS WITH 'e' THEN n.v + '!' ELSE n.v END");
        auto far = parse_expression("r.w");
        ASSERT_TRUE(expr);
        ASSERT_TRUE(far);
        Frame frame;
        frame_add_variable(frame, "n", VarKind::Any);
        CompiledPredicate compiled(*expr, true);
        CompiledPredicate compiled_far(*far, true);
        auto compare_all = [&] {
            for (NodeId id : ids) {
                Row row = row_acquire(frame.width());
                row[0] = Slot::node_ref(id);
                ASSERT_EQ(outcome(compiled.evaluate(row, g, frame)), outcome(eval_expr(*expr, row, g, frame)))
                    << id;
            }
            // The relationships' values (a few of them texts), read as an expansion hands them on.
            for (std::size_t node = 0; node < 400; ++node) {
                const auto list = g.out_adjacency(ids[node]);
                for (std::size_t i = 0; i < list.size(); ++i) {
                    Row row = row_acquire(frame.width());
                    row[0].set_edge_ref(list[i].edge, list[i].edge_type, ids[node], list[i].neighbor,
                                        Slot::ListEntry{i, true});
                    ASSERT_EQ(outcome(compiled_far.evaluate(row, g, frame)),
                              outcome(eval_expr(*far, row, g, frame)))
                        << node << " " << i;
                }
            }
        };
        compare_all();
        compare_all();
        PropertyValue::Map number;
        number.emplace("v", PropertyValue(std::int64_t{12}));
        ASSERT_TRUE(g.set_node_properties(ids[8], number));
        compare_all();
        column = PropertyColumn::kept_for_nodes(g, key, true);
        ASSERT_NE(column, nullptr);
        EXPECT_FALSE(column->answers_nothing());
        ASSERT_TRUE(column->read(ids[8]).has_value());
        EXPECT_EQ(outcome(*column->read(ids[8])), "12 :: INTEGER");
        EXPECT_FALSE(column->read(ids[12]).has_value());
        expect_block_reads_as_one_by_one(*column, ids, "one integer among texts");
        compare_all();
    }
}

}  // namespace
}  // namespace pelmanor
