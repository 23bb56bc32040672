#include "algorithms/community/louvain.h"

#include <numeric>

namespace pelmanor {

namespace {

// One pass of levels over the first graph, its first level's sweep starting from `start`: every level
// sweeps, renumbers and, while it merged something and levels remain, aggregates for the next level,
// which starts from singletons.
AlgoResult<LevelPass> louvain_pass(const ModularityGraph& first, std::vector<std::uint32_t> start,
                                   const LevelConfig& config) {
    // out.partition[j]: the node of the newest level that holds projected node j.
    LevelPass out;
    out.partition.resize(first.n);
    std::iota(out.partition.begin(), out.partition.end(), 0u);
    ModularityGraph level;  // empty while the level is the first graph itself
    const ModularityGraph* current = &first;
    std::vector<std::uint32_t> partition = std::move(start);
    while (config.max_levels > 0) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        if (auto ok = local_moving(*current, partition, config.max_iterations); !ok)
            return algo_fail(std::move(ok.error()));
        const std::uint32_t communities = renumber_by_first_appearance(partition);
        ++out.levels;
        for (std::uint32_t& c : out.partition) c = partition[c];
        // The last level's aggregate would never be read, so it is not built.
        if (communities == current->n || out.levels == config.max_levels) break;
        auto next = aggregate_graph(*current, partition, communities);
        if (!next) return algo_fail(std::move(next.error()));
        level = std::move(*next);
        current = &level;
        partition.resize(current->n);
        std::iota(partition.begin(), partition.end(), 0u);
    }
    return out;
}

OwnConfigReader<CommunityAssignment> louvain_reader() {
    return with_own_config<CommunityAssignment, LevelConfig>(read_level_config, louvain_compute);
}

}  // namespace

AlgoResult<CommunityAssignment> louvain_compute(const AlgorithmGraph& graph, const LevelConfig& config) {
    return run_level_finder(graph, config, louvain_pass, true);
}

AlgoResult<AlgoRows> louvain_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                      const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, louvain_reader());
}

AlgoResult<AlgoRows> louvain_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                          const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, louvain_reader());
}

AlgorithmEntries louvain_entries() { return algorithm_entries<CommunityAssignment>(louvain_reader()); }

}  // namespace pelmanor
