/*
 * Approximates the k nodes nearest to each node in feature space by neighbour descent: lists start
 * with random partners and improve by looking at partners of partners. Node properties are laid
 * out as a float matrix, a table of n rows by k slots is sampled, then refined in rounds until
 * nothing changes or the rounds run out, and the slots that pass the cutoff become pairs. Inside,
 * nodes go by position, their index in the id vector. Draws depend on seed and position alone, so
 * thread scheduling does not alter the result.
 */
#include "algorithms/similarity/knn_property.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>

#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

constexpr std::size_t kPositionsPerPiece = 256;
// Marks an empty slot, so no node may have this position; the computation refuses n at or above
// it.
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();
// Up to this many draws per node the drawn positions are searched one by one; beyond, a mark per
// position is kept.
constexpr std::uint64_t kLinearDrawLimit = 32;
// The most neighbour slots (n × k) a run keeps; a run keeps two tables of them during an iteration.
constexpr std::uint64_t kMaxNeighborSlots = std::uint64_t{1} << 28;

// The -1 of an empty slot lies below the 0 to 1 that a distance gives, so a candidate with a
// numeric similarity beats it.
struct NeighborSlot {
    float similarity = -1.0f;
    std::uint32_t position = kNoPosition;

    bool empty() const { return position == kNoPosition; }
};

// n rows of D features.
struct FeatureMatrix {
    std::vector<float> values;
    std::uint64_t dimension = 0;
};

// Turns distance into a value from 0 to 1: equal finite rows give 1, and rows that differ by 3 and
// 4 give 1 / (1 + 5), about 0.167. A NaN feature makes the result NaN.
float euclidean_similarity(const FeatureMatrix& f, std::uint64_t p, std::uint64_t q) {
    const float* a = f.values.data() + p * f.dimension;
    const float* b = f.values.data() + q * f.dimension;
    float sum = 0.0f;
    for (std::uint64_t c = 0; c < f.dimension; ++c) {
        const float d = a[c] - b[c];
        sum += d * d;
    }
    return 1.0f / (1.0f + std::sqrt(sum));
}

// Kinds not listed count as 0, just as a missing property does. Integers beyond 2^24 may be
// rounded in a float.
float feature_value(const PropertyValue& v) {
    switch (v.kind()) {
        case PropertyKind::Bool: return v.as_bool() ? 1.0f : 0.0f;
        case PropertyKind::Int: return static_cast<float>(v.as_int());
        case PropertyKind::Float: return static_cast<float>(v.as_float());
        default: return 0.0f;
    }
}

// Slots in descending similarity; NaN after every number, empty slots last.
int slot_rank(const NeighborSlot& s) { return s.empty() ? 2 : (std::isnan(s.similarity) ? 1 : 0); }
// NaN needs a rank of its own: compared with > alone it would seem equal to every number, which
// breaks the strict weak ordering the sort relies on.
bool slot_before(const NeighborSlot& a, const NeighborSlot& b) {
    const int ra = slot_rank(a);
    const int rb = slot_rank(b);
    if (ra != rb) return ra < rb;
    return ra == 0 && a.similarity > b.similarity;
}

struct DrawScratch {
    std::vector<std::uint32_t> drawn;
    std::vector<std::uint8_t> marks;  // per position, when k is large
};

// Row p of the first table: k distinct positions other than p, drawn from the generator seeded with
// seed + p; a draw below the cutoff takes its place as an empty slot.
void sample_initial_neighbors(std::uint64_t p, std::uint64_t k, std::uint64_t n, std::uint64_t seed,
                              const FeatureMatrix& features, float cutoff, DrawScratch& s,
                              std::span<NeighborSlot> row) {
    const bool marking = k > kLinearDrawLimit;
    // The marks are allocated on a worker's first use and are all 0 between calls, as the end of
    // this function undoes just those it set.
    if (marking && s.marks.size() != n) s.marks.assign(n, 0);
    s.drawn.clear();
    auto seen = [&](std::uint32_t q) {
        if (marking) return s.marks[q] != 0;
        return std::find(s.drawn.begin(), s.drawn.end(), q) != s.drawn.end();
    };
    auto remember = [&](std::uint32_t q) {
        s.drawn.push_back(q);
        if (marking) s.marks[q] = 1;
    };
    // Counting p as drawn keeps a node out of its own list. That leaves n - 1 positions, so k must
    // not exceed n - 1 or the loop below would never end.
    remember(static_cast<std::uint32_t>(p));
    std::uint64_t state = seed + p;
    // Xorshift stays at 0 once its state is 0, and the loop would draw position 0 for ever.
    if (state == 0) state = 1;
    std::uint64_t filled = 0;
    while (filled < k) {
        const auto q = static_cast<std::uint32_t>(xorshift64star(state) % n);
        if (seen(q)) continue;
        remember(q);
        const float sim = euclidean_similarity(features, p, q);
        // A draw under the cutoff still uses up a slot, so the loop ends after k distinct draws
        // even when none passes. A NaN similarity or cutoff does not count as under it.
        row[filled++] = cutoff > sim ? NeighborSlot{} : NeighborSlot{sim, q};
    }
    if (marking)
        for (const std::uint32_t q : s.drawn) s.marks[q] = 0;
    // Refinement replaces the last slot, so empty slots have to end up there.
    std::stable_sort(row.begin(), row.end(), slot_before);
}

// Row p refined against the previous table: the partners of its partners, each taken in place of the
// weakest slot when strictly more similar and not there yet. Answers whether the row changed.
bool refine_neighbors(std::uint64_t p, std::uint64_t k, const std::vector<NeighborSlot>& previous,
                      const FeatureMatrix& features, float cutoff, std::vector<std::uint32_t>& candidates,
                      std::span<NeighborSlot> row) {
    // Partners are read from the previous table alone, since other workers are writing the current
    // one.
    const NeighborSlot* own = previous.data() + p * k;
    candidates.clear();
    for (std::uint64_t i = 0; i < k; ++i) {
        if (own[i].empty()) continue;
        const NeighborSlot* theirs = previous.data() + static_cast<std::uint64_t>(own[i].position) * k;
        for (std::uint64_t j = 0; j < k; ++j)
            if (!theirs[j].empty() && theirs[j].position != p) candidates.push_back(theirs[j].position);
    }
    if (candidates.empty()) return false;
    // Distinct candidates cost at most one distance each, and ascending order makes ties
    // repeatable: of two equally similar ones the lower position is offered first.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::copy(own, own + k, row.begin());
    bool changed = false;
    for (const std::uint32_t c : candidates) {
        // A partner already in the row is passed over whatever its similarity: looked at first, it costs
        // no distance.
        if (std::any_of(row.begin(), row.end(), [c](const NeighborSlot& s) { return s.position == c; })) continue;
        const float sim = euclidean_similarity(features, p, c);
        if (cutoff > sim) continue;
        if (!(sim > row[k - 1].similarity)) continue;
        row[k - 1] = NeighborSlot{sim, c};
        changed = true;
        // Moves the newcomer up to its place: 0.6 offered to 0.9, 0.5, 0.2 replaces 0.2 and passes
        // 0.5, giving 0.9, 0.6, 0.5. It stops behind an equal similarity.
        for (std::uint64_t i = k - 1; i > 0 && row[i].similarity > row[i - 1].similarity; --i)
            std::swap(row[i], row[i - 1]);
    }
    return changed;
}

// The first node that has a property sets how many columns it gets, at least one. With a scalar
// property followed by one whose first value is a list of 3, the starts are 0 and 1 and the total
// is 4; a later list of 5 is cut to 3, and one of 2 leaves the last column at 0.
AlgoResult<FeatureMatrix> build_features(const AlgorithmGraph& graph, const std::vector<NodeId>& ids,
                                         const std::vector<std::string>& names) {
    const std::uint64_t n = ids.size();
    std::vector<std::uint64_t> dims(names.size(), 1);
    std::vector<std::uint64_t> starts(names.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const NodeId id : ids) {
            auto v = graph.node_property(id, names[i]);
            if (!v) continue;
            if (v->kind() == PropertyKind::List) dims[i] = std::max<std::uint64_t>(v->as_list().size(), 1);
            break;
        }
        starts[i] = total;
        total += dims[i];
    }
    FeatureMatrix f;
    f.dimension = total;
    // Checked by division, as n * total itself could wrap round and yield a buffer too small for
    // the rows.
    if (total != 0 && n > std::numeric_limits<std::uint64_t>::max() / total)
        return algo_fail(allocation_failed("node features", n));
    auto values = allocate_algorithm_buffer<float>(n * total, 0.0f, "node features");
    if (!values) return algo_fail(std::move(values.error()));
    f.values = std::move(*values);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kPositionsPerPiece), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            float* row = f.values.data() + p * total;
            for (std::size_t i = 0; i < names.size(); ++i) {
                auto v = graph.node_property(ids[p], names[i]);
                if (!v) continue;
                if (v->kind() != PropertyKind::List) {
                    row[starts[i]] = feature_value(*v);
                    continue;
                }
                const auto& list = v->as_list();
                const std::uint64_t m = std::min<std::uint64_t>(dims[i], list.size());
                for (std::uint64_t j = 0; j < m; ++j) row[starts[i] + j] = feature_value(list[j]);
            }
        }
    });
    return f;
}

}  // namespace

// The first wrong setting is the one reported, and nodeProperties is the only one without a
// default. Ranges are not checked here: the computation itself replaces a topK or seed of 0.
AlgoResult<KnnPropertyConfig> parse_knn_property_config(AlgoConfigMap map) {
    KnnPropertyConfig config;
    const Value* names = config_find(map, "nodeProperties");
    if (names == nullptr)
        return algo_fail(AlgoError::invalid_config("nodeProperties is required (list of property names)"));
    if (names->is(ValueKind::String)) {
        config.node_properties = {names->as_string()};
    } else if (names->is(ValueKind::List)) {
        config.node_properties = collect_string_values(names->as_list());
        if (config.node_properties.empty())
            return algo_fail(AlgoError::invalid_config("nodeProperties must list at least one property"));
    } else {
        return algo_fail(algo_error_from_config(ConfigError::wrong_type("nodeProperties", "string", *names)));
    }
    auto top_k = config_get_integer(map, "topK", 10);
    if (!top_k) return algo_fail(algo_error_from_config(top_k.error()));
    auto iterations = config_get_integer(map, "maxIterations", 5);
    if (!iterations) return algo_fail(algo_error_from_config(iterations.error()));
    auto cutoff = config_get_float(map, "similarityCutoff", 0.0);
    if (!cutoff) return algo_fail(algo_error_from_config(cutoff.error()));
    auto seed = config_get_integer(map, "randomSeed", 42);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    config.top_k = *top_k;
    config.max_iterations = *iterations;
    config.similarity_cutoff = *cutoff;
    config.random_seed = *seed;
    return config;
}

AlgoResult<NodePairs> knn_property_compute(const AlgorithmGraph& graph, const KnnPropertyConfig& config) {
    const std::vector<NodeId> ids = graph.node_ids();
    const std::uint64_t n = ids.size();
    if (n == 0) return NodePairs{};
    if (n >= kNoPosition)
        return algo_fail(AlgoError::other(fmt::format("knnProperty supports fewer than {} nodes", kNoPosition)));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto features = build_features(graph, ids, config.node_properties);
    if (!features) return algo_fail(std::move(features.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // A topK of 0 counts as 1. With a single node k becomes 0, so nothing is sampled or refined
    // and no pairs come out.
    const std::uint64_t wanted = config.top_k == 0 ? 1 : static_cast<std::uint64_t>(config.top_k);
    const std::uint64_t k = std::min(wanted, n - 1);
    const float cutoff = static_cast<float>(config.similarity_cutoff);
    const std::uint64_t seed = config.random_seed == 0 ? 1 : static_cast<std::uint64_t>(config.random_seed);
    // The product cannot overflow, as both factors are below 2^32. Since k < n, the limit also
    // keeps k below 2^14, so the k * k used later stays small.
    if (n * k > kMaxNeighborSlots)
        return algo_fail(AlgoError::other(fmt::format(
            "knnProperty would keep {} neighbours for each of {} nodes, more than {} in all; lower topK", k, n,
            kMaxNeighborSlots)));
    auto table = allocate_algorithm_buffer<NeighborSlot>(n * k, NeighborSlot{}, "neighbour table");
    if (!table) return algo_fail(std::move(table.error()));
    std::vector<NeighborSlot>& rows = *table;

    tbb::enumerable_thread_specific<DrawScratch> draws;
    PassLimits sampling;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, k == 0 ? 0 : n, kPositionsPerPiece), [&](const auto& r) {
        DrawScratch& s = draws.local();
        std::uint64_t drawn = 0;
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            if (sampling.check_every(drawn, k)) return;
            sample_initial_neighbors(p, k, n, seed, *features, cutoff, s, {rows.data() + p * k, k});
        }
    });
    // Frees the workers' draw lists and marks, up to n bytes of marks each, before a second table
    // may be needed.
    draws.clear();
    if (auto ok = sampling.outcome(); !ok) return algo_fail(std::move(ok.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // With k = n - 1 every row already holds every other node (or its slot is below the cutoff, which a
    // refinement would skip again): no refinement can change a row.
    if (k > 0 && k < n - 1) {
        auto previous = allocate_algorithm_buffer<NeighborSlot>(n * k, NeighborSlot{}, "previous neighbour table");
        if (!previous) return algo_fail(std::move(previous.error()));
        tbb::enumerable_thread_specific<std::vector<std::uint32_t>> candidate_lists;
        tbb::enumerable_thread_specific<std::vector<NeighborSlot>> row_buffers;
        // With maxIterations at 0 or below the sampled lists go out unrefined.
        for (std::int64_t round = 1; round <= config.max_iterations; ++round) {
            if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
            // The snapshot makes a round independent of the order in which rows are done. It also
            // lets unchanged rows be skipped, as the current table already holds them.
            std::copy(rows.begin(), rows.end(), previous->begin());
            std::atomic<bool> any_change = false;
            PassLimits limits;
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kPositionsPerPiece), [&](const auto& r) {
                std::vector<std::uint32_t>& candidates = candidate_lists.local();
                std::vector<NeighborSlot>& row = row_buffers.local();
                row.resize(k);
                bool changed_here = false;
                std::uint64_t compared = 0;
                for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
                    // A row weighs up to k × k candidates.
                    if (limits.check_every(compared, k * k)) break;
                    if (!refine_neighbors(p, k, *previous, *features, cutoff, candidates, row)) continue;
                    std::copy(row.begin(), row.end(), rows.begin() + static_cast<std::ptrdiff_t>(p * k));
                    changed_here = true;
                }
                // Relaxed order is enough, as the end of parallel_for makes the store visible to
                // the load after it.
                if (changed_here) any_change.store(true, std::memory_order_relaxed);
            });
            if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
            // An unchanged table would give the next round the same input, and so the same
            // outcome.
            if (!any_change.load()) break;
        }
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    NodePairs result;
    for (std::uint64_t p = 0; p < n; ++p)
        for (std::uint64_t i = 0; i < k; ++i) {
            const NeighborSlot& s = rows[p * k + i];
            // Written so that NaN fails: the earlier cutoff tests let a sampled NaN similarity
            // through, and it is dropped here. A NaN cutoff therefore yields no pairs at all.
            if (s.empty() || !(s.similarity >= cutoff)) continue;
            result.pairs.push_back(NodePair{ids[p], ids[s.position], static_cast<double>(s.similarity)});
        }
    return result;
}

AlgorithmEntries knn_property_entries() {
    return pair_algorithm_entries(with_own_config<NodePairs, KnnPropertyConfig>(parse_knn_property_config,
                                                                                knn_property_compute));
}

}  // namespace pelmanor
