#include "algorithms/similarity/helpers.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "cypher/value/value_order.h"

namespace pelmanor {

namespace {

// Sources per piece of work; pieces are handed out one at a time so that a few hubs do not hold up a
// worker's whole range.
constexpr std::size_t kSourcesPerPiece = 64;
// Sources scored between two looks at the statement's limits (a power of two).
constexpr std::uint64_t kSourcesPerLook = 16;
// A source that meets more than one node in this many reads the met nodes off its bit marks (a word
// per 64 nodes) instead of sorting them.
constexpr std::uint64_t kDenseFraction = 512;

bool weighted_kind(PairScore kind) {
    return kind == PairScore::AdamicAdar || kind == PairScore::ResourceAllocation;
}

bool can_be_non_finite(PairScore kind) {
    return kind == PairScore::AdamicAdar || kind == PairScore::ResourceAllocation ||
           kind == PairScore::TotalNeighbors;
}

bool passes(const PartnerSelection& s, double score) {
    if (s.rule == CutoffRule::DropBelow) return !(s.cutoff > score);
    if (can_be_non_finite(s.score) && !std::isfinite(score)) return false;
    return score >= s.cutoff;
}

// Per-worker marks of one source's walk: how many common neighbours each met node has with it, the sum
// of their terms, and the met nodes.
struct WalkScratch {
    std::vector<std::uint32_t> common;
    std::vector<double> weighted;
    std::vector<std::uint32_t> met;
    std::vector<std::uint64_t> met_bits;  // one bit per node id, set while the node is met
    std::vector<ScoredPartner> list;
};

// Meets every node c != x that some neighbour w of x reaches back, counting the common neighbours of
// (x, c) and, for the weighted scores, adding w's term, in ascending w order.
template <bool Weighted>
void walk_two_hops(const NeighborLists& forward, const NeighborLists& backward, const std::vector<double>& terms,
                   std::uint32_t x, WalkScratch& s) {
    s.met.clear();
    std::uint32_t* common = s.common.data();
    std::uint64_t* bits = s.met_bits.data();
    for (const std::uint32_t w : forward.of(x)) {
        const double term = Weighted ? terms[w] : 0.0;
        for (const std::uint32_t c : backward.of(w)) {
            if (c == x) continue;
            if (common[c]++ == 0) {
                s.met.push_back(c);
                bits[c >> 6] |= std::uint64_t{1} << (c & 63);
            }
            if constexpr (Weighted) s.weighted[c] += term;
        }
    }
}

}  // namespace

void offer_top_k(std::vector<ScoredPartner>& list, std::uint64_t k, std::uint32_t target, double score) {
    if (list.size() >= k) {
        if (!(score > list.back().score)) return;
        list.pop_back();
    }
    auto at = std::partition_point(list.begin(), list.end(),
                                   [score](const ScoredPartner& e) { return !(e.score < score); });
    list.insert(at, ScoredPartner{target, score});
}

double common_neighbor_term(PairScore kind, std::uint64_t degree) {
    if (kind == PairScore::ResourceAllocation) return degree > 0 ? 1.0 / static_cast<double>(degree) : 0.0;
    if (kind == PairScore::AdamicAdar) return degree > 1 ? 1.0 / std::log(static_cast<double>(degree)) : 0.0;
    return 0.0;
}

AlgoResult<NodePairs> select_best_partners(const NeighborLists& forward, const NeighborLists& backward,
                                           const std::vector<NodeId>& nodes, const PartnerSelection& selection) {
    const std::uint64_t bound = forward.slot_count();
    const bool weighted = weighted_kind(selection.score);
    // Each term depends on the common neighbour alone: computed once per node, not once per pair.
    std::vector<double> terms;
    if (weighted) {
        auto buffer = allocate_algorithm_buffer<double>(bound, 0.0, "common neighbour terms");
        if (!buffer) return algo_fail(std::move(buffer.error()));
        terms = std::move(*buffer);
        for (const NodeId w : nodes) terms[w] = common_neighbor_term(selection.score, forward.degree(w));
    }
    const std::size_t pieces = (nodes.size() + kSourcesPerPiece - 1) / kSourcesPerPiece;
    std::vector<std::vector<NodePair>> piece_pairs(pieces);
    tbb::enumerable_thread_specific<WalkScratch> scratches;
    bool out_of_memory = false;
    // One pass scores every source: on a large graph it is long, so its tasks look at the statement's
    // limits every so many sources.
    PassLimits limits;
    try {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
            WalkScratch& s = scratches.local();
            if (s.common.size() != bound) {
                s.common.assign(bound, 0);
                s.met_bits.assign((bound + 63) / 64, 0);
                if (weighted) s.weighted.assign(bound, 0.0);
            }
            std::uint64_t looked = 0;
            for (std::size_t p = r.begin(); p < r.end(); ++p) {
                std::vector<NodePair>& out = piece_pairs[p];
                const std::size_t end = std::min(nodes.size(), (p + 1) * kSourcesPerPiece);
                for (std::size_t i = p * kSourcesPerPiece; i < end; ++i) {
                    if (limits.check_every(looked, 1, kSourcesPerLook)) return;
                    const std::uint32_t x = static_cast<std::uint32_t>(nodes[i]);
                    if (weighted)
                        walk_two_hops<true>(forward, backward, terms, x, s);
                    else
                        walk_two_hops<false>(forward, backward, terms, x, s);
                    // The partners in ascending order: sorted when few, read off the bit marks when
                    // they are more than a small part of all nodes (a hub meets nearly everyone).
                    if (s.met.size() > bound / kDenseFraction) {
                        s.met.clear();
                        for (std::size_t word = 0; word < s.met_bits.size(); ++word) {
                            std::uint64_t bits = s.met_bits[word];
                            if (bits == 0) continue;
                            s.met_bits[word] = 0;
                            for (; bits != 0; bits &= bits - 1)
                                s.met.push_back(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
                        }
                    } else {
                        std::sort(s.met.begin(), s.met.end());
                        for (const std::uint32_t c : s.met) s.met_bits[c >> 6] = 0;
                    }
                    s.list.clear();
                    s.list.reserve(std::min<std::uint64_t>(selection.k, s.met.size()));
                    const std::uint64_t dx = forward.degree(x);
                    for (const std::uint32_t c : s.met) {
                        const double score = pair_score(selection.score, s.common[c], weighted ? s.weighted[c] : 0.0,
                                                        dx, forward.degree(c));
                        s.common[c] = 0;
                        if (weighted) s.weighted[c] = 0.0;
                        if (!passes(selection, score)) continue;
                        // The usual answer of a full list, without the call.
                        if (s.list.size() >= selection.k && !(score > s.list.back().score)) continue;
                        offer_top_k(s.list, selection.k, c, score);
                    }
                    for (const ScoredPartner& e : s.list)
                        if (!selection.larger_targets_only || e.target > x) out.push_back(NodePair{x, e.target, e.score});
                }
            }
        });
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    if (out_of_memory) return algo_fail(allocation_failed("pair scoring", bound));
    if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
    std::size_t total = 0;
    for (const auto& part : piece_pairs) total += part.size();
    NodePairs result;
    auto all = allocate_algorithm_buffer<NodePair>(total, NodePair{}, "node pairs");
    if (!all) return algo_fail(std::move(all.error()));
    result.pairs = std::move(*all);
    std::size_t at = 0;
    for (auto& part : piece_pairs) {
        std::copy(part.begin(), part.end(), result.pairs.begin() + static_cast<std::ptrdiff_t>(at));
        at += part.size();
        std::vector<NodePair>().swap(part);
    }
    return result;
}

AlgoResult<NeighborLists> transpose_neighbor_lists(const NeighborLists& lists) {
    const std::uint64_t bound = lists.slot_count();
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(bound + 1, 0, "reverse list offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    auto ids = allocate_algorithm_buffer<std::uint32_t>(lists.ids.size(), 0, "reverse lists");
    if (!ids) return algo_fail(std::move(ids.error()));
    std::uint64_t* off = offsets->data();
    for (const std::uint32_t w : lists.ids) ++off[w + 1];
    for (std::uint64_t v = 0; v < bound; ++v) off[v + 1] += off[v];
    std::vector<std::uint64_t> fill(off, off + bound);
    for (std::uint64_t x = 0; x < bound; ++x)
        for (const std::uint32_t w : lists.of(x)) (*ids)[fill[w]++] = static_cast<std::uint32_t>(x);
    return NeighborLists{std::move(*offsets), std::move(*ids)};
}

void sort_pairs_by_descending_score(NodePairs& pairs) {
    stable_sort_stoppable(pairs.pairs, [](const NodePair& a, const NodePair& b) { return a.score > b.score; },
                          [] { return query_limit_reached(); });
}

AlgoResult<TopKCutoffConfig> parse_top_k_cutoff(AlgoConfigMap map, std::string_view cutoff_key, double fallback) {
    auto top_k = config_get_integer(map, "topK", 10);
    if (!top_k) return algo_fail(algo_error_from_config(top_k.error()));
    auto cutoff = config_get_float(map, cutoff_key, fallback);
    if (!cutoff) return algo_fail(algo_error_from_config(cutoff.error()));
    return TopKCutoffConfig{*top_k, *cutoff};
}

std::uint64_t effective_top_k(std::int64_t top_k) { return top_k >= 2 ? static_cast<std::uint64_t>(top_k) : 1; }

AlgoResult<NodePairs> compute_structural_pairs(const AlgorithmGraph& graph, const StructuralPairRun& run) {
    const std::vector<NodeId> nodes = graph.node_ids();
    if (nodes.empty()) return NodePairs{};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto forward = build_neighbor_lists(graph, nodes, run.orientation);
    if (!forward) return algo_fail(std::move(forward.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    NeighborLists reverse;
    if (run.orientation != Orientation::Undirected) {
        auto transposed = transpose_neighbor_lists(*forward);
        if (!transposed) return algo_fail(std::move(transposed.error()));
        reverse = std::move(*transposed);
    }
    const NeighborLists& backward = run.orientation == Orientation::Undirected ? *forward : reverse;
    auto pairs = select_best_partners(*forward, backward, nodes, run.selection);
    if (!pairs) return algo_fail(std::move(pairs.error()));
    if (run.deadline_after_scoring) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    }
    if (run.order == PairOrder::ByDescendingScore) {
        sort_pairs_by_descending_score(*pairs);
        // A sort cut short by the statement's limits is no answer.
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    }
    return pairs;
}

}  // namespace pelmanor
