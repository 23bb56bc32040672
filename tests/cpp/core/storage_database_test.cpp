// Database open, checkpoint (both ways), load and close: round trips, page-level effects of the
// incremental way, the lock, damaged files, and every failure of a checkpoint falling back safely.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/checkpoint.h"
#include "core/storage/database.h"
#include "core/storage/file_io.h"
#include "core/storage/file_names.h"
#include "core/storage/load.h"
#include "core/storage/page_log.h"
#include "core/storage/page_manager.h"
#include "core/storage/rlog/recovery.h"
#include "core/storage/rlog/rlog.h"
#include "core/storage/rlog/segment.h"
#include "core/storage/snapshot.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "database_test_util.h"
#include "rlog_test_util.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::apply_changes_b;
using testing::build_state_a;
using testing::dump_graph;
using testing::ScratchDir;

std::unique_ptr<Database> open_ok(const std::string& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? std::move(*db) : nullptr;
}

std::string reopen_dump(const std::string& path) {
    auto db = open_ok(path);
    return db ? dump_graph(db->graph()) : std::string("<open failed>");
}

class FaultGuard {
  public:
    FaultGuard() { fault::clear(); }
    ~FaultGuard() { fault::clear(); }
};

TEST(Database, NewDatabaseHasNoDataFileUntilTheFirstCheckpoint) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->page_manager(), nullptr);
        EXPECT_EQ(db->graph().node_count(), 0u);
        EXPECT_TRUE(testing::exists(lock_path(path)));
        EXPECT_FALSE(testing::exists(path));
        // Flushing an empty graph writes a complete file: header and one catalog page.
        ASSERT_TRUE(db->checkpoint());
        ASSERT_NE(db->page_manager(), nullptr);
        EXPECT_EQ(db->page_manager()->num_pages(), 1u);
        EXPECT_EQ(db->page_manager()->header().catalog_page, 0u);
        EXPECT_FALSE(testing::exists(temp_path(path)));
        EXPECT_FALSE(testing::exists(page_log_path(path)));
    }
    EXPECT_FALSE(testing::exists(lock_path(path)));
    EXPECT_EQ(std::filesystem::file_size(path), HEADER_SIZE + PAGE_SIZE);
}

TEST(Database, EmptyDataFileOpensAsNewDatabase) {
    ScratchDir dir;
    const std::string path = dir.file("g.pmdb");
    testing::write_file(path, {});
    auto db = open_ok(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->page_manager(), nullptr);
    build_state_a(db->graph(), 5);
    const std::string expected = dump_graph(db->graph());
    db.reset();  // closing with changes writes the data file
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(reopen_dump(path), expected);
}

TEST(Database, FullRewriteAndIncrementalCheckpointsRoundTrip) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    Graph expect_a, expect_b;
    build_state_a(expect_a);
    build_state_a(expect_b);
    apply_changes_b(expect_b);
    {
        auto db = open_ok(path);
        build_state_a(db->graph());
        ASSERT_TRUE(db->checkpoint());  // full rewrite
        EXPECT_FALSE(db->has_unsaved_changes());
        ASSERT_TRUE(db->read_locations());
        EXPECT_EQ(db->node_locations().size(), db->graph().node_count());
        EXPECT_EQ(db->edge_locations().size(), db->graph().edge_count());
    }
    EXPECT_EQ(reopen_dump(path), dump_graph(expect_a));
    {
        auto db = open_ok(path);
        ASSERT_NE(db->page_manager(), nullptr);
        EXPECT_FALSE(db->has_unsaved_changes());
        apply_changes_b(db->graph());
        ASSERT_TRUE(db->checkpoint());  // incremental
        ASSERT_TRUE(db->read_locations());
        EXPECT_EQ(db->node_locations().size(), db->graph().node_count());
        EXPECT_EQ(db->edge_locations().size(), db->graph().edge_count());
    }
    EXPECT_EQ(reopen_dump(path), dump_graph(expect_b));
    // The reloaded graph has the right derived structures too.
    auto db = open_ok(path);
    const Graph& g = db->graph();
    EXPECT_EQ(g.nodes_with_label("Person").size(), expect_b.nodes_with_label("Person").size());
    EXPECT_EQ(g.edges_with_type("NEW").size(), 2u);
    for (NodeId id : expect_b.node_ids()) {
        EXPECT_EQ(*g.degree(id, Direction::Both), *expect_b.degree(id, Direction::Both)) << id;
        auto got = *g.neighbors(id, Direction::Outgoing, {});
        auto want = *expect_b.neighbors(id, Direction::Outgoing, {});
        std::sort(got.begin(), got.end());  // list order follows the stored record order
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << id;
    }
    EXPECT_EQ(g.estimated_memory(), expect_b.estimated_memory());
}

// A node with a far-flung id: the load must not size its dense adjacency by that id, and the node's
// edges must still be found from both ends.
TEST(Database, SparseNodeIdsLoadWithFullAdjacency) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    constexpr NodeId far = 3'000'000'000ull;
    std::string expected;
    {
        auto db = open_ok(path);
        Graph& g = db->graph();
        const NodeId a = *g.create_node(std::vector<std::string>{"A"}, {});
        const NodeId b = *g.create_node(std::vector<std::string>{"B"}, {});
        ASSERT_TRUE(g.create_node_with_id(far, std::vector<std::string>{"Far"}, {}));
        ASSERT_TRUE(g.create_edge(a, far, "T", {}));
        ASSERT_TRUE(g.create_edge(far, b, "T", {{"w", PropertyValue(1)}}));
        ASSERT_TRUE(g.create_edge(far, far, "LOOP", {}));
        expected = dump_graph(g);
    }
    auto db = open_ok(path);
    const Graph& g = db->graph();
    EXPECT_EQ(dump_graph(g), expected);
    // Adjacency lists follow the stored record order, which the hash maps leave open: compare as sets.
    auto sorted_neighbors = [&](NodeId id, Direction dir) {
        auto v = *g.neighbors(id, dir, {});
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted_neighbors(far, Direction::Outgoing), (std::vector<NodeId>{1, far}));
    EXPECT_EQ(sorted_neighbors(far, Direction::Incoming), (std::vector<NodeId>{0, far}));
    EXPECT_EQ(sorted_neighbors(0, Direction::Outgoing), (std::vector<NodeId>{far}));
    EXPECT_EQ(sorted_neighbors(1, Direction::Incoming), (std::vector<NodeId>{far}));
    EXPECT_LT(g.out_arrays().span_count(), 10'000'000u);
}

TEST(Database, IncrementalCheckpointRewritesOnlyChangesAndReusesPages) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    auto db = open_ok(path);
    Graph& g = db->graph();
    build_state_a(g);
    ASSERT_TRUE(db->checkpoint());
    const auto bytes_before = testing::read_file(path);

    // Nothing changed: no file is touched, not even the header page.
    ASSERT_TRUE(db->checkpoint());
    EXPECT_EQ(testing::read_file(path), bytes_before);

    // A changed node gets a new slot and its old one is tombstoned.
    ASSERT_TRUE(db->read_locations());
    const RecordLocation old_loc = db->node_locations().at(1);
    const std::uint64_t catalog = db->page_manager()->header().catalog_page;
    ASSERT_TRUE(g.set_node_properties(1, {{"v", PropertyValue(1)}}));
    ASSERT_TRUE(db->checkpoint());
    ASSERT_TRUE(db->read_locations());
    const RecordLocation new_loc = db->node_locations().at(1);
    EXPECT_NE(new_loc, old_loc);
    auto old_page = db->page_manager()->page(old_loc.page);
    ASSERT_TRUE(old_page);
    EXPECT_TRUE(old_page->slot(old_loc.slot)->tombstoned());
    EXPECT_EQ(db->page_manager()->header().catalog_page, catalog);  // the freed catalog page is taken again

    // Only the schema flag: the catalog and header are rewritten, no record moves.
    ASSERT_TRUE(db->read_locations());
    const auto locs = db->node_locations();
    g.set_schema_changed();
    const std::uint64_t seq = db->page_manager()->header().checkpoint_seq;
    ASSERT_TRUE(db->checkpoint());
    EXPECT_GT(db->page_manager()->header().checkpoint_seq, seq);
    ASSERT_TRUE(db->read_locations());
    EXPECT_EQ(db->node_locations(), locs);

    // Deleting every node of a page frees it, and the next allocation takes it again.
    ASSERT_TRUE(db->read_locations());
    const std::uint64_t page = db->node_locations().at(0).page;
    std::vector<NodeId> on_page;
    for (const auto& [id, loc] : db->node_locations()) {
        if (loc.page == page) on_page.push_back(id);
    }
    for (NodeId id : on_page) ASSERT_TRUE(g.detach_delete_node(id));
    ASSERT_TRUE(db->checkpoint());
    auto freed = db->page_manager()->page(page);
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->type_byte(), static_cast<std::uint8_t>(PageType::Free));
    const auto& free_list = db->page_manager()->free_list();
    EXPECT_NE(std::find(free_list.begin(), free_list.end(), page), free_list.end());

    // A node created and deleted between checkpoints leaves nothing behind.
    const NodeId temp = *g.create_node(std::vector<std::string>{"T"}, {});
    ASSERT_TRUE(g.delete_node(temp));
    ASSERT_TRUE(db->checkpoint());
    ASSERT_TRUE(db->read_locations());
    EXPECT_FALSE(db->node_locations().contains(temp));

    // The key registry only grows in memory; a reload registers the keys the stored records use.
    const std::string expected = dump_graph(g, false);
    db.reset();
    auto again = open_ok(path);
    EXPECT_EQ(dump_graph(again->graph(), false), expected);
    EXPECT_EQ(again->graph().property_key_registry().size(), 0u);
}

TEST(Database, PlaceRecordFillsTheCurrentPageThenFirstFitThenANewPage) {
    ScratchDir dir;
    auto pm = create_data_file(dir.file("p.pmdb"));
    ASSERT_TRUE(pm);
    const std::vector<std::uint8_t> big(8000, 7);
    const std::vector<std::uint8_t> small(100, 1);
    std::optional<std::uint64_t> cur;
    auto a = place_record(*pm, big, PageType::Node, cur);
    auto b = place_record(*pm, big, PageType::Node, cur);
    auto c = place_record(*pm, big, PageType::Node, cur);  // does not fit page 0: new page 1
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->page, 0u);
    EXPECT_EQ(b->page, 0u);
    EXPECT_EQ(c->page, 1u);
    EXPECT_EQ(cur, 1u);
    auto d = place_record(*pm, small, PageType::Node, cur);  // current page has room
    EXPECT_EQ(d->page, 1u);
    auto e = place_record(*pm, big, PageType::Edge, cur = std::nullopt);  // another type: a new page
    EXPECT_EQ(e->page, 2u);
    // With no current page, the first Node page with room is used.
    cur.reset();
    auto f = place_record(*pm, small, PageType::Node, cur);
    EXPECT_EQ(f->page, 0u);
    EXPECT_EQ(cur, 0u);

    std::optional<std::uint64_t> np = 1, ep;
    ASSERT_TRUE(tombstone_location(*pm, *c, np, ep));
    ASSERT_TRUE(tombstone_location(*pm, *d, np, ep));
    EXPECT_FALSE(np.has_value());  // page 1 emptied: freed and no longer current
    EXPECT_EQ(pm->free_list().back(), 1u);
    EXPECT_EQ(tombstone_location(*pm, {99, 0}, np, ep).error().kind, CoreErrorKind::PageNotFound);
    EXPECT_EQ(tombstone_location(*pm, {0, 50}, np, ep).error().kind, CoreErrorKind::PageNotFound);

    std::optional<std::uint64_t> ac;
    auto g1 = append_record(*pm, small, PageType::Node, ac);
    EXPECT_EQ(g1->page, 1u);  // the freed page is allocated again
}

// The hint only shortens the first-fit search: with and without it every record lands in the same
// place, through records of both types, tombstones, freed pages taken again by the other type or by a
// catalog page, and records of varying sizes.
TEST(Database, PlacementHintKeepsFirstFit) {
    ScratchDir dir;
    auto with = create_data_file(dir.file("a.pmdb"));
    auto without = create_data_file(dir.file("b.pmdb"));
    ASSERT_TRUE(with && without);
    std::mt19937 rng(77);
    std::vector<RecordLocation> placed;
    // Index 0: nodes, 1: edges.
    std::optional<std::uint64_t> cur_a[2], cur_b[2];
    PlacementHint hint[2];
    const PageType types[2] = {PageType::Node, PageType::Edge};
    for (int i = 0; i < 12000; ++i) {
        if (!placed.empty() && rng() % 3 == 0) {
            const std::size_t k = rng() % placed.size();
            ASSERT_TRUE(tombstone_location(*with, placed[k], cur_a[0], cur_a[1]));
            ASSERT_TRUE(tombstone_location(*without, placed[k], cur_b[0], cur_b[1]));
            placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(k));
            continue;
        }
        if (rng() % 200 == 0 && with->num_pages() > 0) {
            // A catalog page in place of a page freed before it, as each checkpoint writes one.
            const std::uint64_t p = rng() % with->num_pages();
            bool live = false;
            for (const RecordLocation& l : placed) live = live || l.page == p;
            if (!live) {
                with->free_page(p);
                without->free_page(p);
                for (int t = 0; t < 2; ++t) {
                    if (cur_a[t] == p) cur_a[t].reset();
                    if (cur_b[t] == p) cur_b[t].reset();
                }
                EXPECT_EQ(with->allocate_page(PageType::Catalog), without->allocate_page(PageType::Catalog));
            }
        }
        const int t = rng() % 3 == 0 ? 1 : 0;
        if (rng() % 50 == 0) cur_a[t] = cur_b[t] = std::nullopt;  // as after a page was freed elsewhere
        const std::vector<std::uint8_t> rec(rng() % 4 == 0 ? 20 + rng() % 3000 : 40 + rng() % 30,
                                            static_cast<std::uint8_t>(i));
        auto a = place_record(*with, rec, types[t], cur_a[t], &hint[t]);
        auto b = place_record(*without, rec, types[t], cur_b[t]);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(*a, *b) << i;
        ASSERT_EQ(cur_a[t], cur_b[t]) << i;
        placed.push_back(*a);
    }
}

TEST(Database, StatisticsAndAuxBytesSurviveTheRoundTrip) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    GraphStats expect_stats;
    {
        auto db = open_ok(path);
        build_state_a(db->graph());
        db->graph().refresh_stats({});
        ASSERT_NE(db->graph().stats(), nullptr);
        expect_stats = *db->graph().stats();
        db->set_aux_bytes({9, 8, 7, 6});
        ASSERT_TRUE(db->checkpoint());
        EXPECT_NE(db->page_manager()->header().aux_page, 0u);
    }
    auto db = open_ok(path);
    EXPECT_EQ(db->aux_bytes(), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    ASSERT_NE(db->graph().stats(), nullptr);
    EXPECT_EQ(db->graph().stats()->node_count, expect_stats.node_count);
    EXPECT_EQ(db->graph().stats()->label_stats.size(), expect_stats.label_stats.size());
    EXPECT_EQ(stats_to_section(*db->graph().stats()).property_stats.size(),
              stats_to_section(expect_stats).property_stats.size());
}

// Index and constraint definitions go into the catalog and are re-created at load through the graph's
// create operations: what a reloaded graph holds is exactly what those operations accept on the data.
TEST(Database, IndexAndConstraintDefinitionsAreRecreatedAtLoad) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    CatalogContents before;
    {
        auto db = open_ok(path);
        Graph& g = db->graph();
        build_state_a(g);
        ASSERT_TRUE(g.create_index("by_int", "Person", "int"));
        ASSERT_TRUE(g.create_edge_index("by_weight", "KNOWS", std::string_view("weight")));
        ASSERT_TRUE(g.create_edge_index("knows_all", "LIKES", std::nullopt));
        ASSERT_TRUE(g.create_node_constraint("str_unique", "Person", "str", ConstraintKind::unique()));
        ASSERT_TRUE(g.create_edge_constraint("w_type", "KNOWS", "weight",
                                             ConstraintKind::property_type(ConstraintPropertyType::Float)));
        const std::vector<std::string> keys{"int", "str"};
        ASSERT_TRUE(g.create_composite_constraint("pair", "Person", keys, ConstraintKind::unique(), false));
        ASSERT_TRUE(g.create_node_constraint("admin_int", "Admin", "int", ConstraintKind::unique()));
        // The store does not enforce constraints; this change breaks "admin_int", which the load keeps
        // all the same: a stored constraint never disappears.
        ASSERT_TRUE(g.set_node_properties(3, {{"int", PropertyValue(-7)}}));  // node 0's value
        (void)g.create_point_index("pts", "Person", "p2");
        (void)g.create_text_index("texts", "Person", "str");
        before = GraphSnapshot::capture(g).catalog;
        ASSERT_TRUE(db->checkpoint());
    }
    auto db = open_ok(path);
    const CatalogContents after = GraphSnapshot::capture(db->graph()).catalog;
    auto sorted = [](auto v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return v;
    };
    EXPECT_EQ(sorted(after.property_indexes), sorted(before.property_indexes));
    // The user's index and the indexes backing the unique constraints.
    EXPECT_EQ(after.property_indexes.size(), 3u);
    ASSERT_EQ(before.constraints.size(), 4u);
    EXPECT_EQ(after.constraints, before.constraints);
    EXPECT_EQ(sorted(after.edge_indexes), sorted(before.edge_indexes));
    EXPECT_EQ(after.edge_indexes.size(), 2u);
    EXPECT_EQ(sorted(after.point_indexes), sorted(before.point_indexes));
    EXPECT_EQ(sorted(after.text_indexes), sorted(before.text_indexes));
    // The contents of the indexes are rebuilt from the loaded data.
    const Graph& g = db->graph();
    auto by_int = g.index_seek("Person", "int", PropertyValue(-7));
    ASSERT_TRUE(by_int.has_value());
    EXPECT_EQ(*by_int, std::vector<NodeId>{0});
    auto by_weight = g.edge_index_seek("KNOWS", "weight", PropertyValue(0.0));
    ASSERT_TRUE(by_weight.has_value());
    EXPECT_EQ(*by_weight, std::vector<EdgeId>{0});
    // Point and text index re-creation marks the catalog for the next checkpoint.
    EXPECT_EQ(db->graph().schema_changed(), !before.point_indexes.empty() || !before.text_indexes.empty());
}

TEST(Database, SecondOpenIsRefusedWhileTheFirstIsOpen) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    auto first = open_ok(path);
    ASSERT_TRUE(first);
    auto second = Database::open(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, CoreErrorKind::DatabaseLocked);
    EXPECT_EQ(second.error().message(), "database is locked: " + path + " (lock file " + lock_path(path) +
                                            " is held by another open database)");

    // From another process too.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto r = Database::open(path);
        _exit(!r && r.error().kind == CoreErrorKind::DatabaseLocked ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    first.reset();
    EXPECT_FALSE(testing::exists(lock_path(path)));
    auto third = open_ok(path);
    EXPECT_TRUE(third);
}

TEST(Database, LockFileReplacedUnderneathIsNotTrusted) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    auto first = open_ok(path);
    ASSERT_TRUE(first);
    // Someone deletes the lock file of an open database: a new opener gets a fresh file and its lock,
    // while the first still holds the old one. The check of the locked file keeps exactly one owner
    // per file at the path.
    std::filesystem::remove(lock_path(path));
    auto second = Database::open(path);
    ASSERT_TRUE(second) << second.error().message();
    auto third = Database::open(path);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, CoreErrorKind::DatabaseLocked);
}

TEST(Database, LeftoverSideFilesAreRemovedAtOpen) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 6);
    }
    const std::string expected = reopen_dump(path);
    testing::write_file(temp_path(path), testing::random_bytes(5000, 1));
    testing::write_file(page_log_path(temp_path(path)), testing::random_bytes(5000, 3));
    testing::write_file(page_log_path(path), testing::random_bytes(100, 2));  // incomplete page log
    EXPECT_EQ(reopen_dump(path), expected);
    EXPECT_FALSE(testing::exists(temp_path(path)));
    EXPECT_FALSE(testing::exists(page_log_path(temp_path(path))));
    EXPECT_FALSE(testing::exists(page_log_path(path)));
}

// Damaged files fail the open with the error of the layer that found the damage, and release the lock.
TEST(Database, DamagedDataFilesAreRefused) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 12);
    }
    const auto good = testing::read_file(path);

    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        CoreErrorKind kind;
    };
    const Case cases[] = {
        {"header checksum", [](auto& b) { b[9] ^= 1; }, CoreErrorKind::HeaderChecksumMismatch},
        {"page byte", [](auto& b) { b[HEADER_SIZE + 5000] ^= 0x40; }, CoreErrorKind::PageChecksumMismatch},
        {"bad magic", [](auto& b) { b[0] = 'X'; }, CoreErrorKind::InvalidFormat},
        {"truncated", [](auto& b) { b.resize(HEADER_SIZE + 100); }, CoreErrorKind::PageNotFound},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        testing::write_file(path, bytes);
        auto db = Database::open(path);
        ASSERT_FALSE(db) << c.what;
        EXPECT_EQ(db.error().kind, c.kind) << c.what << ": " << db.error().message();
    }
    testing::write_file(path, good);
    EXPECT_TRUE(open_ok(path));  // the failed opens released the lock
}

// The open checks each node and edge page as the load first reads it, and every other page before it; the
// page an open names is still the first damaged page of the file, whatever its kind, whatever else is
// damaged, and whichever failure the load meets first.
TEST(Database, TheFirstDamagedPageIsNamedWhateverItHolds) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        Graph& g = db->graph();
        const std::vector<std::string> person{"Person"};
        for (int i = 0; i < 3000; ++i) {
            ASSERT_TRUE(g.create_node(person, {{"name", PropertyValue("person number " + std::to_string(i))}}));
        }
        for (int i = 0; i < 6000; ++i) {
            ASSERT_TRUE(g.create_edge(i % 3000, (i * 7 + 1) % 3000, "KNOWS", {{"since", PropertyValue(i)}}));
        }
    }
    const auto good = testing::read_file(path);
    std::vector<std::uint64_t> node_pages, edge_pages, other_pages;
    std::uint64_t catalog = 0;
    std::size_t unused_node_byte = 0, unused_edge_byte = 0;
    {
        auto pm = PageManager::open(path);
        ASSERT_TRUE(pm);
        catalog = pm->header().catalog_page;
        for (std::uint64_t p = 0; p < pm->num_pages(); ++p) {
            const std::uint8_t type = (*pm->page(p)).type_byte();
            auto& list = type == static_cast<std::uint8_t>(PageType::Node)   ? node_pages
                         : type == static_cast<std::uint8_t>(PageType::Edge) ? edge_pages
                                                                             : other_pages;
            list.push_back(p);
        }
        // A byte of the free room of the last node and edge page: no reader looks at it, so only the
        // checksum tells its damage.
        for (auto [pages, out] : {std::pair{&node_pages, &unused_node_byte}, std::pair{&edge_pages, &unused_edge_byte}}) {
            ASSERT_FALSE(pages->empty());
            const PageView page = *pm->page(pages->back());
            ASSERT_LT(page.free_start(), page.free_end());
            *out = (page.free_start() + page.free_end()) / 2;
        }
    }
    ASSERT_GE(node_pages.size(), 2u);
    ASSERT_GE(edge_pages.size(), 2u);
    const auto flip = [](std::vector<std::uint8_t>& b, std::uint64_t page, std::size_t at) {
        b[HEADER_SIZE + page * PAGE_SIZE + at] ^= 0x10;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::size_t>> flips;  // (page, byte)
    };
    const std::size_t body = kPageHeaderSize + 40;  // a record or slot byte
    const std::size_t type_byte = 8;                // makes the page read as another kind
    const Case cases[] = {
        {"a node page", {{node_pages.back(), body}}},
        {"the free room of a node page", {{node_pages.back(), unused_node_byte}}},
        {"the free room of an edge page", {{edge_pages.back(), unused_edge_byte}}},
        {"an edge page", {{edge_pages.back(), body}}},
        {"the catalog page", {{catalog, body}}},
        {"an edge page's kind", {{edge_pages.front(), type_byte}}},
        {"a node page's kind", {{node_pages.front(), type_byte}}},
        {"the last edge page and the first node page", {{edge_pages.back(), body}, {node_pages.front(), body}}},
        {"an edge page and the catalog page", {{edge_pages.front(), body}, {catalog, body}}},
        {"every edge page", [&] {
             std::vector<std::pair<std::uint64_t, std::size_t>> all;
             for (std::uint64_t p : edge_pages) all.emplace_back(p, body);
             return all;
         }()},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        std::uint64_t first = UINT64_MAX;
        for (const auto& [page, at] : c.flips) {
            flip(bytes, page, at);
            first = std::min(first, page);
        }
        testing::write_file(path, bytes);
        auto db = Database::open(path);
        ASSERT_FALSE(db) << c.what;
        EXPECT_EQ(db.error().kind, CoreErrorKind::PageChecksumMismatch) << c.what << ": " << db.error().message();
        EXPECT_NE(db.error().message().find(fmt::format("on page {}:", first)), std::string::npos)
            << c.what << ": " << db.error().message();
    }

    // A failure the load meets before it reads the damaged page (a catalog page number past the end,
    // written with valid checksums) still gives way to the damaged page.
    testing::write_file(path, good);
    {
        auto pm = PageManager::open(path);
        ASSERT_TRUE(pm);
        pm->header().catalog_page = 999;
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    }
    auto bytes = testing::read_file(path);
    flip(bytes, edge_pages.back(), body);
    testing::write_file(path, bytes);
    auto db = Database::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, CoreErrorKind::PageChecksumMismatch) << db.error().message();

    testing::write_file(path, good);
    EXPECT_TRUE(open_ok(path));
}

// Damage behind valid checksums: crafted through the page manager, which recomputes them.
TEST(Database, DamagedRecordsAndCatalogBehindValidChecksums) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 12);
    }
    const auto good = testing::read_file(path);
    auto craft = [&](auto&& edit) {
        testing::write_file(path, good);
        auto pm = PageManager::open(path);
        ASSERT_TRUE(pm);
        edit(*pm);
        ASSERT_TRUE(write_pages_via_page_log(*pm));
    };
    auto first_page_of = [](const PageManager& pm, PageType type) {
        for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
            if ((*pm.page(p)).type_byte() == static_cast<std::uint8_t>(type)) return p;
        }
        return pm.num_pages();
    };

    // Catalog page past the end.
    craft([](PageManager& pm) { pm.header().catalog_page = 999; });
    EXPECT_EQ(Database::open(path).error().kind, CoreErrorKind::PageNotFound);

    // A node record with an unknown flag byte: SerializationError carrying the decoder's message.
    craft([&](PageManager& pm) {
        Page page = *pm.page_mut(first_page_of(pm, PageType::Node));
        const SlotEntry e = *page.slot(0);
        page.mutable_data()[e.offset] = 7;
    });
    auto r = Database::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::SerializationError);
    EXPECT_NE(r.error().message().find("unknown record flag"), std::string::npos) << r.error().message();

    // A slot directory entry pointing outside the page.
    craft([&](PageManager& pm) {
        Page page = *pm.page_mut(first_page_of(pm, PageType::Edge));
        page.mutable_data()[kPageHeaderSize + 2] = 0xF0;  // length of slot 0
        page.mutable_data()[kPageHeaderSize + 3] = 0x7F;
    });
    r = Database::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << r.error().message();

    // A slot count beyond what a page can hold.
    craft([&](PageManager& pm) {
        Page page = *pm.page_mut(first_page_of(pm, PageType::Node));
        page.mutable_data()[10] = 0xFF;
        page.mutable_data()[11] = 0xFF;
    });
    r = Database::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << r.error().message();

    // An edge whose end is not a stored node: the page holding node 0 is freed.
    craft([&](PageManager& pm) {
        for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
            if ((*pm.page(p)).type_byte() == static_cast<std::uint8_t>(PageType::Node)) pm.free_page(p);
        }
    });
    r = Database::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidFormat) << r.error().message();

    // An aux page number naming a Node page gives no aux bytes and no error.
    craft([&](PageManager& pm) { pm.header().aux_page = first_page_of(pm, PageType::Node); });
    auto ok = open_ok(path);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->aux_bytes().empty());
}

// Random damage inside pages behind valid checksums: every open ends in a loaded graph or an error.
TEST(Database, RandomlyDamagedPagesNeverCrashTheLoad) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 30);
        ASSERT_TRUE(db->checkpoint());
    }
    const auto good = testing::read_file(path);
    std::mt19937 rng(1234);
    // The logical log plays no part here.
    auto without_log = [](const std::string&, Graph graph,
                          std::uint64_t) -> CoreResult<std::unique_ptr<SharedGraphState>> {
        return std::make_unique<SharedGraphState>(std::move(graph));
    };
    int opened = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        testing::write_file(path, good);
        {
            auto pm = PageManager::open(path);
            ASSERT_TRUE(pm);
            const std::uint64_t p = rng() % pm->num_pages();
            Page page = *pm->page_mut(p);
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the slot directory and record bytes; sometimes the page header's counters.
                const std::size_t at =
                    rng() % 4 == 0 ? 10 + rng() % 6 : kPageHeaderSize + rng() % (PAGE_SIZE - 64);
                page.mutable_data()[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            }
            ASSERT_TRUE(write_pages_via_page_log(*pm));
        }
        auto db = Database::open(path, without_log);
        if (db) {
            ++opened;
            (void)dump_graph((*db)->graph());  // every read of the loaded graph stays within its data
        } else {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(opened + refused, 300);
}

// Every operation of a checkpoint that can fail is made to fail in turn. The failed checkpoint leaves
// the change sets in the graph and no page manager; the next checkpoint (a full rewrite) then writes
// everything, and a reopen shows exactly the changed graph.
TEST(Database, EveryFailingStepOfACheckpointFallsBackToAFullRewrite) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    Graph expect_b;
    build_state_a(expect_b, 20);
    apply_changes_b(expect_b);
    const std::string want_b = dump_graph(expect_b);

    for (const bool incremental : {true, false}) {
        for (const fault::Op op : {fault::Op::Open, fault::Op::Write, fault::Op::Sync, fault::Op::Rename}) {
            for (std::uint64_t n = 1;; ++n) {
                SCOPED_TRACE(fmt::format("{} op {} n {}", incremental ? "incremental" : "full",
                                         static_cast<int>(op), n));
                std::filesystem::remove(path);
                auto db = open_ok(path);
                ASSERT_TRUE(db);
                build_state_a(db->graph(), 20);
                ASSERT_TRUE(db->checkpoint());
                apply_changes_b(db->graph());
                if (!incremental) db->drop_page_manager_for_rewrite();
                bool failed = false;
                {
                    FaultGuard guard;
                    fault::fail_nth(op, n);
                    failed = !db->checkpoint();
                }
                if (failed) {
                    EXPECT_EQ(db->page_manager(), nullptr);
                    EXPECT_TRUE(db->has_unsaved_changes());
                    ASSERT_TRUE(db->checkpoint());
                    EXPECT_NE(db->page_manager(), nullptr);
                    EXPECT_FALSE(testing::exists(page_log_path(path)));
                }
                db.reset();
                EXPECT_EQ(reopen_dump(path), want_b);
                if (!failed) break;
                ASSERT_LT(n, 200u);
            }
        }
    }
}

// The checkpoint LSN is the log's next LSN; logged transactions up to it are not needed at open, and
// logged transactions after it cannot be dropped silently.
TEST(Database, CheckpointRecordsTheLogPositionAndOpenRefusesUnreplayedCommits) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = Database::open(path, recover_without_replay);
        ASSERT_TRUE(db);
        build_state_a((*db)->graph(), 4);
        auto ops = rlog_test::batch_ops(1);
        ASSERT_TRUE((*db)->shared_state().rlog->commit(ops.view(), 1));
        const std::uint64_t next = rlog_next_lsn((*db)->shared_state().rlog.get());
        EXPECT_GT(next, 0u);
        ASSERT_TRUE((*db)->checkpoint());
        EXPECT_EQ((*db)->page_manager()->header().checkpoint_lsn, next);
    }
    {
        auto db = Database::open(
            path, recover_without_replay);  // the logged batch lies at or below the checkpoint LSN
        ASSERT_TRUE(db);
        auto ops = rlog_test::batch_ops(2);
        ASSERT_TRUE((*db)->shared_state().rlog->commit(ops.view(), 2));
    }  // closed without changes of the graph: no checkpoint covers the second batch
    auto r = Database::open(path, recover_without_replay);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::WalRecoveryFailed);
}

// Segments wholly covered by a checkpoint are deleted; the active one and later ones stay.
// Committed transactions that no checkpoint covers are replayed at open, exactly once.
TEST(Database, CommittedTransactionsSurviveACrashAndReplayOnce) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto db = Database::open(path);
        if (!db) _exit(10);
        build_state_a((*db)->graph(), 6);
        if (!(*db)->checkpoint()) _exit(11);
        auto tx = WriteTransaction::begin((*db)->shared_state());
        const std::vector<std::string> labels{"Logged"};
        auto n = tx->create_node(labels, {{"x", PropertyValue(1)}});
        if (!n || !tx->create_edge(*n, 0, "AFTER", {}) ||
            !tx->set_node_properties(1, {{"y", PropertyValue(2)}})) {
            _exit(12);
        }
        if (!tx->commit()) _exit(13);
        ::raise(SIGKILL);  // no close, no checkpoint: the transaction lives only in the log
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);

    Graph expected;
    build_state_a(expected, 6);
    const NodeId n = *expected.create_node(std::vector<std::string>{"Logged"}, {{"x", PropertyValue(1)}});
    ASSERT_TRUE(expected.create_edge(n, 0, "AFTER", {}));
    ASSERT_TRUE(expected.set_node_properties(1, {{"y", PropertyValue(2)}}));
    {
        // The ordinary open reads the log beside the load of the data file; a recovery step given by the
        // caller runs after the load. Both replay the batch (the second on a copy of the files).
        const std::filesystem::path copy = dir.file("copy");
        std::filesystem::create_directories(copy);
        for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            if (f.is_regular_file()) std::filesystem::copy_file(f.path(), copy / f.path().filename());
        }
        auto after = Database::open((copy / "graph.pmdb").string(), recover_with_replay);
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(dump_graph((*after)->graph(), false), dump_graph(expected, false));
    }
    {
        auto db = open_ok(path);
        ASSERT_TRUE(db);
        EXPECT_EQ(dump_graph(db->graph(), false), dump_graph(expected, false));
    }  // closing checkpoints the replayed changes; the log's batch then lies below the checkpoint LSN
    auto db = open_ok(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(dump_graph(db->graph(), false), dump_graph(expected, false));
}

// A checkpoint asked for on the thread that holds the open transaction fails at once instead of
// waiting for itself.
TEST(Database, CheckpointOnTheTransactionThreadFailsInsteadOfHanging) {
    ScratchDir dir;
    auto db = open_ok(dir.file("graph.pmdb"));
    auto tx = WriteTransaction::begin(db->shared_state());
    auto r = db->checkpoint();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::WriteConflict);
    tx->abort();
    EXPECT_TRUE(db->checkpoint());
}

TEST(Database, CheckpointPrunesCoveredLogSegments) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    auto small_segments = [](const std::string& data_path, Graph graph,
                             std::uint64_t lsn) -> CoreResult<std::unique_ptr<SharedGraphState>> {
        auto rec = read_rlog_for_recovery(data_path, lsn);
        if (!rec) return core_fail(std::move(rec.error()));
        auto log = open_rlog_for_append(*rec, {kRlogMinSegmentSize});
        if (!log) return core_fail(std::move(log.error()));
        auto state = std::make_unique<SharedGraphState>(std::move(graph));
        state->rlog = std::move(*log);
        return state;
    };
    auto db = Database::open(path, small_segments);
    ASSERT_TRUE(db);
    Rlog& log = *(*db)->shared_state().rlog;
    for (std::uint64_t i = 1; i <= 60; ++i) {
        auto ops = rlog_test::batch_ops(i, 4000);
        ASSERT_TRUE(log.commit(ops.view(), i));
    }
    auto segments = [&] { return *list_rlog_segments(log.directory(), log.data_file_name()); };
    const std::size_t before = segments().size();
    ASSERT_GT(before, 2u);
    auto only_the_current_segment_is_left = [&] {
        const auto after = segments();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(log.directory() + "/" + std::filesystem::path(after[0]).filename().string(),
                  log.current_segment_path());
        EXPECT_EQ((*db)->page_manager()->header().checkpoint_lsn, log.next_lsn());
    };
    ASSERT_TRUE((*db)->checkpoint());  // a full rewrite
    only_the_current_segment_is_left();
    for (std::uint64_t i = 61; i <= 120; ++i) {
        auto ops = rlog_test::batch_ops(i, 4000);
        ASSERT_TRUE(log.commit(ops.view(), i));
    }
    ASSERT_GT(segments().size(), 2u);
    (*db)->graph().set_schema_changed();
    ASSERT_TRUE((*db)->checkpoint());  // incremental
    only_the_current_segment_is_left();
}

TEST(Database, OpenTakesTheRecoveryStepGiven) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_ok(path);
        build_state_a(db->graph(), 3);
    }
    static std::uint64_t seen_lsn = ~0ull;
    static std::uint64_t seen_nodes = 0;
    auto recover = [](const std::string&, Graph graph,
                      std::uint64_t lsn) -> CoreResult<std::unique_ptr<SharedGraphState>> {
        seen_lsn = lsn;
        seen_nodes = graph.node_count();
        return std::make_unique<SharedGraphState>(std::move(graph));
    };
    auto db = Database::open(path, recover);
    ASSERT_TRUE(db);
    EXPECT_EQ(seen_lsn, 0u);
    EXPECT_EQ(seen_nodes, 3u);
    EXPECT_EQ((*db)->shared_state().rlog, nullptr);
}

}  // namespace
}  // namespace pelmanor
