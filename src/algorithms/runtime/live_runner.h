#pragma once
// The fixed sequence every algorithm runs through: the shared keys, the algorithm's own keys, the clock,
// the statement's snapshot view and its projection, the computation, the release of the projection, and
// one of the three result paths (stream rows, a stats row, or write-back followed by a row of counts).
// Configuration errors come before the clock starts; a missing writeProperty is reported only after the
// computation, before anything is written. The stream and stats entries over a given graph read only the
// algorithm's own keys; its write entry also reads the shared keys (writeProperty), computes on the given
// graph and writes each result onto the store node the graph names for it, so that a write over a
// materialized copy stores what a stream over that copy reports.
//
// An algorithm plugs in with a reader of its own keys that answers its computation, and gets its six
// descriptor entries from algorithm_entries<Result>. A result kind plugs in by specialising
// ResultWriters with its four writers and the move of a result onto store node ids, or with stream and
// stats alone for a kind that is never written back; NodeScores and NodeEmbeddings are specialised here.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "algorithms/runtime/projected_graph.h"
#include "algorithms/runtime/registry.h"

namespace pelmanor {

template <typename Result>
using Computation = std::function<AlgoResult<Result>(const AlgorithmGraph&)>;
// Reads the algorithm's own keys (a ConfigError becomes InvalidConfig through algo_error_from_config) and
// answers the computation bound to them.
template <typename Result>
using OwnConfigReader = std::function<AlgoResult<Computation<Result>>(AlgoConfigMap)>;

// A reader for an algorithm without keys of its own.
template <typename Result>
OwnConfigReader<Result> without_own_config(Computation<Result> compute) {
    return [compute = std::move(compute)](AlgoConfigMap) -> AlgoResult<Computation<Result>> { return compute; };
}

// A reader that parses the algorithm's own keys into its configuration and binds the computation to it.
template <typename Result, typename Config>
OwnConfigReader<Result> with_own_config(AlgoResult<Config> (*parse)(AlgoConfigMap),
                                        AlgoResult<Result> (*compute)(const AlgorithmGraph&, const Config&)) {
    return [parse, compute](AlgoConfigMap map) -> AlgoResult<Computation<Result>> {
        auto config = parse(map);
        if (!config) return algo_fail(std::move(config.error()));
        return Computation<Result>([compute, c = *config](const AlgorithmGraph& graph) { return compute(graph, c); });
    };
}

// The stream, stats, write-back and write-row writers of a result kind.
template <typename Result>
struct ResultWriters;

// A result kind with write-back; the others have no live write entry.
template <typename Result>
concept WritableResult = requires(const Result& r, GraphView& g, const WriteCounts& c) {
    ResultWriters<Result>::write(r, g, std::string_view{});
    ResultWriters<Result>::write_row(r, c, 0.0, 0.0);
};

// A result kind that can also be written from a computation over a given graph: onto_store_ids(r, ids,
// slots) is the result with the value of the graph's node i moved to slot ids[i] (ids ascending; ids at or
// beyond `slots` name no stored node and are dropped), every value that names a node translated the same way.
template <typename Result>
concept StoreWritableResult = WritableResult<Result> && requires(const Result& r, std::span<const NodeId> ids) {
    { ResultWriters<Result>::onto_store_ids(r, ids, std::uint64_t{}) } -> std::same_as<Result>;
};

template <>
struct ResultWriters<NodeScores> {
    static AlgoRows stream(const NodeScores& r, const RequestedColumns& c) { return stream_node_score_rows(r, c); }
    static AlgoRows stats(const NodeScores& r, double ms) { return node_score_stats_row(r, ms); }
    static AlgoResult<WriteCounts> write(const NodeScores& r, GraphView& g, std::string_view p) {
        return write_node_scores_back(r, g, p);
    }
    static AlgoRows write_row(const NodeScores& r, const WriteCounts& c, double ms, double wms) {
        return node_score_write_stats_row(r, c, ms, wms);
    }
    static NodeScores onto_store_ids(const NodeScores& r, std::span<const NodeId> ids, std::uint64_t slots) {
        return node_scores_onto_store_ids(r, ids, slots);
    }
};

template <>
struct ResultWriters<NodeEmbeddings> {
    static AlgoRows stream(const NodeEmbeddings& r, const RequestedColumns& c) { return stream_embedding_rows(r, c); }
    static AlgoRows stats(const NodeEmbeddings& r, double ms) { return embedding_stats_row(r, ms); }
    static AlgoResult<WriteCounts> write(const NodeEmbeddings& r, GraphView& g, std::string_view p) {
        return write_embeddings_back(r, g, p);
    }
    static AlgoRows write_row(const NodeEmbeddings& r, const WriteCounts& c, double ms, double wms) {
        return embedding_write_stats_row(r, c, ms, wms);
    }
    static NodeEmbeddings onto_store_ids(const NodeEmbeddings& r, std::span<const NodeId> ids, std::uint64_t slots) {
        return embeddings_onto_store_ids(r, ids, slots);
    }
};

// Stream rows or the stats row of a computed result.
template <typename Result>
AlgoRows stream_or_stats_rows(const Result& result, RunMode mode, const RequestedColumns& requested,
                              double compute_millis) {
    if (mode == RunMode::Stream) return ResultWriters<Result>::stream(result, requested);
    return ResultWriters<Result>::stats(result, compute_millis);
}

// Write-back of a computed result under the configured writeProperty (`stored` is the result on store node
// ids, `result` the one its summary is taken from), then the row of write counts.
template <typename Result>
    requires WritableResult<Result>
AlgoResult<AlgoRows> write_back_rows(const Result& result, const Result& stored, GraphView& graph,
                                     const CommonAlgoConfig& common, double compute_millis) {
    if (!common.write_property) return algo_fail(err_write_property_required());
    const std::string property = *common.write_property;
    const std::uint64_t write_start = monotonic_nanos();
    auto counts = ResultWriters<Result>::write(stored, graph, property);
    if (!counts) return algo_fail(std::move(counts.error()));
    return ResultWriters<Result>::write_row(result, *counts, compute_millis, millis_since(write_start));
}

// The live runner: over the statement's view, in any of the three modes.
template <typename Result>
AlgoResult<AlgoRows> run_live_algorithm(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                        const RequestedColumns& requested, const OwnConfigReader<Result>& read_own) {
    auto common = parse_common_algo_config(config);
    if (!common) return algo_fail(algo_error_from_config(common.error()));
    auto compute = read_own(config);
    if (!compute) return algo_fail(std::move(compute.error()));

    const std::uint64_t start = monotonic_nanos();
    AlgoResult<Result> result = [&]() -> AlgoResult<Result> {
        const GraphView& snapshot = graph.as_graph_view();
        auto projection = build_projected_graph(snapshot, *common);
        if (!projection) return algo_fail(std::move(projection.error()));
        return (*compute)(**projection);
        // The projection is released here, before anything is written.
    }();
    if (!result) return algo_fail(std::move(result.error()));
    const double compute_millis = millis_since(start);

    if constexpr (!WritableResult<Result>) {
        return stream_or_stats_rows(*result, mode, requested, compute_millis);
    } else {
        if (mode != RunMode::Write) return stream_or_stats_rows(*result, mode, requested, compute_millis);
        return write_back_rows(*result, *result, graph, *common, compute_millis);
    }
}

// The entry over a given graph: stream or stats, the algorithm's own keys only.
template <typename Result>
AlgoResult<AlgoRows> run_algorithm_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                            const RequestedColumns& requested,
                                            const OwnConfigReader<Result>& read_own) {
    auto compute = read_own(config);
    if (!compute) return algo_fail(std::move(compute.error()));
    const std::uint64_t start = monotonic_nanos();
    auto result = (*compute)(graph);
    if (!result) return algo_fail(std::move(result.error()));
    return stream_or_stats_rows(*result, mode, requested, millis_since(start));
}

// Write mode over a given graph: the shared keys and the algorithm's own, the computation on the graph, then
// the result moved onto the store's node ids (`node_ids`[i] is the store node of the graph's node i) and
// written through the statement's view, followed by the row of write counts.
template <typename Result>
    requires StoreWritableResult<Result>
AlgoResult<AlgoRows> write_algorithm_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                              std::span<const NodeId> node_ids, GraphView& store,
                                              const OwnConfigReader<Result>& read_own) {
    auto common = parse_common_algo_config(config);
    if (!common) return algo_fail(algo_error_from_config(common.error()));
    auto compute = read_own(config);
    if (!compute) return algo_fail(std::move(compute.error()));
    const std::uint64_t start = monotonic_nanos();
    auto result = (*compute)(graph);
    if (!result) return algo_fail(std::move(result.error()));
    const double compute_millis = millis_since(start);
    if (!common->write_property) return algo_fail(err_write_property_required());
    const Result stored = ResultWriters<Result>::onto_store_ids(*result, node_ids, store.next_node_id());
    return write_back_rows(*result, stored, store, *common, compute_millis);
}

// The six descriptor entries, forwarding to the runners above; live_write and graph_write are present only
// for a result kind with write-back.
template <typename Result>
AlgorithmEntries algorithm_entries(OwnConfigReader<Result> read_own) {
    auto reader = std::make_shared<const OwnConfigReader<Result>>(std::move(read_own));
    auto live = [reader](RunMode mode) {
        return std::make_shared<const LiveEntry>(
            [reader, mode](AlgoConfigMap config, GraphView& graph, const RequestedColumns& requested) {
                return run_live_algorithm<Result>(config, graph, mode, requested, *reader);
            });
    };
    auto on_graph = [reader](RunMode mode) {
        return std::make_shared<const GraphEntry>(
            [reader, mode](AlgoConfigMap config, const AlgorithmGraph& graph, const RequestedColumns& requested) {
                return run_algorithm_on_graph<Result>(config, graph, mode, requested, *reader);
            });
    };
    std::shared_ptr<const LiveEntry> write;
    if constexpr (WritableResult<Result>) write = live(RunMode::Write);
    std::shared_ptr<const GraphWriteEntry> write_on_graph;
    if constexpr (StoreWritableResult<Result>)
        write_on_graph = std::make_shared<const GraphWriteEntry>(
            [reader](AlgoConfigMap config, const AlgorithmGraph& graph, std::span<const NodeId> node_ids,
                     GraphView& store) {
                return write_algorithm_on_graph<Result>(config, graph, node_ids, store, *reader);
            });
    return AlgorithmEntries{live(RunMode::Stream),    live(RunMode::Stats),     std::move(write),
                            on_graph(RunMode::Stream), on_graph(RunMode::Stats), std::move(write_on_graph)};
}

}  // namespace pelmanor
