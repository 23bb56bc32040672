/*
 * Builds node embeddings by repeatedly averaging each node's vector with those of its neighbours.
 * The start vectors come either from stored properties or from a generator seeded per node, and
 * the layers then alternate between two buffers, each reading only the finished layer before it.
 * Because a task writes only the rows of its own range and sums neighbours in a fixed order, the
 * split of the work does not change the numbers. The output is filled from those buffers layer by
 * layer, and the run functions pass the parse and compute pair to the shared runners.
 */
#include "algorithms/embeddings/graphsage.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "algorithms/embeddings/embedding_support.h"
#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

// With a sixth of the components at each sign, this size gives every random component mean 0 and
// variance 1, since 3 times 1/3 is 1.
constexpr float kSqrt3 = 1.7320508f;

// A stored value as a feature component: booleans as 1 and 0, numbers as the nearest 32-bit float, any
// other kind (and no value) as 0.
float feature_of(const OptValue& value) {
    if (!value) return 0.0f;
    switch (value->kind()) {
        case PropertyKind::Bool: return value->as_bool() ? 1.0f : 0.0f;
        case PropertyKind::Int: return static_cast<float>(value->as_int());
        case PropertyKind::Float: return static_cast<float>(value->as_float());
        default: return 0.0f;
    }
}

// Scales the row to unit length; a zero row stays as it is.
void normalise(float* row, std::uint64_t d) {
    float s = 0.0f;
    for (std::uint64_t j = 0; j < d; ++j) s = s + row[j] * row[j];
    // The negated test also catches NaN. Without it a zero row would be divided by zero; a row (3,
    // 4) has the sum 25 and becomes (0.6, 0.8).
    if (!(s > 0.0f)) return;
    const float inv = 1.0f / std::sqrt(s);
    for (std::uint64_t j = 0; j < d; ++j) row[j] = row[j] * inv;
}

// out[u] = the mean of in[u] and in[v] over every neighbour entry v of u, outgoing first.
void aggregate(const AlgorithmGraph& graph, NodeId u, const float* in, float* out, std::uint64_t d) {
    float* row = out + u * d;
    // Copying the node's own vector overwrites the whole target row, so whatever an older layer
    // left there needs no clearing.
    std::copy(in + u * d, in + (u + 1) * d, row);
    // Starts at 1 for the node itself, so the division below never meets zero and a node without
    // neighbours keeps its own vector.
    std::uint64_t count = 1;
    // Runs once per entry and not once per distinct neighbour, so a neighbour joined by two
    // relationships weighs twice in the mean.
    auto add = [&](NodeId v) {
        const float* from = in + v * d;
        for (std::uint64_t j = 0; j < d; ++j) row[j] = from[j] + row[j];
        ++count;
    };
    auto raw_out = graph.raw_out_edges(u);
    auto raw_in = graph.raw_in_edges(u);
    // Relationship weights play no part on either path, so the raw lists can be used whenever both
    // are there. If one is missing, both directions go through the general walk, which keeps the
    // outgoing entries first.
    if (raw_out && raw_in) {
        for (const AdjacencyEntry& e : *raw_out) add(e.neighbor);
        for (const AdjacencyEntry& e : *raw_in) add(e.neighbor);
    } else {
        auto visit = [&](NodeId v, EdgeId, double) { add(v); };
        graph.for_each_out_neighbor(u, visit);
        graph.for_each_in_neighbor(u, visit);
    }
    // For a component of 1 with neighbours at 4 and 1 the sum is 6 and the count 3, which gives 2.
    const float scale = 1.0f / static_cast<float>(count);
    for (std::uint64_t j = 0; j < d; ++j) row[j] = row[j] * scale;
}

}  // namespace

// Reads the values by type first and checks the ranges afterwards, so a numLayers of the wrong
// type is reported before an embeddingDimension of 0.
AlgoResult<GraphSageConfig> parse_graphsage_config(AlgoConfigMap config) {
    GraphSageConfig c;
    auto dimension = config_get_integer(config, "embeddingDimension", 64);
    if (!dimension) return algo_fail(algo_error_from_config(dimension.error()));
    auto layers = config_get_integer(config, "numLayers", 2);
    if (!layers) return algo_fail(algo_error_from_config(layers.error()));
    auto concatenate = config_get_bool(config, "concatenateLayers", false);
    if (!concatenate) return algo_fail(algo_error_from_config(concatenate.error()));
    auto seed = config_get_integer(config, "randomSeed", 42);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    // A missing key or a value that is not a list leaves the names empty, and graphsage_compute
    // then takes the random start vectors.
    if (const Value* names = config_find(config, "featureProperties"); names != nullptr && names->is(ValueKind::List))
        c.feature_properties = collect_string_values(names->as_list());
    if (*dimension <= 0) return algo_fail(AlgoError::invalid_config("embeddingDimension must be >= 1"));
    if (*layers <= 0) return algo_fail(AlgoError::invalid_config("numLayers must be >= 1"));
    c.embedding_dimension = *dimension;
    c.num_layers = *layers;
    c.concatenate_layers = *concatenate;
    // Negative seeds wrap to large unsigned values, for example -1 to 2^64 - 1.
    c.random_seed = static_cast<std::uint64_t>(*seed);
    return c;
}

AlgoResult<NodeEmbeddings> graphsage_compute(const AlgorithmGraph& graph, const GraphSageConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const auto d = static_cast<std::uint64_t>(config.embedding_dimension);
    const auto layers = static_cast<std::uint64_t>(config.num_layers);
    const std::vector<NodeId> ids = graph.node_ids();
    // Without nodes only the dimension is set, and no buffer is allocated.
    if (ids.empty()) {
        NodeEmbeddings empty;
        empty.dimension = d;
        return empty;
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto input = node_rows_of<float>(bound, d, 0.0f, "GraphSAGE layer");
    if (!input) return algo_fail(std::move(input.error()));

    const std::vector<std::string>& names = config.feature_properties;
    if (!names.empty()) {
        const GraphView& store = graph.store();
        // Each name fills one component, in list order. With 3 names and a dimension of 64,
        // components 3 to 63 stay 0; names beyond the dimension are not read.
        const std::uint64_t read = std::min<std::uint64_t>(d, names.size());
        for (NodeId u : ids) {
            for (std::uint64_t j = 0; j < read; ++j) {
                auto value = store.node_property(u, names[j]);
                (*input)[u * d + j] = value ? feature_of(*value) : 0.0f;
            }
            // Runs after all components of the node are in place. A node with no usable property
            // keeps a zero row and first gains values from its neighbours.
            normalise(input->data() + u * d, d);
        }
    } else {
        const std::uint64_t seed = config.random_seed;
        float* rows = input->data();
        // Tasks share out positions in the id list, and each writes only the rows of its own ids.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) {
                const NodeId u = ids[i];
                // Each node has a generator of its own, started from the seed and its id, so its
                // vector does not depend on which task draws it or on the other nodes.
                std::uint64_t state = seed + u;
                // Xorshift stays at 0 forever from state 0. The sum is 0 for node 0 with seed 0,
                // and also when it wraps.
                if (state == 0) state = 1;
                for (std::uint64_t j = 0; j < d; ++j) {
                    // The remainder runs from 0 to 5: 0 gives the positive value, 1 the negative
                    // one, and the other four give 0.
                    const std::uint64_t pick = xorshift64star(state) % 6;
                    rows[u * d + j] = pick == 0 ? kSqrt3 : pick == 1 ? -kSqrt3 : 0.0f;
                }
            }
        });
    }
    // Three layers of 64 side by side give a width of 192. With a single layer or without
    // concatenation the width is the dimension itself.
    auto result = embeddings_frame(bound, layers > 1 && config.concatenate_layers ? layers * d : d);
    if (!result) return algo_fail(std::move(result.error()));
    std::vector<std::uint8_t>& present = result->present;
    // The layer tasks consult these flags, so they have to be set before the loop.
    for (NodeId u : ids) present[u] = 1;
    auto spare = node_rows_of<float>(bound, d, 0.0f, "GraphSAGE layer");
    if (!spare) return algo_fail(std::move(spare.error()));
    const std::uint64_t width = result->dimension;
    auto output = node_rows_of<float>(bound, width, 0.0f, "GraphSAGE embeddings");
    if (!output) return algo_fail(std::move(output.error()));

    std::vector<float>* in = &*input;
    std::vector<float>* out = &*spare;
    const std::uint8_t* is_present = present.data();
    // Counting from 1 makes (k - 1) times the dimension the offset of a layer's block in the
    // output.
    for (std::uint64_t k = 1; k <= layers; ++k) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const float* from = in->data();
        float* to = out->data();
        // A layer costs the relationships times the dimension, which the caller chooses: its tasks look at
        // the statement's limits as they go.
        PassLimits limits;
        tbb::parallel_for(tbb::blocked_range<NodeId>(0, bound), [&](const tbb::blocked_range<NodeId>& r) {
            std::uint64_t work = 0;
            for (NodeId u = r.begin(); u < r.end(); ++u) {
                // A task that returns here leaves rows of the target unwritten; the outcome check
                // after the loop keeps them from being copied or used by the next layer.
                if (limits.check_every(work, d)) return;
                if (is_present[u] != 0) {
                    aggregate(graph, u, from, to, d);
                    normalise(to + u * d, d);
                } else {
                    std::fill(to + u * d, to + (u + 1) * d, 0.0f);
                }
            }
        });
        if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
        // Each layer's block goes straight to its place in the output; the last one is copied after the loop
        // either way, so no layer needs a saved copy of its own.
        if (config.concatenate_layers && k < layers)
            for (NodeId u : ids) std::copy(to + u * d, to + (u + 1) * d, output->data() + u * width + (k - 1) * d);
        // From here on the finished layer is the input, which is also why the last layer is found
        // there once the loop ends.
        std::swap(in, out);
    }
    // The last layer goes into the last block: with a width of 192 and a dimension of 64 it starts
    // at 128, and with a single block it starts at 0.
    for (NodeId u : ids) std::copy(in->data() + u * d, in->data() + (u + 1) * d, output->data() + u * width + (width - d));
    result->values = std::move(*output);
    return result;
}

// Adds nothing to the algorithm; config rules and computation both come from the pair named here.
AlgoResult<AlgoRows> graphsage_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                        const RequestedColumns& requested) {
    return run_live_algorithm<NodeEmbeddings>(
        config, graph, mode, requested,
        with_own_config<NodeEmbeddings, GraphSageConfig>(parse_graphsage_config, graphsage_compute));
}

AlgoResult<AlgoRows> graphsage_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                            const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeEmbeddings>(
        config, graph, mode, requested,
        with_own_config<NodeEmbeddings, GraphSageConfig>(parse_graphsage_config, graphsage_compute));
}

// Names the same pair as the two run functions, and the three have to be changed together.
AlgorithmEntries graphsage_entries() {
    return algorithm_entries<NodeEmbeddings>(
        with_own_config<NodeEmbeddings, GraphSageConfig>(parse_graphsage_config, graphsage_compute));
}

}  // namespace pelmanor
