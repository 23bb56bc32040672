// Nodes and edges created from a block builder (the bulk load's path) against the same calls made with
// property maps: the same ids, errors, records, names and bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;

struct Step {
    bool edge = false;
    std::vector<std::string> names;  // labels, or the edge type alone
    NodeId source = 0;
    NodeId target = 0;
    PV::Map props;
};

// Text that does not compress: a record holding it cannot fit a page.
std::string noise(std::size_t n) {
    std::mt19937 rng(11);
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>('!' + rng() % 90);
    return s;
}

// Runs the step on `by_map` with the map and on `built` through a builder (entries added in reverse key
// order); both must give the same id or the same error.
void run_both(Graph& by_map, Graph& built, CompactPropsBuilder& builder, const Step& step, const std::string& what) {
    builder.clear();
    for (auto it = step.props.rbegin(); it != step.props.rend(); ++it) builder.add_value(it->first, it->second);
    CoreResult<std::uint64_t> a = std::unexpected(CoreError::invalid_format("unset"));
    CoreResult<std::uint64_t> b = a;
    if (step.edge) {
        a = by_map.create_edge(step.source, step.target, step.names[0], step.props);
        b = built.create_edge_built(step.source, step.target, step.names[0], builder);
    } else {
        a = by_map.create_node(step.names, step.props);
        std::vector<std::string_view> views(step.names.begin(), step.names.end());
        b = built.create_node_built(views, builder);
    }
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) {
        EXPECT_EQ(*a, *b) << what;
    } else {
        EXPECT_EQ(a.error().message(), b.error().message()) << what;
    }
}

void expect_same_graph(const Graph& x, const Graph& y) {
    EXPECT_EQ(x.interner().names(), y.interner().names());
    EXPECT_EQ(x.property_keys(), y.property_keys());
    ASSERT_EQ(x.next_node_id(), y.next_node_id());
    ASSERT_EQ(x.next_edge_id(), y.next_edge_id());
    for (NodeId id = 0; id < x.next_node_id(); ++id) {
        const NodeRecord* a = x.node_map().get(id);
        const NodeRecord* b = y.node_map().get(id);
        ASSERT_EQ(a == nullptr, b == nullptr) << "node " << id;
        if (a == nullptr) continue;
        EXPECT_EQ(std::vector<InternId>(a->labels.begin(), a->labels.end()),
                  std::vector<InternId>(b->labels.begin(), b->labels.end()))
            << "node " << id;
        EXPECT_EQ(a->properties, b->properties) << "node " << id;
    }
    for (EdgeId id = 0; id < x.next_edge_id(); ++id) {
        const EdgeRecord* a = x.full_edge_map().get(id);
        const EdgeRecord* b = y.full_edge_map().get(id);
        ASSERT_EQ(a == nullptr, b == nullptr) << "edge " << id;
        if (a != nullptr) {
            EXPECT_EQ(a->properties, b->properties) << "edge " << id;
            EXPECT_EQ(std::tie(a->source, a->target, a->edge_type), std::tie(b->source, b->target, b->edge_type));
        }
        const CompactEdgeRecord* c = x.compact_edge_map().get(id);
        const CompactEdgeRecord* d = y.compact_edge_map().get(id);
        ASSERT_EQ(c == nullptr, d == nullptr) << "edge " << id;
        if (c != nullptr) {
            EXPECT_EQ(std::tie(c->source, c->target, c->edge_type),
                      std::tie(d->source, d->target, d->edge_type));
        }
    }
    EXPECT_EQ(x.label_index(), y.label_index());
    EXPECT_EQ(x.edge_type_index(), y.edge_type_index());
    EXPECT_EQ(x.dirty_nodes(), y.dirty_nodes());
    EXPECT_EQ(x.dirty_edges(), y.dirty_edges());
    EXPECT_EQ(x.estimated_memory(), y.estimated_memory());
    EXPECT_EQ(x.schema_changed(), y.schema_changed());
}

TEST(GraphBuiltCreate, AgreesWithTheMapPathOnChosenCases) {
    PV::Map too_many;
    for (int i = 0; i <= 65535; ++i) too_many.emplace("m" + std::to_string(i), PV(true));
    const std::vector<Step> steps = {
        {false, {"P"}, 0, 0, {}},
        {false, {"P", "Q", "P"}, 0, 0, {{"z", PV(1)}, {"a", PV("x")}, {"m", PV()}}},
        {false, {}, 0, 0, {{"a", PV(2)}}},
        {false, {"Q", "R"}, 0, 0, {{"new1", PV(1)}, {"a", PV(3)}, {"new0", PV(true)}}},
        {true, {"T"}, 0, 1, {{"since", PV(1)}}},
        {true, {"T"}, 1, 0, {{"since", PV(2)}, {"w", PV(0.5)}}},
        {true, {"X"}, 0, 9, {{"fresh", PV(1)}}},
        {true, {"X"}, 9, 0, {{"fresh", PV(1)}}},
        {true, {"T"}, 0, 0, {}},
        {true, {"U"}, 0, 1, {{"big", PV(noise(20000))}, {"fresh2", PV(1)}}},
        {false, {"NewLabel"}, 0, 0, {{"big", PV(noise(20000))}, {"fresh3", PV(1)}}},
        {false, {"L"}, 0, 0, too_many},
        {true, {"T"}, 0, 1, {{"since", PV(3)}}},
        {true, {"V"}, 2, 3, {{"list", PV(PV::List{PV(1), PV(PV::Map{{"k", PV("v")}})})}, {"since", PV(4)}}},
        {false, {"R", "Q"}, 0, 0, {{"new0", PV(false)}, {"a", PV(4)}, {"z", PV(5)}}},
    };
    Graph by_map, built;
    CompactPropsBuilder builder;
    for (std::size_t i = 0; i < steps.size(); ++i) run_both(by_map, built, builder, steps[i], "step " + std::to_string(i));
    expect_same_graph(by_map, built);
}

// Random records from a small pool of names, so that the remembered ids of the last record's names are
// right, wrong and missing in every mix, with new names arriving along the way.
TEST(GraphBuiltCreate, AgreesWithTheMapPathOnRandomRecords) {
    std::mt19937 rng(3);
    Graph by_map, built;
    CompactPropsBuilder builder;
    const auto name = [&](const char* prefix, unsigned pool) { return prefix + std::to_string(rng() % pool); };
    for (int i = 0; i < 3000; ++i) {
        Step step;
        step.edge = i > 20 && rng() % 3 != 0;
        if (step.edge) {
            step.names.push_back(name("T", 4 + i / 500));
            step.source = rng() % (by_map.next_node_id() + 2);
            step.target = rng() % (by_map.next_node_id() + 2);
        } else {
            for (unsigned n = rng() % 4; n > 0; --n) step.names.push_back(name("L", 5 + i / 500));
        }
        for (unsigned n = rng() % 5; n > 0; --n) {
            PV value = rng() % 2 ? PV(static_cast<std::int64_t>(rng() % 100000)) : PV(name("v", 1000));
            step.props.insert_or_assign(name("k", 6 + i / 300), std::move(value));
        }
        run_both(by_map, built, builder, step, "record " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    expect_same_graph(by_map, built);
}


// The bulk writer's way with a builder: one per kind of record, refilled while a record brings the names
// of the last one (the same first names, and the same keys added in the same order), and filled afresh
// otherwise. The names of a fresh fill are kept, as the builder's entries borrow them.
struct RefillingWriter {
    struct Kind {
        CompactPropsBuilder builder;
        std::vector<std::string> first;
        std::vector<std::string> keys;
        bool known = false;
    };
    Kind nodes;
    Kind edges;
    int refills = 0;

    CoreResult<std::uint64_t> run(Graph& g, const Step& step, const std::vector<std::string>& key_order) {
        Kind& kind = step.edge ? edges : nodes;
        const bool same = kind.known && kind.first == step.names && kind.keys == key_order;
        if (!same || !kind.builder.refill()) {
            kind.first = step.names;
            kind.keys = key_order;
            kind.builder.clear();
            for (const std::string& key : kind.keys) kind.builder.add_value(key, step.props.at(key));
            kind.builder.finish_order();
            kind.known = true;
        } else {
            ++refills;
            // A refill: the names passed are not read.
            for (const std::string& key : key_order) kind.builder.add_value("", step.props.at(key));
            EXPECT_TRUE(kind.builder.refill_complete());
        }
        std::vector<std::string_view> first(kind.first.begin(), kind.first.end());
        if (step.edge) return g.create_edge_built(step.source, step.target, first[0], kind.builder);
        return g.create_node_built(first, kind.builder);
    }
};

// Runs of records with the same names, broken by others, by failures (a missing end node, a record
// too large) and by new names, through refills of one builder: the same ids, errors and graph as the
// map path.
TEST(GraphBuiltCreate, RefilledRecordsAgreeWithTheMapPath) {
    std::mt19937 rng(5);
    Graph by_map, refilled;
    RefillingWriter writer;
    Step last[2];
    std::vector<std::string> last_order[2];
    bool seen[2] = {false, false};
    for (int i = 0; i < 4000; ++i) {
        const bool edge = i > 20 && rng() % 2 == 0;
        Step step = last[edge];
        std::vector<std::string> order = last_order[edge];
        step.edge = edge;
        const bool repeat = seen[edge] && rng() % 4 != 0;
        seen[edge] = true;
        if (!repeat) {
            step.names.clear();
            step.props.clear();
            if (edge) {
                step.names.push_back("T" + std::to_string(rng() % (3 + i / 800)));
            } else {
                for (unsigned n = rng() % 3; n > 0; --n) step.names.push_back("L" + std::to_string(rng() % (4 + i / 800)));
            }
            for (unsigned n = rng() % 4; n > 0; --n) step.props["k" + std::to_string(rng() % (5 + i / 500))] = PV();
            order.clear();
            for (const auto& [key, value] : step.props) order.push_back(key);
            std::shuffle(order.begin(), order.end(), rng);
        }
        for (auto& [key, value] : step.props) {
            switch (rng() % 8) {
                case 0: value = PV(); break;
                case 1: value = PV("s" + std::to_string(rng() % 100)); break;
                case 2: value = PV(PV::List{PV(1), PV(0.5)}); break;
                case 3: value = rng() % 20 == 0 ? PV(noise(20000)) : PV(true); break;
                default: value = PV(static_cast<std::int64_t>(rng()) >> (rng() % 64)); break;
            }
        }
        if (edge) {
            step.source = rng() % (by_map.next_node_id() + 1);
            step.target = rng() % (by_map.next_node_id() + 1);
        }
        last[edge] = step;
        last_order[edge] = order;

        CoreResult<std::uint64_t> a = edge ? by_map.create_edge(step.source, step.target, step.names[0], step.props)
                                           : by_map.create_node(step.names, step.props);
        CoreResult<std::uint64_t> b = writer.run(refilled, step, order);
        ASSERT_EQ(a.has_value(), b.has_value()) << "record " << i;
        if (a) {
            EXPECT_EQ(*a, *b) << "record " << i;
        } else {
            EXPECT_EQ(a.error().message(), b.error().message()) << "record " << i;
        }
        if (HasFatalFailure()) return;
    }
    expect_same_graph(by_map, refilled);
    EXPECT_GT(writer.refills, 2000);
}

// Ids found in one graph are that graph's: a builder refilled for another graph (where the same names
// have other ids) has them looked up there again.
TEST(GraphBuiltCreate, RefillForAnotherGraphResolvesItsOwnIds) {
    Graph first, second;
    ASSERT_TRUE(second.create_node(std::vector<std::string>{"other", "k"}, {{"b", PV(1)}, {"a", PV(2)}}));
    CompactPropsBuilder builder;
    builder.add_int("b", 10);
    builder.add_int("a", 20);
    builder.finish_order();
    const std::vector<std::string_view> labels = {"L"};
    ASSERT_TRUE(first.create_node_built(labels, builder));
    ASSERT_TRUE(builder.refill());
    builder.add_int("b", 30);
    builder.add_int("a", 40);
    auto id = second.create_node_built(labels, builder);
    ASSERT_TRUE(id);
    const NodeRecord* rec = second.node_map().get(*id);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(named_properties(rec->properties, second.interner()),
              (std::vector<std::pair<std::string, PV>>{{"a", PV(40)}, {"b", PV(30)}}));
    ASSERT_EQ(rec->labels.size(), 1u);
    EXPECT_EQ(second.interner().name(rec->labels[0]), "L");

    // Back to the first graph, then the second graph looks the names up again and refuses the record
    // (too large): the next refill for the first graph must not take the second's ids for the first's.
    ASSERT_TRUE(builder.refill());
    builder.add_int("", 1);
    builder.add_int("", 2);
    ASSERT_TRUE(first.create_node_built(labels, builder));
    ASSERT_TRUE(builder.refill());
    builder.add_string("", noise(20000));
    builder.add_int("", 50);
    ASSERT_FALSE(second.create_node_built(labels, builder));
    ASSERT_TRUE(builder.refill());
    builder.add_int("", 60);
    builder.add_int("", 70);
    id = first.create_node_built(labels, builder);
    ASSERT_TRUE(id);
    EXPECT_EQ(named_properties(first.node_map().get(*id)->properties, first.interner()),
              (std::vector<std::pair<std::string, PV>>{{"a", PV(70)}, {"b", PV(60)}}));
    EXPECT_EQ(first.interner().name(first.node_map().get(*id)->labels[0]), "L");
}

// A refill must bring exactly the adds of the record it repeats.
TEST(GraphBuiltCreate, RefillWithOtherCountsIsRefused) {
    Graph g;
    CompactPropsBuilder builder;
    EXPECT_FALSE(builder.refill());  // nothing ordered to repeat
    builder.add_int("x", 1);
    builder.add_int("y", 2);
    EXPECT_FALSE(builder.refill());  // not ordered yet: cleared
    EXPECT_TRUE(builder.empty());
    builder.add_int("x", 1);
    builder.add_int("y", 2);
    builder.finish_order();
    ASSERT_TRUE(g.create_edge_built(0, 0, "T", builder).error().message().find("not found") != std::string::npos);
    ASSERT_TRUE(g.create_node_built({}, builder));
    for (int adds : {1, 3}) {
        ASSERT_TRUE(builder.refill());
        for (int i = 0; i < adds; ++i) builder.add_int("", i);
        EXPECT_FALSE(builder.refill_complete());
        auto r = g.create_node_built({}, builder);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("refill"), std::string::npos);
    }
    ASSERT_TRUE(builder.refill());
    builder.add_int("", 7);
    builder.add_int("", 8);
    auto id = g.create_node_built({}, builder);
    ASSERT_TRUE(id);
    EXPECT_EQ(named_properties(g.node_map().get(*id)->properties, g.interner()),
              (std::vector<std::pair<std::string, PV>>{{"x", PV(7)}, {"y", PV(8)}}));
    EXPECT_EQ(g.next_node_id(), 2u);
}


// The adjacency of every node, each list in id order (a fold and direct inserts may order it apart).
std::vector<std::vector<std::tuple<std::uint32_t, std::uint32_t, InternId>>> all_adjacency(const Graph& g, bool out) {
    std::vector<std::vector<std::tuple<std::uint32_t, std::uint32_t, InternId>>> lists(g.next_node_id());
    for (NodeId n = 0; n < g.next_node_id(); ++n) {
        for (const AdjacencyEntry& e : out ? g.out_adjacency(n) : g.in_adjacency(n)) {
            lists[n].emplace_back(e.edge, e.neighbor, e.edge_type);
        }
        std::sort(lists[n].begin(), lists[n].end());
    }
    return lists;
}

// Each edge index's name with its keys (their values) and the ids under each key.
using IndexContent = std::vector<std::pair<decltype(IndexKey::v), std::vector<std::uint64_t>>>;
std::vector<std::pair<std::string, IndexContent>> edge_index_contents(const Graph& g) {
    std::vector<std::pair<std::string, IndexContent>> out;
    for (const auto& [where, index] : g.edge_indexes().indexes()) {
        IndexContent content;
        for (auto& [key, ids] : index->entries.snapshot()) {
            std::sort(ids.begin(), ids.end());
            content.emplace_back(key.v, std::move(ids));
        }
        out.emplace_back(index->name, std::move(content));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The graph loaded with the worker (drained) against the map path's, records, edge indexes and, once the
// worker and the deferred adjacency are ended, the adjacency.
void expect_same_loaded_graph(const Graph& by_map, Graph& built) {
    expect_same_graph(by_map, built);
    EXPECT_EQ(edge_index_contents(by_map), edge_index_contents(built));
    built.store_edges_on_worker(false);
    built.defer_adjacency(false);
    EXPECT_EQ(all_adjacency(by_map, true), all_adjacency(built, true));
    EXPECT_EQ(all_adjacency(by_map, false), all_adjacency(built, false));
}

// A bulk load whose edges are stored on the worker thread, against the map path on one thread: random
// records over several batches, with new names, failures (missing ends, records too large), nodes
// between the edges, and indexes created and dropped along the way (which wait for the worker).
TEST(GraphBuiltCreate, EdgesStoredOnTheWorkerAgreeWithTheMapPath) {
    std::mt19937 rng(8);
    Graph by_map, built;
    built.defer_adjacency(true);
    built.store_edges_on_worker(true);
    CompactPropsBuilder builder;
    const auto name = [&](const char* prefix, unsigned pool) { return prefix + std::to_string(rng() % pool); };
    const auto both = [&](auto&& op) {
        auto a = op(by_map);
        auto b = op(built);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) {
            EXPECT_EQ(a.error().message(), b.error().message());
        }
    };
    constexpr int kRecords = 40000;
    for (int i = 0; i < kRecords; ++i) {
        if (i == 9000) both([](Graph& g) { return g.create_edge_index("by_k1", "T1", std::optional<std::string_view>("k1")); });
        if (i == 15000) both([](Graph& g) { return g.create_index("nodes_k2", "L1", "k2"); });
        if (i == 24000) both([](Graph& g) { return g.drop_edge_index("by_k1"); });
        if (i == 24001) both([](Graph& g) { return g.create_edge_index("by_k0", "T0", std::optional<std::string_view>("k0")); });
        if (HasFatalFailure()) return;
        // A new index holds every edge created before it, also those the worker had not stored yet.
        if (i == 9000 || i == 24001) {
            EXPECT_EQ(edge_index_contents(by_map), edge_index_contents(built)) << "index made at record " << i;
        }
        Step step;
        step.edge = i > 50 && rng() % 8 != 0;
        if (step.edge) {
            step.names.push_back(name("T", 3 + i / 8000));
            step.source = rng() % (by_map.next_node_id() + 3);
            step.target = i % 7 == 0 ? step.source : rng() % (by_map.next_node_id() + 3);
        } else {
            for (unsigned n = rng() % 3; n > 0; --n) step.names.push_back(name("L", 3 + i / 8000));
        }
        for (unsigned n = rng() % 3; n > 0; --n) {
            PV value = rng() % 500 == 0 ? PV(noise(20000)) : rng() % 2 ? PV(static_cast<std::int64_t>(rng() % 50)) : PV(name("v", 40));
            step.props.insert_or_assign(name("k", 3 + i / 6000), std::move(value));
        }
        run_both(by_map, built, builder, step, "record " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(by_map.next_edge_id(), 8 * EdgeStoreWorker::kBatch);
    built.drain_edge_stores();
    expect_same_loaded_graph(by_map, built);
    // Without the worker the graph creates edges on the calling thread again.
    builder.clear();
    ASSERT_TRUE(built.create_edge_built(0, 1, "T0", builder));
    EXPECT_EQ(built.edge_type_index().at(built.interner().lookup("T0").value()).size(),
              by_map.edge_type_index().at(by_map.interner().lookup("T0").value()).size() + 1);
}

// The batch hook of the test below: arms an allocation failure on the worker thread for its second batch
// (the first fills the maps' first blocks; a later batch disarms it, should it not have fired).
std::atomic<std::uint64_t> g_worker_fail_at{0};
std::atomic<int> g_worker_batches{0};
void arm_second_worker_batch() {
    alloc_fail::fail_nth(g_worker_batches.fetch_add(1) == 1 ? g_worker_fail_at.load() : 0);
}

// Memory running out on the edge store worker, at several points of its first batch: the batch stops at
// the edge that failed and the rest is held (the graph lacks them, nothing is half stored), the failure
// is told once, and whatever the loading thread does next stores the held edges: a drain, the next
// edge, or ending the worker. A drain that runs short itself throws and keeps them. In the end the graph
// is the one the map path makes, adjacency and edge index included.
TEST(GraphBuiltCreate, EdgesTheWorkerCouldNotStoreAreHeldAndStoredLater) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    enum class Next { Drain, ShortDrainThenDrain, NextEdge, EndWorker };
    struct Case {
        std::uint64_t fail_at;
        bool logged;
        Next next;
    };
    // A batch of these edges takes about ten allocations on the worker.
    const Case cases[] = {{1, true, Next::Drain},
                          {2, false, Next::NextEdge},
                          {3, true, Next::ShortDrainThenDrain},
                          {4, false, Next::ShortDrainThenDrain},
                          {5, true, Next::EndWorker},
                          {6, false, Next::Drain},
                          {7, true, Next::ShortDrainThenDrain},
                          {8, false, Next::EndWorker},
                          {9, true, Next::NextEdge}};
    constexpr std::size_t kNodes = 50;
    // The last edge hands the second batch over: what the test does next meets the failure.
    const std::size_t edges = 2 * EdgeStoreWorker::kBatch;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fail at " << c.fail_at << " logged " << c.logged << " next "
                                        << static_cast<int>(c.next));
        Graph by_map, built;
        for (Graph* g : {&by_map, &built}) ASSERT_TRUE(g->create_edge_index("by_w", "E", std::string_view("w")));
        built.defer_adjacency(c.logged);
        built.store_edges_on_worker(true);
        CompactPropsBuilder builder;
        for (std::size_t i = 0; i < kNodes; ++i) run_both(by_map, built, builder, Step{false, {"N"}, 0, 0, {}}, "node");
        g_worker_fail_at = c.fail_at;
        g_worker_batches = 0;
        EdgeStoreWorker::set_batch_hook(arm_second_worker_batch);
        const auto edge_step = [&](std::size_t i) {
            Step step{true, {"E"}, i % kNodes, (i * 7) % kNodes, {}};
            // No new name: one would make the loading thread wait for the worker.
            if (i % 3 != 0) step.props = {{"w", PV(static_cast<std::int64_t>(i))}};
            return step;
        };
        for (std::size_t i = 0; i < edges; ++i) run_both(by_map, built, builder, edge_step(i), "edge");
        if (HasFatalFailure()) break;
        if (c.next == Next::ShortDrainThenDrain) {
            // The loading thread runs short as well: the drain throws and the edges stay held.
            bool threw = false;
            {
                alloc_fail::Armed armed(1);
                try {
                    built.drain_edge_stores();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            EXPECT_TRUE(threw);
            // The worker is idle now: the edges from the failed one on are not in the graph, and no edge
            // is in it twice.
            EXPECT_LT(built.full_edge_map().size() + built.compact_edge_map().size(), edges);
            EXPECT_EQ(built.dirty_edges().size(), built.full_edge_map().size() + built.compact_edge_map().size());
        }
        switch (c.next) {
            case Next::Drain:
            case Next::ShortDrainThenDrain: built.drain_edge_stores(); break;
            case Next::NextEdge: run_both(by_map, built, builder, edge_step(edges), "next edge"); break;
            case Next::EndWorker: built.store_edges_on_worker(false); break;
        }
        built.drain_edge_stores();
        EdgeStoreWorker::set_batch_hook(nullptr);
        EXPECT_EQ(built.edge_store_failures(), 1u);
        EXPECT_TRUE(built.take_edge_store_failure());
        EXPECT_FALSE(built.take_edge_store_failure());
        expect_same_loaded_graph(by_map, built);
    }
    EdgeStoreWorker::set_batch_hook(nullptr);
}

// The end of a bulk load's modes runs out of memory at each of its allocations in turn (on the loading
// thread): it throws with the modes still on and nothing lost, and called again it ends them with the
// graph the map path makes, every edge in both directions of the lists once. A few entries placed one by
// one in long lists, and a batch the worker could not store (stored by the end itself, then laid out
// anew) are covered.
TEST(GraphBuiltCreate, AnEndOfTheBulkModesThatRunsShortLosesNothingAndEndsWhenCalledAgain) {
    if (!alloc_fail::available()) GTEST_SKIP() << "no allocation failures in this build";
    struct Case {
        const char* what;
        std::size_t edges_before;
        std::size_t logged_edges;
        bool worker_held;
    };
    const Case cases[] = {
        {"few logged edges over long lists", 2000, 100, false},
        {"a batch the worker could not store", 0, 2 * EdgeStoreWorker::kBatch, true},
    };
    constexpr std::size_t kNodes = 60;
    const auto edge_step = [&](std::size_t i) {
        Step step{true, {i % 5 == 0 ? "F" : "E"}, i % kNodes, (i * 7 + 3) % kNodes, {}};
        if (i % 3 != 0) step.props = {{"w", PV(static_cast<std::int64_t>(i))}};
        return step;
    };
    // Loads the case's edges into both graphs, those after `edges_before` logged and stored on the worker.
    const auto load = [&](const Case& c, Graph& by_map, Graph& built) {
        CompactPropsBuilder builder;
        for (std::size_t i = 0; i < kNodes; ++i) run_both(by_map, built, builder, Step{false, {"N"}, 0, 0, {}}, "node");
        for (std::size_t i = 0; i < c.edges_before; ++i) run_both(by_map, built, builder, edge_step(i), "edge");
        built.defer_adjacency(true);
        built.store_edges_on_worker(true);
        if (c.worker_held) {
            g_worker_fail_at = 1;
            g_worker_batches = 0;
            EdgeStoreWorker::set_batch_hook(arm_second_worker_batch);
        }
        for (std::size_t i = 0; i < c.logged_edges; ++i)
            run_both(by_map, built, builder, edge_step(c.edges_before + i), "logged edge");
    };
    {
        // One end without a failure first: the task pool makes its own blocks on first use, and a
        // failure there (the pool's, not the graph's) would leave it waiting for a task never made.
        Graph by_map, built;
        load(cases[0], by_map, built);
        built.end_bulk_modes();
    }
    for (const Case& c : cases) {
        bool fired = true;
        for (std::uint64_t n = 1; fired; n += n < 64 ? 1 : n / 8) {
            SCOPED_TRACE(testing::Message() << c.what << ", allocation " << n);
            Graph by_map, built;
            load(c, by_map, built);
            if (HasFatalFailure()) break;
            bool threw = false;
            {
                alloc_fail::Armed armed(n);
                try {
                    built.end_bulk_modes();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fired = alloc_fail::fired();
            }
            EdgeStoreWorker::set_batch_hook(nullptr);
            EXPECT_EQ(threw, fired);
            if (threw) {
                EXPECT_TRUE(built.adjacency_deferred());
                built.end_bulk_modes();
            }
            EXPECT_FALSE(built.adjacency_deferred());
            EXPECT_EQ(built.edge_store_failures(), c.worker_held ? 1u : 0u);
            expect_same_loaded_graph(by_map, built);
            if (HasFailure()) return;
        }
    }
}

// Moving a graph or dropping it while the worker holds edges: the moved-to graph has them all and no
// worker; a dropped one stores them first (the sanitizers see any write into a map already gone).
TEST(GraphBuiltCreate, MovingOrDroppingAGraphEndsItsWorker) {
    CompactPropsBuilder builder;
    const auto load = [&](Graph& g) {
        g.defer_adjacency(true);
        g.store_edges_on_worker(true);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.create_node({}, {}));
        for (std::uint64_t i = 0; i < 3 * EdgeStoreWorker::kBatch + 17; ++i) {
            builder.clear();
            builder.add_int("i", static_cast<std::int64_t>(i));
            ASSERT_TRUE(g.create_edge_built(i % 100, (i * 31) % 100, "T", builder));
        }
    };
    Graph first;
    load(first);
    if (HasFatalFailure()) return;
    Graph moved(std::move(first));
    EXPECT_EQ(moved.full_edge_map().size(), 3 * EdgeStoreWorker::kBatch + 17);
    EXPECT_EQ(moved.dirty_edges().size(), 3 * EdgeStoreWorker::kBatch + 17);
    builder.clear();
    ASSERT_TRUE(moved.create_edge_built(1, 2, "T", builder));
    EXPECT_EQ(moved.compact_edge_map().size(), 1u);
    moved.defer_adjacency(false);
    std::size_t entries = 0;
    for (NodeId n = 0; n < 100; ++n) entries += moved.out_adjacency(n).size();
    EXPECT_EQ(entries, 3 * EdgeStoreWorker::kBatch + 18);

    Graph assigned;
    {
        Graph source;
        load(source);
        if (HasFatalFailure()) return;
        assigned = std::move(source);
    }
    EXPECT_EQ(assigned.full_edge_map().size(), 3 * EdgeStoreWorker::kBatch + 17);
    {
        Graph dropped;
        load(dropped);
    }
}

}  // namespace
}  // namespace pelmanor
