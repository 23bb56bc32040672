// Incremental checkpoints after a load or a full rewrite find the old records of what changed through
// each page's span of ids, without reading every record location back. Sessions of random changes
// (records that grow out of their pages, deletions, records created and deleted between checkpoints)
// against an in-memory model: after every session the file must hold exactly one live record per node
// and edge of the model and reopen to the model, and the locations a checkpoint looked up must be those a
// full read of the file gives. A killed child (a real process, SIGKILL) that loaded its file and
// checkpoints round after round leaves a file that reopens to an acknowledged round or the next.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/checkpoint.h"
#include "core/storage/database.h"
#include "core/storage/load.h"
#include "core/storage/page_manager.h"
#include "core/storage/page_summary.h"
#include "database_test_util.h"
#include "kill_by_progress.h"
#include "storage_test_util.h"

namespace pelmanor {
namespace {

using testing::build_state_a;
using testing::dump_graph;
using testing::every_kind;
using testing::ScratchDir;

std::unique_ptr<Database> open_for_lookup(const std::string& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? std::move(*db) : nullptr;
}

// Random changes; the same seed on two equal graphs makes the same changes. Some records grow past a
// page's room or shrink back, so they move between pages.
void random_changes(Graph& g, std::mt19937_64& rng, int count) {
    for (int i = 0; i < count; ++i) {
        auto nodes = g.node_ids();
        std::sort(nodes.begin(), nodes.end());
        auto edges = g.edge_ids();
        std::sort(edges.begin(), edges.end());
        const auto pick = [&](const auto& ids) { return ids[rng() % ids.size()]; };
        const unsigned op = static_cast<unsigned>(rng() % 8);
        if (nodes.size() < 4 || op == 0) {
            const int k = static_cast<int>(rng() % 1000);
            (void)g.create_node(std::vector<std::string>{k % 2 ? "A" : "B"},
                                k % 3 ? every_kind(k) : PropertyValue::Map{});
        } else if (op == 1) {
            const std::size_t len = rng() % 2 ? rng() % 40 : 2000 + rng() % 6000;
            (void)g.set_node_properties(pick(nodes), {{"big", PropertyValue(std::string(len, 'x'))}});
        } else if (op == 2) {
            (void)g.detach_delete_node(pick(nodes));
        } else if (op == 3) {
            PropertyValue::Map props;
            if (rng() % 2) props["w"] = PropertyValue(static_cast<std::int64_t>(rng() % 100));
            (void)g.create_edge(pick(nodes), pick(nodes), "R", props);
        } else if (op == 4 && !edges.empty()) {
            (void)g.set_edge_properties(pick(edges), {{"w", PropertyValue(std::string(rng() % 300, 'e'))}});
        } else if (op == 5 && !edges.empty()) {
            (void)g.delete_edge(pick(edges));
        } else if (op == 6) {
            (void)g.add_label(pick(nodes), "L");
        } else {
            // Created and gone again before any checkpoint sees it.
            const NodeId n = *g.create_node(std::vector<std::string>{"T"}, {});
            (void)g.create_edge(n, pick(nodes), "R", {});
            (void)g.detach_delete_node(n);
        }
    }
}

// Every node and edge changed: each one's old record has to be found, whatever its place in its page.
void change_all(Graph& g, int mark) {
    for (NodeId id : g.node_ids()) (void)g.set_node_properties(id, {{"all", PropertyValue(mark)}});
    for (EdgeId id : g.edge_ids()) (void)g.set_edge_properties(id, {{"all", PropertyValue(mark)}});
}

// The ids of the live node and edge records of a closed data file, repeats kept.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> live_record_ids(const std::string& path) {
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint64_t> edges;
    auto pm = PageManager::open(path);
    EXPECT_TRUE(pm.has_value()) << (pm ? "" : pm.error().message());
    if (!pm) return {};
    for (std::uint64_t p = 0; p < pm->num_pages(); ++p) {
        auto read = for_each_record_id(*pm, p, [&](bool node, std::uint64_t id, RecordLocation) {
            (node ? nodes : edges).push_back(id);
        });
        EXPECT_TRUE(read.has_value());
    }
    std::sort(nodes.begin(), nodes.end());
    std::sort(edges.begin(), edges.end());
    return {nodes, edges};
}

// The closed file holds one live record per node and edge of the model, and reopens to it.
void expect_file_holds(const std::string& path, const Graph& model) {
    auto [nodes, edges] = live_record_ids(path);
    auto want_nodes = model.node_ids();
    auto want_edges = model.edge_ids();
    std::sort(want_nodes.begin(), want_nodes.end());
    std::sort(want_edges.begin(), want_edges.end());
    EXPECT_EQ(nodes, std::vector<std::uint64_t>(want_nodes.begin(), want_nodes.end()));
    EXPECT_EQ(edges, std::vector<std::uint64_t>(want_edges.begin(), want_edges.end()));
    auto db = open_for_lookup(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(dump_graph(db->graph(), false), dump_graph(model, false));
}

// Every location the maps hold (those looked up or placed since the load) is where a full read of the
// file finds that record.
void expect_held_locations_exact(Database& db) {
    std::vector<std::pair<std::uint64_t, RecordLocation>> nodes(db.node_locations().begin(),
                                                                db.node_locations().end());
    std::vector<std::pair<std::uint64_t, RecordLocation>> edges(db.edge_locations().begin(),
                                                                db.edge_locations().end());
    ASSERT_TRUE(db.read_locations());
    for (const auto& [id, loc] : nodes) {
        const RecordLocation* full = db.node_locations().get(id);
        ASSERT_NE(full, nullptr) << "node " << id;
        EXPECT_EQ(*full, loc) << "node " << id;
    }
    for (const auto& [id, loc] : edges) {
        const RecordLocation* full = db.edge_locations().get(id);
        ASSERT_NE(full, nullptr) << "edge " << id;
        EXPECT_EQ(*full, loc) << "edge " << id;
    }
}

TEST(RecordLookup, SessionsOfRandomChangesKeepOneLiveRecordPerId) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScratchDir dir;
        const std::string path = dir.file("graph.pmdb");
        Graph model;
        std::mt19937_64 model_rng(seed);
        std::mt19937_64 db_rng(seed);
        {
            // A full rewrite, then incremental checkpoints on the spans it noted.
            auto db = open_for_lookup(path);
            ASSERT_TRUE(db);
            build_state_a(db->graph(), 200);
            build_state_a(model, 200);
            ASSERT_TRUE(db->checkpoint());
            random_changes(db->graph(), db_rng, 60);
            random_changes(model, model_rng, 60);
            ASSERT_TRUE(db->checkpoint());
            EXPECT_LT(db->node_locations().size(), db->graph().node_count()) << "looked up only what changed";
            change_all(db->graph(), 0);
            change_all(model, 0);
            ASSERT_TRUE(db->checkpoint());
            expect_held_locations_exact(*db);
        }
        expect_file_holds(path, model);
        for (int session = 1; session <= 4; ++session) {
            SCOPED_TRACE("session " + std::to_string(session));
            {
                // Loaded from the file: the spans come from the loader.
                auto db = open_for_lookup(path);
                ASSERT_TRUE(db);
                random_changes(db->graph(), db_rng, 40);
                random_changes(model, model_rng, 40);
                if (session == 3) {
                    change_all(db->graph(), session);
                    change_all(model, session);
                }
                ASSERT_TRUE(db->checkpoint());
                random_changes(db->graph(), db_rng, 40);
                random_changes(model, model_rng, 40);
                if (session % 2 == 0) {
                    ASSERT_TRUE(db->checkpoint());
                    expect_held_locations_exact(*db);
                }
                // Otherwise closing writes the rest.
            }
            expect_file_holds(path, model);
        }
    }
}

TEST(RecordLookup, SpansHoldEveryIdTheyWereGiven) {
    PageIdSpans spans;
    spans.assign(4);
    spans.cover(1, 10);
    spans.cover(1, 4);
    spans.cover(3, 7, 9);
    spans.cover(6, std::uint64_t{1} << 40);  // past the pages assigned
    struct Case {
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> pages;
    };
    const Case cases[] = {
        {{}, {}},
        {{3}, {}},
        {{4}, {1}},
        {{8}, {1, 3}},
        {{11, 12}, {}},
        {{0, 5, 100}, {1}},
        {{std::uint64_t{1} << 40}, {6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spans.pages_holding(c.ids), c.pages) << fmt::format("{}", fmt::join(c.ids, ","));
    }
}

// What the loader notes of each page is what the page says: the span holds every live record's id, and
// the room is the page's free space less a slot entry for a page of that type, -1 for any other.
TEST(RecordLookup, LoaderNotesEachPagesIdsAndRoom) {
    ScratchDir dir;
    const std::string path = dir.file("graph.pmdb");
    {
        auto db = open_for_lookup(path);
        ASSERT_TRUE(db);
        build_state_a(db->graph(), 300);
        ASSERT_TRUE(db->checkpoint());
        std::mt19937_64 rng(5);
        random_changes(db->graph(), rng, 80);  // incremental: records move, pages fill unevenly
    }
    auto loaded = load_sections(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_TRUE(loaded->locations_on_file) << "the file loads the direct way";
    const PageManager& pm = loaded->page_manager;
    const RecordPageSummary& summary = loaded->pages;
    ASSERT_EQ(summary.node_room.size(), pm.num_pages());
    ASSERT_EQ(summary.edge_room.size(), pm.num_pages());
    std::size_t records = 0;
    for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
        const PageView page = *pm.page(p);
        const auto room = static_cast<std::int32_t>(page.free_space()) - static_cast<std::int32_t>(kSlotEntrySize);
        const bool node = page.type_byte() == static_cast<std::uint8_t>(PageType::Node);
        const bool edge = page.type_byte() == static_cast<std::uint8_t>(PageType::Edge);
        EXPECT_EQ(summary.node_room[p], node ? room : -1) << "page " << p;
        EXPECT_EQ(summary.edge_room[p], edge ? room : -1) << "page " << p;
        ASSERT_TRUE(for_each_record_id(pm, p, [&](bool, std::uint64_t id, RecordLocation) {
            ++records;
            EXPECT_TRUE(summary.spans.holds(p, id)) << "page " << p << " id " << id;
        }));
    }
    EXPECT_GT(records, 300u);
}

// The crash child: opens (loads) the file, then changes and checkpoints round after round, writing
// each acknowledged round to the descriptor named in the environment; killed by the parent.
void lookup_round(Graph& g, int round) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(round));
    random_changes(g, rng, 25);
}

constexpr int kCrashRounds = 40;

// Disabled: it runs only when the crash test below starts it in its child process.
TEST(RecordLookupCrash, DISABLED_ChildCheckpointsRounds) {
    const char* path = std::getenv("PELMANOR_LOOKUP_CRASH_PATH");
    const char* fd_text = std::getenv("PELMANOR_LOOKUP_CRASH_FD");
    if (path == nullptr || fd_text == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
    const int fd = std::atoi(fd_text);
    auto db = Database::open(path);
    if (!db) _exit(10);
    for (int r = 1; r <= kCrashRounds; ++r) {
        lookup_round((*db)->graph(), r);
        if (!(*db)->checkpoint()) _exit(11);
        if (::write(fd, &r, sizeof r) != sizeof r) _exit(12);
    }
    ::raise(SIGKILL);
}

TEST(RecordLookupCrash, KilledWhileCheckpointingALoadedFile) {
    std::vector<std::string> states;  // states[r]: the graph after round r (0: as built)
    {
        Graph g;
        build_state_a(g, 300);
        states.push_back(dump_graph(g, false));
        for (int r = 1; r <= kCrashRounds; ++r) {
            lookup_round(g, r);
            states.push_back(dump_graph(g, false));
        }
    }
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int run = 0; run < 6; ++run) {
        ScratchDir dir;
        const std::string path = dir.file("graph.pmdb");
        {
            auto db = open_for_lookup(path);
            ASSERT_TRUE(db);
            build_state_a(db->graph(), 300);
        }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A fresh process image: the child loads the file on a worker pool of its own.
            ::close(fds[0]);
            ::setenv("PELMANOR_LOOKUP_CRASH_PATH", path.c_str(), 1);
            ::setenv("PELMANOR_LOOKUP_CRASH_FD", std::to_string(fds[1]).c_str(), 1);
            ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=RecordLookupCrash.DISABLED_ChildCheckpointsRounds", static_cast<char*>(nullptr));
            _exit(20);
        }
        ::close(fds[1]);
        int last = std::max(0, crash_test::kill_after_round(pid, fds[0], static_cast<int>(rng() % kCrashRounds), rng));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
        int r = 0;
        while (::read(fds[0], &r, sizeof r) == sizeof r) last = r;
        ::close(fds[0]);
        auto db = open_for_lookup(path);
        ASSERT_TRUE(db);
        const std::string got = dump_graph(db->graph(), false);
        const bool ok = got == states[static_cast<std::size_t>(last)] ||
                        (last < kCrashRounds && got == states[static_cast<std::size_t>(last + 1)]);
        EXPECT_TRUE(ok) << "run " << run << ": last acknowledged round " << last;
    }
}

}  // namespace
}  // namespace pelmanor
