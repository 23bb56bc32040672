#pragma once
// The result of every pair-scoring algorithm (similarity and link prediction): an ordered list of
// (source, target, score) triples, its stream rows and its stats row, and the descriptor entries of an
// algorithm that produces it. None of these algorithms writes to the graph: they register no write entry,
// so the runtime refuses the write procedure before anything runs, and the live runner itself answers a
// write request with err_write_property_required or err_output_not_writable.

#include <cstdint>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct NodePair {
    NodeId source = 0;
    NodeId target = 0;
    double score = 0.0;
};

// The triples in the order the algorithm states.
struct NodePairs {
    std::vector<NodePair> pairs;
};

// One row per pair, in pair order, with the requested cells of sourceNodeId, targetNodeId (INTEGER) and
// score (FLOAT) in that order; the column list names all three whatever was requested.
AlgoRows stream_pair_rows(const NodePairs& result, const RequestedColumns& requested);
// pairCount, and meanSimilarity (the scores summed in pair order from -0.0, over the count) when there is
// a pair.
Value::Map pair_summary_entries(const NodePairs& result);
// computeMillis, meanSimilarity, pairCount in that order; meanSimilarity only when there is a pair.
AlgoRows pair_stats_row(const NodePairs& result, double compute_millis);
// Other "this algorithm's output cannot be written back as a node property".
AlgoError err_output_not_writable();

template <>
struct ResultWriters<NodePairs> {
    static AlgoRows stream(const NodePairs& r, const RequestedColumns& c) { return stream_pair_rows(r, c); }
    static AlgoRows stats(const NodePairs& r, double ms) { return pair_stats_row(r, ms); }
    static AlgoResult<WriteCounts> write(const NodePairs&, GraphView&, std::string_view) {
        return algo_fail(err_output_not_writable());
    }
    static AlgoRows write_row(const NodePairs&, const WriteCounts&, double, double) { return {}; }
};

// The four entries of a pair algorithm (stream and stats, live and over a given graph); no write entry.
AlgorithmEntries pair_algorithm_entries(OwnConfigReader<NodePairs> read_own);

}  // namespace pelmanor
