/*
 * Turns a finished tree into output rows and provides the union-find the tree algorithms join
 * nodes with. Rows are filled in parallel, each computed from its index alone, so their order does
 * not depend on the workers. In `DisjointSets`, `create` makes every id its own root, and `unite`
 * relies on `find` for the roots it links.
 */
#include "algorithms/paths/tree_result.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <numeric>

namespace pelmanor {

namespace {

constexpr std::size_t kRowsPerRange = 4096;

}  // namespace

AlgoRows stream_tree_rows(const TreeResult& result, const RequestedColumns& requested) {
    const bool want_kind = column_requested(requested, kTreeColumns[0]);
    const bool want_id = column_requested(requested, kTreeColumns[1]);
    const std::size_t count = result.nodes.size() + result.edges.size();
    AlgoRows out;
    out.columns.assign(std::begin(kTreeColumns), std::end(kTreeColumns));
    // All rows exist before the workers start, so each fills its own slots and the vector never
    // grows under them.
    out.rows.resize(count);
    // Rounded up so a partial last range is kept: 5000 rows make 2 ranges.
    const std::size_t ranges = (count + kRowsPerRange - 1) / kRowsPerRange;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const auto& r) {
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            const std::size_t end = std::min(count, (p + 1) * kRowsPerRange);
            for (std::size_t i = p * kRowsPerRange; i < end; ++i) {
                const bool node = i < result.nodes.size();
                // Indices past the nodes carry on into the relationships: with 3 nodes and 2
                // relationships, row 3 shows `edges[0]`.
                const std::uint64_t id = node ? result.nodes[i] : result.edges[i - result.nodes.size()];
                AlgoRow& row = out.rows[i];
                row.reserve(2);
                if (want_kind) row.emplace_back(kTreeColumns[0], Value::string(node ? "node" : "edge"));
                if (want_id) row.emplace_back(kTreeColumns[1], Value::integer(static_cast<std::int64_t>(id)));
            }
        }
    });
    return out;
}

AlgoRows tree_stats_row(std::uint64_t node_count, std::uint64_t edge_count, double compute_millis) {
    Value::Map summary;
    summary.insert("nodeCount", Value::integer(static_cast<std::int64_t>(node_count)));
    summary.insert("edgeCount", Value::integer(static_cast<std::int64_t>(edge_count)));
    return summary_stats_row(std::move(summary), compute_millis);
}

AlgoResult<DisjointSets> DisjointSets::create(std::uint64_t count) {
    DisjointSets sets;
    auto parent = allocate_algorithm_buffer<std::uint32_t>(count, 0, "union-find parents");
    if (!parent) return algo_fail(std::move(parent.error()));
    auto rank = allocate_algorithm_buffer<std::uint8_t>(count, 0, "union-find ranks");
    if (!rank) return algo_fail(std::move(rank.error()));
    sets.parent_ = std::move(*parent);
    sets.rank_ = std::move(*rank);
    // An id that is its own parent is a root. Without this step the zeroed buffer would put every
    // id in the set of 0.
    std::iota(sets.parent_.begin(), sets.parent_.end(), 0u);
    return sets;
}

// Each step points x at its grandparent and moves there. On the chain 3, 2, 1, 0, `find(3)` hangs
// 3 under 1 and then reaches 0. Lookups therefore write to the parents and must not run
// concurrently on one object.
std::uint32_t DisjointSets::find(std::uint32_t x) {
    while (parent_[x] != x) {
        parent_[x] = parent_[parent_[x]];
        x = parent_[x];
    }
    return x;
}

bool DisjointSets::unite(std::uint32_t a, std::uint32_t b) {
    // Only roots may be linked; hanging a non-root elsewhere would tear it from its set.
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (rank_[a] < rank_[b]) {
        parent_[a] = b;
    } else if (rank_[b] < rank_[a]) {
        parent_[b] = a;
    } else {
        parent_[b] = a;
        // Rank grows only when two equal ranks meet, and the test keeps the byte from wrapping to
        // 0.
        if (rank_[a] != 255) ++rank_[a];
    }
    return true;
}

}  // namespace pelmanor
