/*
 * Computes node embeddings by spreading sparse random vectors through the graph and adding up the
 * weighted levels. A config is parsed and checked first, and the compute step relies on those
 * checks, above all on a positive dimension and at least one weight. The random draws run on one
 * thread because they share a single generator; the degrees and the scale factors follow, since
 * the levels read them. Two buffers then take turns as source and target, so parallel tasks read a
 * finished level and write only rows of their own range. The run functions at the end hand the
 * same parse and compute pair to the shared runners.
 */
#include "algorithms/embeddings/fastrp.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "algorithms/embeddings/embedding_support.h"
#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

AlgoError invalid(std::string text) { return AlgoError::invalid_config(std::move(text)); }

// Returns a view into the caller's text, so nothing is copied and the text must outlive the
// result. The casts matter because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Cuts the text at commas and skips blank pieces, so "0,,1" gives {0, 1} and a blank text gives an
// empty list, which parse_iteration_weights turns into an error.
AlgoResult<std::vector<double>> parse_weight_text(std::string_view text) {
    std::vector<double> out;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma the count is npos, and substr then takes the whole rest as the
        // last piece.
        const std::string_view piece = trim(text.substr(0, comma));
        if (!piece.empty()) {
            // The parser takes no leading '+'; a sign is part of the decimal form all the same.
            std::string_view digits = piece;
            // "+1.5" becomes "1.5", while "+-1" and a lone "+" keep their sign and are refused by
            // from_chars.
            if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+')
                digits.remove_prefix(1);
            double value = 0.0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // from_chars stops at the first character it cannot use, so "1.5x" yields 1.5 with no
            // error code; comparing the end pointer is what rejects it.
            if (ec != std::errc() || end != digits.data() + digits.size())
                return algo_fail(invalid("iterationWeights parse: invalid float literal"));
            out.push_back(value);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// Accepts a missing key, a string or a list. In a list only integers and floats are taken and
// other elements are passed over, so [1, "x", 2.5] gives {1, 2.5}.
AlgoResult<std::vector<double>> parse_iteration_weights(AlgoConfigMap config) {
    const Value* given = config_find(config, "iterationWeights");
    std::vector<double> weights;
    if (given == nullptr) {
        auto parsed = parse_weight_text("0,1,1");
        if (!parsed) return parsed;
        weights = std::move(*parsed);
    } else if (given->kind() == ValueKind::String) {
        auto parsed = parse_weight_text(given->as_string());
        if (!parsed) return parsed;
        weights = std::move(*parsed);
    } else if (given->kind() == ValueKind::List) {
        for (const Value& v : given->as_list()) {
            if (v.kind() == ValueKind::Integer) weights.push_back(static_cast<double>(v.as_int()));
            if (v.kind() == ValueKind::Float) weights.push_back(v.as_float());
        }
    } else {
        return algo_fail(
            invalid(fmt::format("iterationWeights must be a list or string, got {}", value_fmt_debug(*given))));
    }
    // fastrp_compute reads the first weight without a size check, so an empty list has to be
    // stopped here.
    if (weights.empty()) return algo_fail(invalid("iterationWeights must contain at least one value"));
    return weights;
}

// Calls visit(neighbour, factor) for every neighbour of u, outgoing first, with the factor the level
// multiplies the neighbour's row by; neighbours whose own factor is 0 are passed over.
template <typename Visit>
void for_each_scaled_neighbour(const AlgorithmGraph& graph, bool raw_walk, NodeId u, float self,
                               const float* scale_neighbour, std::uint64_t bound, Visit&& visit) {
    // This path never looks at a weight and counts each entry as 1, so it may be chosen only for
    // an unweighted graph.
    if (raw_walk) {
        auto out = graph.raw_out_edges(u);
        auto in = graph.raw_in_edges(u);
        // Both lists are needed before anything is visited. If one is missing, the general walk
        // below handles both directions, and no entry is visited twice.
        if (out && in) {
            for (auto list : {*out, *in})
                for (const AdjacencyEntry& e : list)
                    if (e.neighbor < bound && scale_neighbour[e.neighbor] != 0.0f)
                        visit(e.neighbor, scale_neighbour[e.neighbor] * self);
            return;
        }
    }
    auto weighted = [&](NodeId v, EdgeId, double w) {
        // With a weight of 1 this product equals the one on the raw path. The grouping of the
        // factors is part of the result, since float products round differently in another order.
        if (v < bound && scale_neighbour[v] != 0.0f) visit(v, scale_neighbour[v] * (static_cast<float>(w) * self));
    };
    graph.for_each_out_neighbor(u, weighted);
    graph.for_each_in_neighbor(u, weighted);
}

}  // namespace

// Stops at the first bad key, so the order of the checks decides which error a caller sees when
// several values are wrong.
AlgoResult<FastRpConfig> parse_fastrp_config(AlgoConfigMap config) {
    FastRpConfig c;
    auto dimension = config_get_integer(config, "embeddingDimension", 128);
    if (!dimension) return algo_fail(algo_error_from_config(dimension.error()));
    if (*dimension <= 0) return algo_fail(invalid("embeddingDimension must be positive"));
    auto weights = parse_iteration_weights(config);
    if (!weights) return algo_fail(std::move(weights.error()));
    auto strength = config_get_float(config, "normalizationStrength", 0.0);
    if (!strength) return algo_fail(algo_error_from_config(strength.error()));
    auto seed = config_get_integer(config, "randomSeed", 0);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    c.embedding_dimension = *dimension;
    c.iteration_weights = std::move(*weights);
    c.normalization_strength = *strength;
    // A negative seed wraps to a large unsigned value, for example -1 to 2^64 - 1, and is as
    // repeatable as a positive one.
    c.random_seed = *seed == 0 ? wall_clock_seed(0xDEADBEEFCAFEBABEULL) : static_cast<std::uint64_t>(*seed);
    return c;
}

AlgoResult<NodeEmbeddings> fastrp_compute(const AlgorithmGraph& graph, const FastRpConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const auto d = static_cast<std::uint64_t>(config.embedding_dimension);
    const std::vector<NodeId> ids = graph.node_ids();
    const std::vector<double>& w = config.iteration_weights;
    NodeEmbeddings result;
    result.dimension = d;
    // With no nodes there is nothing to propagate, so the large arrays are not allocated; the
    // result carries the dimension and all-zero presence flags.
    if (ids.empty()) {
        auto flags = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "embedding presence");
        if (!flags) return algo_fail(std::move(flags.error()));
        result.present = std::move(*flags);
        return result;
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // Rows are addressed as id times dimension, so the arrays are sized by the id bound and not by
    // the node count; ids without a node keep a row of zeros.
    auto initial = node_rows_of<float>(bound, d, 0.0f, "FastRP level");
    if (!initial) return algo_fail(std::move(initial.error()));
    auto spare = node_rows_of<float>(bound, d, 0.0f, "FastRP level");
    if (!spare) return algo_fail(std::move(spare.error()));
    auto acc = node_rows_of<float>(bound, d, 0.0f, "FastRP embeddings");
    if (!acc) return algo_fail(std::move(acc.error()));
    auto degree = allocate_algorithm_buffer<double>(bound, 0.0, "FastRP degrees");
    if (!degree) return algo_fail(std::move(degree.error()));
    auto scale_self = allocate_algorithm_buffer<float>(bound, 0.0f, "FastRP scales");
    if (!scale_self) return algo_fail(std::move(scale_self.error()));
    auto scale_neighbour = allocate_algorithm_buffer<float>(bound, 0.0f, "FastRP scales");
    if (!scale_neighbour) return algo_fail(std::move(scale_neighbour.error()));
    auto present = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "embedding presence");
    if (!present) return algo_fail(std::move(present.error()));

    // Sparse random projection: a third of the components ±√3, drawn in the order of the ids.
    float* r = initial->data();
    // An xorshift generator never leaves state 0, so a zero seed passed in directly is replaced by
    // 1.
    std::uint64_t state = config.random_seed == 0 ? 1 : config.random_seed;
    // The first draw falls below a third of the 64-bit range for a nonzero component, and only
    // then does a second draw choose the sign. The stream position therefore depends on earlier
    // outcomes, which is why this loop cannot be split among tasks.
    for (NodeId u : ids)
        for (std::uint64_t m = 0; m < d; ++m)
            if (xorshift64star(state) < 0x5555555555555400ULL)
                r[u * d + m] = xorshift64star(state) < 0x7FFFFFFFFFFFFFFFULL ? -1.7320508f : 1.7320508f;
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    const bool unweighted = graph.is_unweighted();
    for (NodeId u : ids) {
        auto out = unweighted ? graph.raw_out_edges(u) : std::nullopt;
        auto in = unweighted ? graph.raw_in_edges(u) : std::nullopt;
        // On an unweighted graph the degree is the number of entries, so 2 outgoing and 3 incoming
        // give 5, without walking them.
        if (out && in) {
            (*degree)[u] = static_cast<double>(out->size() + in->size());
            continue;
        }
        // A weighted degree is the sum of the weights and can be zero or negative; the scale step
        // below leaves such nodes out.
        double sum = 0.0;
        auto add = [&](NodeId, EdgeId, double weight) { sum += weight; };
        graph.for_each_out_neighbor(u, add);
        graph.for_each_in_neighbor(u, add);
        (*degree)[u] = sum;
    }
    float* a = acc->data();
    // Level 0 enters the sum as drawn, neither degree-scaled nor normalised. With a zero weight
    // the accumulator simply keeps its zeros.
    if (w[0] != 0.0) {
        const auto w0 = static_cast<float>(w[0]);
        for (std::uint64_t i = 0; i < bound * d; ++i) a[i] = r[i] * w0;
    }
    for (NodeId u : ids) (*present)[u] = 1;
    const double alpha = config.normalization_strength;
    for (NodeId u : ids) {
        const double deg = (*degree)[u];
        // Written as a negation so that NaN is skipped too. Both factors then stay 0: the node
        // gets a zero row at each level and passes nothing to its neighbours. Otherwise, a degree
        // of 4 with strength 0 gives 1 for the node itself and 0.25 as a neighbour; with strength
        // 0.5 it gives 2 and 0.5.
        if (!(deg > 0.0)) continue;
        (*scale_self)[u] = static_cast<float>(std::pow(deg, alpha));
        (*scale_neighbour)[u] = static_cast<float>(std::pow(deg, alpha - 1.0));
    }

    std::vector<float>* current = &*initial;
    std::vector<float>* next = &*spare;
    const float* self_scale = scale_self->data();
    const float* neighbour_scale = scale_neighbour->data();
    const std::uint8_t* is_present = present->data();
    // There is one propagated level per weight after the first, so three weights mean two levels,
    // and a single weight skips the loop.
    for (std::size_t level = 1; level < w.size(); ++level) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const float* cur = current->data();
        float* nxt = next->data();
        // A level costs the relationships times the dimension, which the caller chooses: its tasks look at
        // the statement's limits as they go.
        PassLimits limits;
        tbb::parallel_for(tbb::blocked_range<NodeId>(0, bound), [&](const tbb::blocked_range<NodeId>& range) {
            std::uint64_t work = 0;
            for (NodeId u = range.begin(); u < range.end(); ++u) {
                // Leaving early keeps rows unfinished, so the outcome must be checked after the
                // loop before anything reads them.
                if (limits.check_every(work, d)) return;
                float* row = nxt + u * d;
                // The target buffer still holds an older level, for example level 1 while level 3
                // is written. Clearing comes before the skip below, so skipped nodes end up with
                // zeros.
                std::fill(row, row + d, 0.0f);
                const float self = self_scale[u];
                if (is_present[u] == 0 || self == 0.0f) continue;
                for_each_scaled_neighbour(graph, unweighted, u, self, neighbour_scale, bound, [&](NodeId v, float c) {
                    const float* from = cur + v * d;
                    for (std::uint64_t j = 0; j < d; ++j) row[j] = row[j] + from[j] * c;
                });
                // Negative zero is the neutral element of float addition, so the first square
                // enters the sum unchanged.
                float sum = -0.0f;
                for (std::uint64_t j = 0; j < d; ++j) sum = sum + row[j] * row[j];
                // A zero row is left alone, which avoids dividing by zero. A row (3, 4) has the
                // sum 25 and becomes (0.6, 0.8).
                if (sum > 0.0f) {
                    const float inv = 1.0f / std::sqrt(sum);
                    for (std::uint64_t j = 0; j < d; ++j) row[j] = row[j] * inv;
                }
            }
        });
        if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
        const auto wi = static_cast<float>(w[level]);
        // Only the addition is skipped for a zero weight. The level itself had to be computed
        // because the next one is built from it.
        if (wi != 0.0f) {
            tbb::parallel_for(tbb::blocked_range<NodeId>(0, bound), [&](const tbb::blocked_range<NodeId>& range) {
                for (NodeId u = range.begin(); u < range.end(); ++u) {
                    if (is_present[u] == 0) continue;
                    for (std::uint64_t j = 0; j < d; ++j) a[u * d + j] = wi * nxt[u * d + j] + a[u * d + j];
                }
            });
        }
        // After the swap the level just written is the source of the next one; only the pointers
        // change, so the row pointers are fetched anew at the top of the loop.
        std::swap(current, next);
    }
    result.values = std::move(*acc);
    result.present = std::move(*present);
    return result;
}

// Holds no logic of its own: the config rules and the computation come from the pair passed on
// here, so a change to either reaches this entry too.
AlgoResult<AlgoRows> fastrp_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested) {
    return run_live_algorithm<NodeEmbeddings>(
        config, graph, mode, requested, with_own_config<NodeEmbeddings, FastRpConfig>(parse_fastrp_config, fastrp_compute));
}

AlgoResult<AlgoRows> fastrp_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeEmbeddings>(
        config, graph, mode, requested, with_own_config<NodeEmbeddings, FastRpConfig>(parse_fastrp_config, fastrp_compute));
}

// Must name the same parse and compute pair as the two run functions above, or the ways of
// starting the algorithm would drift apart.
AlgorithmEntries fastrp_entries() {
    return algorithm_entries<NodeEmbeddings>(
        with_own_config<NodeEmbeddings, FastRpConfig>(parse_fastrp_config, fastrp_compute));
}

}  // namespace pelmanor
