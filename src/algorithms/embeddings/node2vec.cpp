/*
 * Learns one float vector per node in three stages, all driven by node2vec_compute. The graph
 * first becomes sorted neighbour lists indexed by node id, which the walk tasks then only read.
 * Parallel tasks next write walks into one flat array with fixed-size slots, and the lengths of
 * those walks set the learning-rate schedule, so every walk must be finished before training
 * starts. Training then moves a centre and a context matrix over the walks, and only the centre
 * matrix is returned. The entry points at the end pair this computation with
 * parse_node2vec_config.
 */
#include "algorithms/embeddings/node2vec.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "algorithms/embeddings/embedding_support.h"
#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::size_t kScratch = 1024;  // the widest row whose context update sees the centre row unmoved
constexpr int kSigmoidSize = 1000;
constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53

// A generator whose state is never 0.
struct Draws {
    // An xorshift generator maps state 0 to 0 forever, so a zero start is replaced by 1.
    explicit Draws(std::uint64_t start) : state(start == 0 ? 1 : start) {}
    std::uint64_t next() { return xorshift64star(state); }
    // The top 53 bits of a draw fit a double exactly, so scaling by 2^-53 gives a value from 0 up
    // to but not including 1.
    double uniform() { return static_cast<double>(next() >> 11) * kUnit; }
    std::uint64_t state;
};

using NeighbourLists = std::vector<std::vector<std::uint32_t>>;

// The simple undirected graph of the projection: each node's other ends, both directions, sorted, once.
NeighbourLists neighbour_lists(const AlgorithmGraph& graph, const std::vector<NodeId>& ids, std::uint64_t bound) {
    // Indexed by node id rather than by position in ids, so an id below bound with no node keeps
    // an empty list. Each task writes only the lists of its own nodes, which is why no lock is
    // needed.
    NeighbourLists lists(bound);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const NodeId u = ids[i];
            std::vector<std::uint32_t>& list = lists[u];
            list.reserve(32);
            auto take = [&](NodeId v) {
                // Self-loops are dropped, so a node is never in its own list; step_weight relies
                // on that. The narrowing loses nothing because node2vec_compute has already
                // refused wider ids.
                if (v != u) list.push_back(static_cast<std::uint32_t>(v));
            };
            auto out = graph.raw_out_edges(u);
            auto in = graph.raw_in_edges(u);
            // The direct adjacency is used only when both directions offer it; otherwise both are
            // read through the visitor, so no direction is read twice.
            if (out && in) {
                for (const AdjacencyEntry& e : *out) take(e.neighbor);
                for (const AdjacencyEntry& e : *in) take(e.neighbor);
            } else {
                auto visit = [&](NodeId v, EdgeId, double) { take(v); };
                graph.for_each_out_neighbor(u, visit);
                graph.for_each_in_neighbor(u, visit);
            }
            std::sort(list.begin(), list.end());
            // unique removes only adjacent repeats, so the sort has to come first. step_weight's
            // binary search needs the same order.
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    });
    return lists;
}

// The walk graph's step weight of candidate c after prev.
double step_weight(const NeighbourLists& lists, std::uint32_t prev, std::uint32_t c, double rp, double rq) {
    // Tested first because prev is not in its own list, so the search below would give a step back
    // the weight rq. With returnFactor 2 and inOutFactor 4, going back weighs 0.5, a neighbour of
    // prev weighs 1 and any other candidate 0.25.
    if (c == prev) return rp;
    const auto& around = lists[prev];
    return std::binary_search(around.begin(), around.end(), c) ? 1.0 : rq;
}

// One walk from s into `walk` (room for length + 1 ids); the number of ids it holds.
std::uint32_t make_walk(const NeighbourLists& lists, std::uint32_t s, std::uint64_t length, double rp, double rq,
                        Draws& draws, std::uint32_t* walk) {
    walk[0] = s;
    const auto& first = lists[s];
    // An isolated node gives a walk of one id, which yields no training pairs.
    if (first.empty()) return 1;
    // The first step has no previous node to weigh against, so it is drawn evenly from the
    // neighbours.
    walk[1] = first[draws.next() % first.size()];
    std::uint64_t len = 2;
    while (len < length + 1) {
        const std::uint32_t cur = walk[len - 1];
        const std::uint32_t prev = walk[len - 2];
        const auto& candidates = lists[cur];
        if (candidates.empty()) break;
        double sum = 0.0;
        for (std::uint32_t c : candidates) sum += step_weight(lists, prev, c, rp, rq);
        // The sum can be 0 when a weight is 0, as the reciprocal of an infinite factor is; the
        // walk then ends early and its returned length says so.
        if (sum == 0.0) break;
        // Picks a candidate in proportion to its weight. With weights 0.5, 1 and 0.25 the sum is
        // 1.75; a uniform draw of 0.5 gives t = 0.875, and the running total passes it at the
        // second candidate (1.5).
        const double t = draws.uniform() * sum;
        // The last candidate stands if no running total reaches t, so the step always has a valid
        // id.
        std::uint32_t chosen = candidates.back();
        double running = 0.0;
        for (std::uint32_t c : candidates) {
            running += step_weight(lists, prev, c, rp, rq);
            if (running >= t) {
                chosen = c;
                break;
            }
        }
        walk[len++] = chosen;
    }
    return static_cast<std::uint32_t>(len);
}

// Relaxed atomics keep concurrent access to one component from being a data race, but they order
// nothing: a load, a sum and a store are separate steps, so another task's update in between can
// be overwritten.
float load(float* p) { return std::atomic_ref<float>(*p).load(std::memory_order_relaxed); }
void store(float* p, float v) { std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed); }

// What a training task reads and writes: the two matrices and the logistic table.
struct Model {
    // Borrowed pointers: node2vec_compute owns both matrices and the table, which must outlive the
    // training tasks. The row of node u starts at u * d.
    float* centre;
    float* context;
    std::uint64_t d;
    const std::array<float, kSigmoidSize>* sigmoid;

    float logistic(float f) const {
        if (f >= 6.0f) return 1.0f;
        if (f <= -6.0f) return 0.0f;
        // Maps -6..6 onto the table's 1000 entries, so f = 0 lands on entry 500, which holds 0.5.
        // The min keeps an f just under 6 inside the table.
        const auto at = static_cast<int>((f + 6.0f) * 83.333336f);
        return (*sigmoid)[static_cast<std::size_t>(std::min(kSigmoidSize - 1, at))];
    }

    // One gradient step on the pair (u, t) towards `label`. Up to 1024 components the context row moves
    // by the centre row as it was before this step; wider rows use the centre row already moved.
    void update(std::uint32_t u, std::uint32_t t, float label, float lr) const {
        float* cu = centre + static_cast<std::uint64_t>(u) * d;
        float* xt = context + static_cast<std::uint64_t>(t) * d;
        float f = 0.0f;
        for (std::uint64_t j = 0; j < d; ++j) f = f + load(cu + j) * load(xt + j);
        // A positive gamma pulls the two rows together and a negative one pushes them apart. At
        // logistic 0.5 and rate 0.025, label 1 gives 0.0125 and label 0 gives -0.0125.
        const float gamma = (label - logistic(f)) * lr;
        const bool before = d <= kScratch;
        for (std::uint64_t j = 0; j < d; ++j) {
            // Both old values are read before either store, so the centre moves by the context
            // value from before this step.
            const float c = load(cu + j);
            const float x = load(xt + j);
            const float moved = x * gamma + c;
            store(cu + j, moved);
            store(xt + j, (before ? c : moved) * gamma + x);
        }
    }
};

AlgoError invalid(const char* text) { return AlgoError::invalid_config(text); }

}  // namespace

AlgoResult<Node2VecConfig> parse_node2vec_config(AlgoConfigMap config) {
    Node2VecConfig c;
    // The table points into c, so each value read lands in its field, and the struct's own
    // initialisers are what each lookup is given as its default.
    const std::pair<const char*, std::int64_t*> integers[] = {
        {"embeddingDimension", &c.embedding_dimension}, {"walksPerNode", &c.walks_per_node},
        {"walkLength", &c.walk_length},                 {"windowSize", &c.window_size},
        {"negativeSamplingRate", &c.negative_sampling_rate}, {"iterations", &c.iterations},
    };
    for (const auto& [key, field] : integers) {
        auto v = config_get_integer(config, key, *field);
        if (!v) return algo_fail(algo_error_from_config(v.error()));
        *field = *v;
    }
    const std::pair<const char*, double*> floats[] = {
        {"returnFactor", &c.return_factor},
        {"inOutFactor", &c.in_out_factor},
        {"initialLearningRate", &c.initial_learning_rate},
        {"minLearningRate", &c.min_learning_rate},
    };
    for (const auto& [key, field] : floats) {
        auto v = config_get_float(config, key, *field);
        if (!v) return algo_fail(algo_error_from_config(v.error()));
        *field = *v;
    }
    if (c.embedding_dimension <= 0 || c.walks_per_node <= 0 || c.walk_length <= 0 || c.window_size <= 0 ||
        c.iterations <= 0)
        return algo_fail(invalid("embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive"));
    // Written as a negated comparison so that NaN is refused too; a plain test for <= 0 would let
    // it through.
    if (!(c.return_factor > 0.0) || !(c.in_out_factor > 0.0))
        return algo_fail(invalid("returnFactor and inOutFactor must be positive"));
    auto seed = config_get_integer(config, "randomSeed", 0);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    // The clock is consulted only here. node2vec_compute takes the seed it is given literally, 0
    // included. A negative seed wraps to a large unsigned one.
    c.random_seed = *seed == 0 ? wall_clock_seed(0x5A5AA5A55A5AA5A5ULL) : static_cast<std::uint64_t>(*seed);
    return c;
}

AlgoResult<NodeEmbeddings> node2vec_compute(const AlgorithmGraph& graph, const Node2VecConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const auto d = static_cast<std::uint64_t>(config.embedding_dimension);
    const std::uint64_t seed = config.random_seed;
    const std::vector<NodeId> ids = graph.node_ids();
    auto result = embeddings_frame(bound, d);
    if (!result || ids.empty()) return result;
    std::vector<std::uint8_t>& present = result->present;
    // Walks store ids in 32 bits. A bound of exactly 2^32 still passes, since the largest id is
    // then 2^32 - 1.
    if (bound > (std::uint64_t{1} << 32))
        return algo_fail(AlgoError::other("node2vec handles node ids below 2^32 only"));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const NeighbourLists lists = neighbour_lists(graph, ids, bound);
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // Walk g (the walks of the i-th node are i·walksPerNode onwards) has its ids at g·(length + 1).
    const auto per_node = static_cast<std::uint64_t>(config.walks_per_node);
    const auto length = static_cast<std::uint64_t>(config.walk_length);
    const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    // Divides instead of multiplying so the test itself cannot overflow. The product in the second
    // half is evaluated only once the first half has shown that it fits.
    if (per_node > max64 / ids.size() || length + 1 > max64 / (ids.size() * per_node))
        return algo_fail(allocation_failed("node2vec walks", max64));
    const std::uint64_t walk_count = ids.size() * per_node;
    const std::uint64_t stride = length + 1;
    // Every walk gets a full slot even if it stops early; lengths tells how much of it is used.
    // With 3 nodes, 2 walks each and walkLength 4, the stride is 5, the array holds 30 ids and the
    // last walk starts at 25.
    auto corpus = allocate_algorithm_buffer<std::uint32_t>(walk_count * stride, 0, "node2vec walks");
    if (!corpus) return algo_fail(std::move(corpus.error()));
    auto lengths = allocate_algorithm_buffer<std::uint32_t>(walk_count, 0, "node2vec walks");
    if (!lengths) return algo_fail(std::move(lengths.error()));
    const double rp = 1.0 / config.return_factor;
    const double rq = 1.0 / config.in_out_factor;
    {
        PassLimits limits;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
            std::uint64_t steps = 0;
            for (std::size_t i = r.begin(); i < r.end(); ++i) {
                const NodeId s = ids[i];
                // One generator per start node, shared by its walks in order, keeps them
                // independent of how the range is split among workers. The multiplier is odd, so
                // different sums give different products modulo 2^64.
                Draws draws((s + seed) * kGolden);
                for (std::uint64_t w = 0; w < per_node; ++w) {
                    // Returning leaves only this range; the failure surfaces through
                    // limits.outcome() after the loop, before the partly filled walks are read.
                    if (limits.check_every(steps, stride)) return;
                    const std::uint64_t g = i * per_node + w;
                    (*lengths)[g] = make_walk(lists, static_cast<std::uint32_t>(s), length, rp, rq, draws,
                                              corpus->data() + g * stride);
                }
            }
        });
        if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    auto centre = node_rows_of<float>(bound, d, 0.0f, "node2vec vectors");
    if (!centre) return algo_fail(std::move(centre.error()));
    // The context rows start at 0 and the centre rows at small random values. If both started at
    // 0, every update would leave them at 0.
    auto context = node_rows_of<float>(bound, d, 0.0f, "node2vec vectors");
    if (!context) return algo_fail(std::move(context.error()));
    {
        // Filled by one thread from one generator, so the values depend on the seed and the order
        // of ids. Each lies between -0.5/d and 0.5/d, about 0.0039 either way for 128 dimensions.
        Draws draws(seed);
        const auto scale = static_cast<float>(1.0 / static_cast<double>(d));
        const auto unit = static_cast<float>(kUnit);
        for (NodeId u : ids)
            for (std::uint64_t j = 0; j < d; ++j)
                (*centre)[u * d + j] = (static_cast<float>(draws.next() >> 11) * unit - 0.5f) * scale;
    }
    std::array<float, kSigmoidSize> sigmoid{};
    // Entry i holds the logistic of -6 + 0.012 * i; entry 750, for instance, is that of 3, about
    // 0.953.
    for (int i = 0; i < kSigmoidSize; ++i) {
        const float y = (static_cast<float>(i) / 1000.0f * 2.0f - 1.0f) * 6.0f;
        const float z = std::exp(y);
        sigmoid[static_cast<std::size_t>(i)] = z / (z + 1.0f);
    }

    const auto window = static_cast<std::uint64_t>(config.window_size);
    const auto iterations = static_cast<std::uint64_t>(config.iterations);
    std::uint64_t total = 0;
    // Counts 2 * window pairs for each position, an upper figure because windows are cut at walk
    // ends and shrunk at random. A walk of 81 ids with window 10 counts 1620.
    for (std::uint64_t g = 0; g < walk_count; ++g) total += std::uint64_t{(*lengths)[g]} * 2 * window;
    total *= iterations;
    std::uint64_t estimate = total / iterations / walk_count;
    if (estimate == 0) estimate = 1;
    std::uint64_t seed2 = seed + 0x12345678ULL;
    if (seed2 == 0) seed2 = 1;
    const std::int64_t negatives = std::max<std::int64_t>(config.negative_sampling_rate, 0);
    const Model model{centre->data(), context->data(), d, &sigmoid};
    for (std::uint64_t it = 0; it < iterations; ++it) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        // The statement's limits are looked at every so many updates: the negative samples per pair are
        // the caller's to choose, so a single walk may train for long.
        PassLimits limits;
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, walk_count), [&](const tbb::blocked_range<std::uint64_t>& r) {
            std::uint64_t updates = 0;
            for (std::uint64_t g = r.begin(); g < r.end(); ++g) {
                Draws draws(g + seed2 + it * 40503);
                // Places each walk on the schedule from its number alone, with no counter shared
                // between tasks. With 100 walks, an estimate of 1620 and one iteration, walk 50
                // starts at 81000 of 162000, so a rate of 0.025 has fallen to 0.0125.
                const std::uint64_t base = (g + it * walk_count) * estimate;
                std::uint64_t counter = 0;
                const std::uint32_t* walk = corpus->data() + g * stride;
                const std::uint64_t len = (*lengths)[g];
                for (std::uint64_t k = 0; k < len; ++k) {
                    const std::uint32_t u = walk[k];
                    // The reach is b + 1, from 1 to window, drawn afresh for each position, so
                    // near neighbours are paired more often than far ones.
                    const std::uint64_t b = draws.next() % window;
                    // Guards the unsigned subtraction: at k = 2 with b = 4 the window starts at 0
                    // instead of wrapping.
                    const std::uint64_t lo = k >= b + 1 ? k - b - 1 : 0;
                    const std::uint64_t hi = std::min(len - 1, k + b + 1);
                    for (std::uint64_t pos = lo; pos <= hi; ++pos) {
                        // Skips the position, not the id: a node that the walk revisits within the
                        // window is paired with itself.
                        if (pos == k) continue;
                        const std::uint32_t v = walk[pos];
                        double lr = config.initial_learning_rate;
                        if (total != 0) {
                            lr = config.initial_learning_rate *
                                 (1.0 - static_cast<double>(base + counter) / static_cast<double>(total));
                            lr = std::max(lr, config.min_learning_rate);
                        }
                        const auto rate = static_cast<float>(lr);
                        if (limits.check_every(updates)) return;
                        model.update(u, v, 1.0f, rate);
                        // Only positive pairs advance the schedule, matching how total was
                        // counted.
                        ++counter;
                        for (std::int64_t n = 0; n < negatives; ++n) {
                            if (limits.check_every(updates)) return;
                            const auto m = static_cast<std::uint32_t>(ids[draws.next() % ids.size()]);
                            // Negatives are drawn evenly over all nodes. One that equals the true
                            // context is dropped and not redrawn, so a pair may get fewer than
                            // asked for.
                            if (m != v) model.update(u, m, 0.0f, rate);
                        }
                    }
                }
            }
        });
        if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
    }
    // Training that ran past the deadline is no answer either.
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // Nodes are marked present only once training has succeeded.
    for (NodeId u : ids) present[u] = 1;
    result->values = std::move(*centre);
    return result;
}

AlgoResult<AlgoRows> node2vec_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                       const RequestedColumns& requested) {
    return run_live_algorithm<NodeEmbeddings>(
        config, graph, mode, requested,
        with_own_config<NodeEmbeddings, Node2VecConfig>(parse_node2vec_config, node2vec_compute));
}

AlgoResult<AlgoRows> node2vec_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                           const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeEmbeddings>(
        config, graph, mode, requested,
        with_own_config<NodeEmbeddings, Node2VecConfig>(parse_node2vec_config, node2vec_compute));
}

AlgorithmEntries node2vec_entries() {
    // The same parser and compute function serve here and in both run functions above, so a change
    // to either reaches all three.
    return algorithm_entries<NodeEmbeddings>(
        with_own_config<NodeEmbeddings, Node2VecConfig>(parse_node2vec_config, node2vec_compute));
}

}  // namespace pelmanor
