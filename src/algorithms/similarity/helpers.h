#pragma once
// What the structural pair scores share: the per-node best-k lists, the scores of a pair from its common
// neighbours and degrees, and the selection of every node's best partners among the nodes two hops away.
//
// The selection runs per node, in parallel, and keeps no candidate beyond the node's own list. A node x
// meets every node c that shares a neighbour with it by walking its neighbours' lists; the walk counts
// the common neighbours of (x, c) and, for the weighted scores, adds each common neighbour's term in
// ascending neighbour order. Every score is symmetric to the last bit, so x scores its pairs exactly as
// the other ends do. The partners are offered to x's list in ascending id order: first those below x,
// then those above it. That is the order in which one pass over the sources in ascending order, offering
// each scored pair (u, v), u < v, to u's list and then to v's, reaches x's list; the lists are therefore
// those of that pass, ties included, without holding all two-hop pairs at once.

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "algorithms/runtime/neighbor_lists.h"
#include "algorithms/similarity/pair_results.h"

namespace pelmanor {

struct ScoredPartner {
    std::uint32_t target = 0;
    double score = 0.0;
};

// Offers a partner to a list of at most k (>= 1) partners kept in descending score order, equal scores
// in the order they came. A full list takes the partner only when its score is strictly greater than
// the lowest one, which it then replaces.
void offer_top_k(std::vector<ScoredPartner>& list, std::uint64_t k, std::uint32_t target, double score);

enum class PairScore : std::uint8_t {
    Jaccard,                 // common / (|N(u)| + |N(v)| - common)
    Cosine,                  // common / sqrt(|N(u)| * |N(v)|)
    CommonNeighbors,         // common
    TotalNeighbors,          // |N(u)| + |N(v)| - common
    PreferentialAttachment,  // |N(u)| * |N(v)|
    AdamicAdar,              // sum over common w of 1 / ln |N(w)|, for |N(w)| > 1
    ResourceAllocation,      // sum over common w of 1 / |N(w)|, for |N(w)| > 0
};

// The term a common neighbour w of degree |N(w)| adds to the weighted scores (0 for the others and for
// the degrees that add nothing).
double common_neighbor_term(PairScore kind, std::uint64_t degree);
// The score of a pair with `common` common neighbours whose terms sum to `weighted` (added in ascending
// neighbour order), between nodes of the given degrees.
inline double pair_score(PairScore kind, std::uint64_t common, double weighted, std::uint64_t degree_u,
                  std::uint64_t degree_v) {
    const double c = static_cast<double>(common);
    const double du = static_cast<double>(degree_u);
    const double dv = static_cast<double>(degree_v);
    switch (kind) {
        case PairScore::Jaccard: return c / (du + dv - c);
        case PairScore::Cosine: return c / std::sqrt(du * dv);
        case PairScore::CommonNeighbors: return static_cast<double>(static_cast<std::uint32_t>(common));
        case PairScore::TotalNeighbors: return du + dv - c;
        case PairScore::PreferentialAttachment: return static_cast<double>(degree_u * degree_v);
        case PairScore::AdamicAdar:
        case PairScore::ResourceAllocation: return weighted;
    }
    return 0.0;
}

enum class CutoffRule : std::uint8_t {
    DropBelow,         // dropped only when the cutoff is greater than the score (a NaN cutoff keeps all)
    KeepFiniteAtLeast  // kept when the score is at least the cutoff (a NaN cutoff keeps nothing), after
                       // dropping NaN and infinite scores of the kinds that can make them
};

struct PartnerSelection {
    PairScore score = PairScore::Jaccard;
    CutoffRule rule = CutoffRule::DropBelow;
    double cutoff = 0.0;
    std::uint64_t k = 1;               // list length, at least 1
    bool larger_targets_only = false;  // keep (x, y) only for y > x
};

// Every node's list, as triples grouped by source in node order and in list order within a source. The
// candidates of x are the nodes c != x with some w in forward(x) such that c is in backward(w); for the
// undirected lists both are the same lists. Fails with Other when a buffer cannot be had.
AlgoResult<NodePairs> select_best_partners(const NeighborLists& forward, const NeighborLists& backward,
                                           const std::vector<NodeId>& nodes, const PartnerSelection& selection);

// The lists with every entry x -> w turned into w -> x: the nodes whose list holds w, ascending.
AlgoResult<NeighborLists> transpose_neighbor_lists(const NeighborLists& lists);

// Sorts by descending score; equal scores keep their order. Gives up once the statement has to stop or its
// deadline has passed, leaving the order unspecified (the caller's check of the limits reports it).
void sort_pairs_by_descending_score(NodePairs& pairs);

// topK (INTEGER, default 10) and then the cutoff under its key (FLOAT or INTEGER); the first wrong kind
// is InvalidConfig. No range is checked.
struct TopKCutoffConfig {
    std::int64_t top_k = 10;
    double cutoff = 0.0;
};
AlgoResult<TopKCutoffConfig> parse_top_k_cutoff(AlgoConfigMap map, std::string_view cutoff_key, double fallback);

// Effective list length of the structural algorithms: topK when at least 2, else 1.
std::uint64_t effective_top_k(std::int64_t top_k);

enum class PairOrder : std::uint8_t {
    BySource,           // grouped by source in node order, each source's list best first
    ByDescendingScore,  // then sorted by descending score, equal scores in that order
};

struct StructuralPairRun {
    Orientation orientation = Orientation::Undirected;  // of the neighbour lists
    PartnerSelection selection;
    PairOrder order = PairOrder::ByDescendingScore;
    bool deadline_after_scoring = false;  // also look at the deadline once the lists are chosen
};

// The whole computation of a structural pair algorithm: the graph's nodes (none: no pairs, no deadline
// check), a deadline check, the neighbour lists (and, when they are directed, their transpose as the
// lists the walk comes back along), a deadline check, the selection and the order. A passed deadline is
// Cancelled "timeout".
AlgoResult<NodePairs> compute_structural_pairs(const AlgorithmGraph& graph, const StructuralPairRun& run);

}  // namespace pelmanor
