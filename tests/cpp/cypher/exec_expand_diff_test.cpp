// Differential test of the Expand operator (adjacency read straight into a reused buffer, per-row duplicate
// checks only for self-loops) against the expansion written with the graph's own record listings: every
// candidate from adjacent_edge_records per type name, or from edges_between for rows whose end is bound,
// with a per-row seen set and the uniqueness exclusions.

#include <gtest/gtest.h>

#include "core/graph/interner.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

std::string triple(NodeId a, EdgeId r, NodeId b) {
    return "n" + std::to_string(a) + " r" + std::to_string(r) + " n" + std::to_string(b);
}

// (n)-[r]-(m) from every node, in the order the operator must produce.
Strings reference_first_hop(const Graph& g, Direction dir, const std::vector<std::string>& types) {
    Strings out;
    for (NodeId n : g.node_ids()) {
        std::vector<AdjacentEdgeRecord> candidates;
        if (types.empty()) {
            candidates = *g.adjacent_edge_records(n, dir, std::nullopt);
        } else {
            for (const std::string& t : types) {
                auto recs = *g.adjacent_edge_records(n, dir, t);
                candidates.insert(candidates.end(), recs.begin(), recs.end());
            }
        }
        EdgeIdSet seen;
        for (const auto& c : candidates)
            if (seen.insert(c.edge).second) out.push_back(triple(n, c.edge, c.neighbor));
    }
    return out;
}

// The rows of the first hop, each expanded again from n into the bound m, excluding r.
Strings reference_into(const Graph& g, Direction first, Direction dir, const std::vector<std::string>& types) {
    Strings out;
    std::optional<InternIdSet> filter;
    if (!types.empty()) {
        filter.emplace();
        for (const std::string& t : types)
            if (auto id = g.interner().lookup(t)) filter->insert(*id);
    }
    for (NodeId n : g.node_ids()) {
        const auto hops = g.adjacent_edge_records(n, first, std::nullopt);
        EdgeIdSet first_seen;
        for (const auto& c : *hops) {
            if (!first_seen.insert(c.edge).second) continue;
            EdgeIdSet seen;
            const auto joining = g.edges_between(n, c.neighbor, dir, filter ? &*filter : nullptr);
            for (EdgeId s : *joining) {
                if (s == c.edge || !seen.insert(s).second) continue;
                out.push_back(triple(n, c.edge, c.neighbor) + " r" + std::to_string(s));
            }
        }
    }
    return out;
}

TEST(ExecExpandDiff, ExpandAnswersAsTheRecordListings) {
    const std::vector<std::vector<std::string>> type_lists = {{}, {"T"}, {"U", "T"}, {"T", "T"}, {"Never"},
                                                              {"Never", "U"}};
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 25, 70);
        std::mt19937_64 rng(seed);
        for (int q = 0; q < 8; ++q) {
            const auto dir = static_cast<Direction>(rng() % 3);
            const auto& types = type_lists[rng() % type_lists.size()];
            const std::string what = "seed " + std::to_string(seed) + " query " + std::to_string(q);
            Plan one = project(expand(scan("n"), dir, "n", "r", "m", types), {item("n"), item("r"), item("m")});
            EXPECT_EQ(run(one, g), reference_first_hop(g, dir, types)) << what;

            const auto first = static_cast<Direction>(rng() % 3);
            Plan into = expand(expand(scan("n"), first, "n", "r", "m"), dir, "n", "s", "m", types, {"r"});
            EXPECT_EQ(run(project(std::move(into), {item("n"), item("r"), item("m"), item("s")}), g),
                      reference_into(g, first, dir, types))
                << what;
        }
    }
}

}  // namespace
}  // namespace pelmanor
