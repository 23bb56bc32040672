/*
 * Turns a finished list of scored pairs into stream rows or a one-row summary, and builds the
 * entries that pair algorithms share. The pairs are only read here, so rows keep the order the
 * algorithm left them in.
 */
#include "algorithms/similarity/pair_results.h"

#include <utility>

namespace pelmanor {

AlgoRows stream_pair_rows(const NodePairs& result, const RequestedColumns& requested) {
    const bool want_source = column_requested(requested, "sourceNodeId");
    const bool want_target = column_requested(requested, "targetNodeId");
    const bool want_score = column_requested(requested, "score");
    const std::vector<NodePair>& pairs = result.pairs;
    AlgoRows out;
    out.columns = {"sourceNodeId", "targetNodeId", "score"};
    // The predicate accepts every slot, so the row count equals the pair count even when few cells
    // are requested.
    build_slot_rows(
        out, pairs.size(), [](std::uint64_t) { return true; },
        [&](std::uint64_t i, AlgoRow& row) {
            const NodePair& p = pairs[i];
            row.reserve(3);
            if (want_source) row.emplace_back("sourceNodeId", Value::integer(static_cast<std::int64_t>(p.source)));
            if (want_target) row.emplace_back("targetNodeId", Value::integer(static_cast<std::int64_t>(p.target)));
            if (want_score) row.emplace_back("score", Value::floating(p.score));
        });
    return out;
}

Value::Map pair_summary_entries(const NodePairs& result) {
    Value::Map m;
    m.insert("pairCount", Value::integer(static_cast<std::int64_t>(result.pairs.size())));
    if (!result.pairs.empty()) {
        // Negative zero is the neutral start of a floating sum: scores that are all -0.0 keep
        // their sign, which a start of 0.0 would lose. Scores 1.0 and 0.5 give a mean of 0.75.
        double sum = -0.0;
        for (const NodePair& p : result.pairs) sum += p.score;
        m.insert("meanSimilarity", Value::floating(sum / static_cast<double>(result.pairs.size())));
    }
    return m;
}

AlgoRows pair_stats_row(const NodePairs& result, double compute_millis) {
    return summary_stats_row(pair_summary_entries(result), compute_millis);
}

AlgoError err_output_not_writable() {
    return AlgoError::other("this algorithm's output cannot be written back as a node property");
}

AlgorithmEntries pair_algorithm_entries(OwnConfigReader<NodePairs> read_own) {
    AlgorithmEntries entries = algorithm_entries<NodePairs>(std::move(read_own));
    // Cleared after the shared builder has run, so that no write entry is registered for a pair
    // algorithm.
    entries.live_write = nullptr;
    return entries;
}

}  // namespace pelmanor
