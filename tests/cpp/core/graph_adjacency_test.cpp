#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph/adjacency.h"

namespace pelmanor {
namespace {

using Entries = std::vector<AdjacencyEntry>;

Entries list(const AdjacencyArrays& a, std::uint64_t node) {
    auto s = a.entries(node);
    return Entries(s.begin(), s.end());
}

TEST(AdjacencyBuild, EmptyEdgeListGivesEmptySpans) {
    auto [out, in] = AdjacencyArrays::rebuild_parallel({}, 3);
    EXPECT_EQ(out.span_count(), 3u);
    EXPECT_EQ(in.span_count(), 3u);
    EXPECT_EQ(out.dense_entry_count(), 0u);
    for (std::uint64_t n = 0; n < 3; ++n) EXPECT_EQ(out.len(n), 0u);
    auto [out0, in0] = AdjacencyArrays::rebuild_parallel({}, 0);
    EXPECT_EQ(out0.span_count(), 0u);
    EXPECT_EQ(in0.span_count(), 0u);
}

TEST(AdjacencyBuild, CountingSortKeepsEdgeListOrder) {
    // Parallel edges 0->1 (ids 5 and 2), a self-loop on 1, an edge 2->0, and an edge whose source is past N.
    const std::vector<AdjacencyEdge> edges = {
        {5, 0, 1, 7}, {3, 1, 1, 8}, {2, 0, 1, 7}, {9, 2, 0, 9}, {4, 3, 0, 9}, {6, 0, 3, 7},
    };
    auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, 3);
    EXPECT_EQ(list(out, 0), (Entries{{5, 1, 7}, {2, 1, 7}, {6, 3, 7}}));
    EXPECT_EQ(list(out, 1), (Entries{{3, 1, 8}}));
    EXPECT_EQ(list(out, 2), (Entries{{9, 0, 9}}));
    EXPECT_EQ(list(in, 0), (Entries{{9, 2, 9}, {4, 3, 9}}));
    EXPECT_EQ(list(in, 1), (Entries{{5, 0, 7}, {3, 1, 8}, {2, 0, 7}}));
    EXPECT_EQ(list(in, 2), Entries{});
    // Node 3 is at N: edge 4 leaves it and edge 6 enters it; neither direction holds them for node 3.
    EXPECT_EQ(list(out, 3), Entries{});
    EXPECT_EQ(list(in, 3), Entries{});
    EXPECT_EQ(out.dense_entry_count(), 5u);
    EXPECT_EQ(in.dense_entry_count(), 5u);
    EXPECT_EQ(out.overflow_list_count(), 0u);
}

TEST(AdjacencyOverflow, ChangesShadowTheSpan) {
    const std::vector<AdjacencyEdge> edges = {{1, 0, 1, 0}, {2, 0, 2, 0}, {3, 1, 2, 0}};
    auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, 3);

    // Removing an id that is not there keeps the contents but gives the node an overflow list.
    out.remove_entry(0, 99);
    EXPECT_TRUE(out.has_overflow(0));
    EXPECT_EQ(list(out, 0), (Entries{{1, 1, 0}, {2, 2, 0}}));

    // Add then remove the same id restores contents and order; an id present twice goes twice.
    out.add_entry(1, {7, 0, 0});
    out.add_entry(1, {7, 0, 0});
    EXPECT_EQ(out.len(1), 3u);
    out.remove_entry(1, 7);
    EXPECT_EQ(list(out, 1), (Entries{{3, 2, 0}}));

    // A node past the spans starts empty and holds exactly what was added.
    EXPECT_EQ(out.len(10), 0u);
    out.add_entry(10, {4, 0, 1});
    EXPECT_EQ(list(out, 10), (Entries{{4, 0, 1}}));

    // clear_node on a node with a dense span leaves an empty overflow list shadowing it.
    out.clear_node(0);
    EXPECT_TRUE(out.has_overflow(0));
    EXPECT_EQ(out.len(0), 0u);
    // ... and on a node without span entries it removes the overflow list.
    out.clear_node(10);
    EXPECT_FALSE(out.has_overflow(10));
    EXPECT_EQ(out.len(10), 0u);
    // The dense part never moves.
    EXPECT_EQ(out.dense_entry_count(), 3u);
}

TEST(AdjacencyOverflow, GraphWithoutBuildKeepsEverythingInOverflow) {
    AdjacencyArrays a;
    a.add_entry(0, {1, 2, 3});
    a.add_entry(0, {2, 3, 3});
    a.remove_entries_if(0, [](std::uint32_t e) { return e == 1; });
    EXPECT_EQ(list(a, 0), (Entries{{2, 3, 3}}));
    EXPECT_EQ(a.span_count(), 0u);
    EXPECT_EQ(a.overflow_list_count(), 1u);
}

// Random adds, removals and clears against a plain per-node model, over a built dense part, with enough
// traffic that lists move many times and the arena packs its lists more than once. Folding the lists into
// the dense part must then keep every list, and later changes must still work on the folded arrays.
TEST(AdjacencyOverflow, ArenaListsFollowAModelThroughMovesPackingAndFolding) {
    constexpr std::uint32_t kNodes = 3000;
    std::mt19937 rng(7);
    std::vector<AdjacencyEdge> edges;
    std::vector<Entries> model(kNodes + 200);
    std::uint32_t next_edge = 0;
    for (; next_edge < 5000; ++next_edge) {
        const std::uint32_t s = rng() % kNodes;
        const std::uint32_t t = rng() % kNodes;
        edges.push_back({next_edge, s, t, next_edge % 3});
        model[s].push_back({next_edge, t, next_edge % 3});
    }
    auto built = AdjacencyArrays::rebuild_parallel(edges, kNodes);
    AdjacencyArrays a = std::move(built.first);

    const auto check_all = [&](const char* when) {
        for (std::uint32_t n = 0; n < model.size(); ++n) {
            ASSERT_EQ(list(a, n), model[n]) << when << ", node " << n;
            ASSERT_EQ(a.len(n), model[n].size()) << when << ", node " << n;
        }
    };
    const auto run = [&](int ops) {
        for (int i = 0; i < ops; ++i) {
            // Past the spans too, where nodes live only in the overflow.
            const std::uint32_t n = rng() % model.size();
            const unsigned what = rng() % 100;
            if (what < 85) {
                const AdjacencyEntry e{next_edge++, static_cast<std::uint32_t>(rng() % kNodes), 1};
                a.add_entry(n, e);
                model[n].push_back(e);
            } else if (what < 97) {
                if (model[n].empty()) continue;
                const std::uint32_t edge = model[n][rng() % model[n].size()].edge;
                a.remove_entry(n, edge);
                std::erase_if(model[n], [&](const AdjacencyEntry& e) { return e.edge == edge; });
            } else {
                a.clear_node(n);
                model[n].clear();
            }
        }
    };
    run(400'000);
    check_all("after the changes");

    a.compact();
    EXPECT_EQ(a.overflow_list_count(), 0u);
    EXPECT_EQ(a.span_count(), model.size());
    check_all("after folding");

    run(50'000);
    check_all("after changes to the folded arrays");
    a.compact();
    check_all("after folding again");
}

// A bulk load's log: edges logged for both directions are not placed until a read or a change of a
// direction folds them into that direction; every fold must leave the lists exactly as adding the entries
// one by one would, and the log empties once both directions folded it. Runs over arrays that start
// empty, built, and with overflow lists; logs long enough to rebuild the dense part and short enough to
// be placed one by one; folds forced by each kind of access, one direction ahead of the other.
// The ends of logged edges, by edge id, as a graph's records would give them.
class EdgeTable final : public AdjacencyLog::Source {
  public:
    std::size_t ends(std::uint32_t first, std::uint32_t count, AdjacencyLog::Edge* out) const override {
        std::size_t n = 0;
        for (std::uint64_t id = first; id < std::uint64_t{first} + count; ++id) {
            if (id < edges.size() && present[id]) out[n++] = edges[id];
        }
        return n;
    }
    std::uint64_t node_bound() const override { return bound; }
    void add(const AdjacencyLog::Edge& e) {
        bound = std::max<std::uint64_t>({bound, std::uint64_t{e.source} + 1, std::uint64_t{e.target} + 1});
        if (e.edge >= edges.size()) {
            edges.resize(e.edge + 1);
            present.resize(e.edge + 1);
        }
        edges[e.edge] = e;
        present[e.edge] = true;
    }
    std::vector<AdjacencyLog::Edge> edges;
    std::vector<bool> present;
    std::uint64_t bound = 0;
};

// Both directions' lists beside the lists adding each entry gives, over `nodes` nodes and `extra` more
// past the built spans, in one of three start states: empty (0), built from `built` random edges of type
// `built_type` (1), and built with `overflow` more entries of type `overflow_type` added to overflow
// lists (2).
struct ModelledLists {
    std::vector<Entries> out_model, in_model;
    std::uint32_t next_edge = 0;
    AdjacencyArrays out, in;

    ModelledLists(int start, std::mt19937& rng, std::uint32_t nodes, std::uint32_t extra, int built,
                  std::uint32_t built_type, int overflow, std::uint32_t overflow_type)
        : out_model(nodes + extra), in_model(nodes + extra) {
        if (start != 0) {
            std::vector<AdjacencyEdge> edges;
            for (int i = 0; i < built; ++i) {
                const auto e = add(rng() % nodes, rng() % nodes, built_type);
                edges.push_back({e.edge, e.source, e.target, e.edge_type});
            }
            std::tie(out, in) = AdjacencyArrays::rebuild_parallel(edges, nodes);
        }
        if (start == 2) {
            for (int i = 0; i < overflow; ++i) {
                const auto e = add(rng() % nodes, rng() % nodes, overflow_type);
                out.add_entry(e.source, {e.edge, e.target, overflow_type});
                in.add_entry(e.target, {e.edge, e.source, overflow_type});
            }
        }
    }
    // An edge in the model (not in the arrays).
    AdjacencyLog::Edge add(std::uint32_t s, std::uint32_t t, std::uint32_t type) {
        out_model[s].push_back({next_edge, t, type});
        in_model[t].push_back({next_edge, s, type});
        return AdjacencyLog::Edge{next_edge++, s, t, type};
    }
};

TEST(AdjacencyLogFold, LoggedEdgesFoldIntoTheListsAddingThemWouldGive) {
    constexpr std::uint32_t kNodes = 2000;
    for (int start = 0; start < 3; ++start) {
        std::mt19937 rng(11 + start);
        ModelledLists lists(start, rng, kNodes, 100, 6000, 2, 500, 1);
        std::vector<Entries>& out_model = lists.out_model;
        std::vector<Entries>& in_model = lists.in_model;
        AdjacencyArrays& out = lists.out;
        AdjacencyArrays& in = lists.in;
        const auto model_add = [&](std::uint32_t s, std::uint32_t t, std::uint32_t type) { return lists.add(s, t, type); };
        const auto check = [&](const AdjacencyArrays& a, const std::vector<Entries>& model, const std::string& when) {
            for (std::uint32_t n = 0; n < model.size(); ++n) {
                ASSERT_EQ(list(a, n), model[n]) << when << ", start " << start << ", node " << n;
            }
        };
        EdgeTable table;
        AdjacencyLog log;
        log.source = &table;
        const auto log_edge = [&](const AdjacencyLog::Edge& e) {
            table.add(e);
            log.push(e.edge);
        };
        out.attach_log(&log, true);
        in.attach_log(&log, false);
        for (int round = 0; round < 12; ++round) {
            // Long logs rebuild the dense part, short ones are placed entry by entry. Nodes past the spans
            // too, where a node has no list yet.
            const int adds = round % 3 == 2 ? 40 : 9000;
            for (int i = 0; i < adds; ++i) {
                log_edge(model_add(rng() % out_model.size(), rng() % in_model.size(), i % 4u));
            }
            // Odd rounds touch the incoming side first.
            AdjacencyArrays& first = round % 2 == 0 ? out : in;
            AdjacencyArrays& second = round % 2 == 0 ? in : out;
            std::vector<Entries>& first_model = round % 2 == 0 ? out_model : in_model;
            std::vector<Entries>& second_model = round % 2 == 0 ? in_model : out_model;
            ASSERT_EQ(first.pending_count(), static_cast<std::size_t>(adds));
            const std::uint32_t n = rng() % kNodes;
            switch (round % 4) {
                case 0:
                    EXPECT_EQ(first.len(n), first_model[n].size());
                    break;
                case 1:
                    if (!first_model[n].empty()) {
                        const std::uint32_t edge = first_model[n].front().edge;
                        first.remove_entry(n, edge);
                        std::erase_if(first_model[n], [&](const AdjacencyEntry& e) { return e.edge == edge; });
                    }
                    break;
                case 2:
                    first.clear_node(n);
                    first_model[n].clear();
                    break;
                default:
                    EXPECT_EQ(list(first, n), first_model[n]);
                    break;
            }
            EXPECT_EQ(first.pending_count(), 0u);
            EXPECT_EQ(second.pending_count(), static_cast<std::size_t>(adds));
            EXPECT_EQ(log.size, static_cast<std::size_t>(adds));
            check(first, first_model, "round " + std::to_string(round) + ", first side");
            check(second, second_model, "round " + std::to_string(round) + ", second side");
            EXPECT_EQ(second.pending_count(), 0u);
            EXPECT_EQ(log.runs.capacity(), 0u) << "the log is given back once both sides folded it";
        }
        for (int i = 0; i < 5000; ++i) log_edge(model_add(rng() % kNodes, rng() % kNodes, 3));
        out.attach_log(nullptr, true);
        EXPECT_EQ(log.size, 5000u);
        in.attach_log(nullptr, false);
        EXPECT_EQ(log.size, 0u);
        check(out, out_model, "after detaching");
        check(in, in_model, "after detaching");
    }
}

// A long log folded on the pool in parts, against the same entries added one by one: self-loops, parallel
// edges, many types, a hub that most edges join, edges whose record went before the fold (left out), nodes
// past the lists and runs of ids with gaps; over empty arrays, built ones and ones with overflow lists; on
// one thread, in parts of a few edges and in parts of a size the pool would take.
TEST(AdjacencyLogFold, PartsOnThePoolFoldAsAddingEachEntry) {
    struct Pool {
        const char* name;
        int threads;
        std::size_t part;
    };
    const Pool pools[] = {{"one thread", 1, 3}, {"parts of three edges", 8, 3}, {"parts of 4099 edges", 8, 4099}};
    for (const Pool& pool : pools) {
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE(pool.name);
            SCOPED_TRACE(start);
            constexpr std::uint32_t kNodes = 3000;
            std::mt19937 rng(5 + start);
            ModelledLists lists(start, rng, kNodes, 50, 5000, 1, 300, 2);
            std::vector<Entries>& out_model = lists.out_model;
            std::vector<Entries>& in_model = lists.in_model;
            std::uint32_t& next_edge = lists.next_edge;
            AdjacencyArrays& out = lists.out;
            AdjacencyArrays& in = lists.in;
            EdgeTable table;
            AdjacencyLog log;
            log.source = &table;
            out.attach_log(&log, true);
            in.attach_log(&log, false);
            const std::uint32_t hub = rng() % kNodes;
            for (int i = 0; i < 30000; ++i) {
                // Now and then a gap in the ids: a new run of the log.
                if (i % 4000 == 3999) next_edge += 7;
                std::uint32_t s = rng() % (kNodes + 50);
                std::uint32_t t = i % 7 == 0 ? s : static_cast<std::uint32_t>(rng() % (kNodes + 50));
                if (i % 3 == 0) (i % 2 == 0 ? s : t) = hub;
                const std::uint32_t type = static_cast<std::uint32_t>(rng() % 40);
                const std::size_t repeat = i % 11 == 0 ? 3 : 1;  // parallel edges
                for (std::size_t r = 0; r < repeat; ++r) {
                    const auto e = AdjacencyLog::Edge{next_edge++, s, t, type};
                    table.add(e);
                    log.push(e.edge);
                    if (i % 13 == 5) {
                        table.present[e.edge] = false;  // its record went: the fold leaves it out
                    } else {
                        out_model[s].push_back({e.edge, t, type});
                        in_model[t].push_back({e.edge, s, type});
                    }
                }
            }
            AdjacencyArrays::set_fold_part_for_tests(pool.part);
            tbb::task_arena(pool.threads).execute([&] { AdjacencyArrays::settle_pair(out, in); });
            AdjacencyArrays::set_fold_part_for_tests(0);
            EXPECT_EQ(out.pending_count(), 0u);
            EXPECT_EQ(in.pending_count(), 0u);
            EXPECT_EQ(out.overflow_list_count(), 0u) << "a long log builds the dense part anew";
            EXPECT_EQ(out.span_count(), kNodes + 50);
            for (std::uint32_t n = 0; n < out_model.size(); ++n) {
                ASSERT_EQ(list(out, n), out_model[n]) << "outgoing, node " << n;
                ASSERT_EQ(list(in, n), in_model[n]) << "incoming, node " << n;
            }
            out.attach_log(nullptr, true);
            in.attach_log(nullptr, false);
        }
    }
}

// Lists built entry by entry over many nodes, as transactions build a graph: rooms freed by lists that grow
// are reused and the arena is packed afresh, so what it keeps beyond the entries stays a small share of
// them; a hub outgrows the largest room into a block of its own and shrinks back; clearing many lists
// leaves free rooms that a later packing gives back. Every list follows the model throughout.
TEST(AdjacencyOverflow, ArenaReusesAndPacksRoomsAndKeepsItsSlackSmall) {
    constexpr std::uint32_t kNodes = 40'000;
    std::mt19937 rng(23);
    AdjacencyArrays a;
    std::vector<Entries> model(kNodes);
    std::uint32_t next_edge = 0;
    const auto add = [&](std::uint32_t n) {
        const AdjacencyEntry e{next_edge++, static_cast<std::uint32_t>(rng() % kNodes), next_edge % 4};
        a.add_entry(n, e);
        model[n].push_back(e);
    };
    const auto held = [&] {
        std::size_t total = 0;
        for (const Entries& m : model) total += m.size();
        return total;
    };
    const auto check_all = [&](const char* when) {
        for (std::uint32_t n = 0; n < kNodes; ++n) ASSERT_EQ(list(a, n), model[n]) << when << ", node " << n;
    };

    for (int i = 0; i < 400'000; ++i) add(rng() % kNodes);
    check_all("after the build");
    EXPECT_GE(a.overflow_packings(), 1u);
    // Every room size up to 6 is exact and larger ones step by a quarter; rooms given up are reused or
    // packed away. Without reuse and packing the arena would hold several times the entries.
    EXPECT_LE(a.overflow_slack(), held() / 4) << "entries held " << held();

    // A hub far past the largest room, then mostly emptied again by single removals.
    for (int i = 0; i < 5000; ++i) add(7);
    check_all("after the hub grew");
    for (std::size_t i = 0; i < 4900; ++i) {
        const std::uint32_t edge = model[7][rng() % model[7].size()].edge;
        a.remove_entry(7, edge);
        std::erase_if(model[7], [&](const AdjacencyEntry& e) { return e.edge == edge; });
    }
    check_all("after the hub shrank");

    // Clearing half the lists frees their rooms; the arena packs them away as it grows again.
    const std::size_t packings = a.overflow_packings();
    for (std::uint32_t n = 0; n < kNodes; n += 2) {
        a.clear_node(n);
        model[n].clear();
        EXPECT_FALSE(a.has_overflow(n));
    }
    for (int i = 0; i < 300'000; ++i) add(rng() % kNodes);
    check_all("after clearing and growing again");
    EXPECT_GT(a.overflow_packings(), packings);
    EXPECT_LE(a.overflow_slack(), held() / 4) << "entries held " << held();
}

TEST(AdjacencyOverflow, FoldingArraysWithoutOverflowChangesNothing) {
    const std::vector<AdjacencyEdge> edges = {{1, 0, 1, 0}, {2, 0, 2, 0}};
    auto [out, in] = AdjacencyArrays::rebuild_parallel(edges, 3);
    out.compact();
    EXPECT_EQ(out.span_count(), 3u);
    EXPECT_EQ(list(out, 0), (Entries{{1, 1, 0}, {2, 2, 0}}));
    AdjacencyArrays empty;
    empty.compact();
    EXPECT_EQ(empty.span_count(), 0u);
    EXPECT_EQ(empty.len(0), 0u);
}

// The address space the process uses now, in bytes.
std::uint64_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Lists growing past the address space left: the growth fails as any allocation does (std::bad_alloc,
// nothing changed), never by ending the process, whether the room is taken in the shared arena (many short
// lists) or in a block of a long list's own. Run in a child process capped a little above what it uses.
TEST(AdjacencyArraysTest, RunningOutOfMemoryThrowsAndKeepsTheLists) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow mappings do not fit under an address-space cap";
#endif
    for (const bool long_list : {false, true}) {
        SCOPED_TRACE(long_list ? "one long list" : "many short lists");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            AdjacencyArrays arrays;
            const std::uint64_t in_use = address_space_in_use();
            const rlimit cap{in_use + (std::uint64_t{8} << 20), RLIM_INFINITY};
            if (in_use == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
            std::uint64_t added = 0;
            std::uint64_t node = 0;
            try {
                for (;; ++added) {
                    node = long_list ? 0 : added / 4;
                    arrays.add_entry(node, AdjacencyEntry{static_cast<std::uint32_t>(added), 1, 2});
                    if (added > (std::uint64_t{1} << 32)) _exit(4);  // never ran out
                }
            } catch (const std::bad_alloc&) {
            }
            // Every entry added before the failure is there, in order; the failed one is not.
            std::uint64_t seen = 0;
            for (std::uint64_t n = 0; n <= node; ++n) {
                for (const AdjacencyEntry& e : arrays.entries(n)) {
                    if (e.edge != seen++) _exit(5);
                }
            }
            _exit(seen == added ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace pelmanor
