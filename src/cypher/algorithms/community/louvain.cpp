/*
 * Groups nodes into communities level by level: local moving regroups the nodes of the current
 * graph, then each community becomes one node of a smaller graph for the next level. A running map
 * from projected node to newest-level node is updated after every level, so the final labels need
 * no walk back through the levels. The live and on-graph runners and the entries share one config
 * reader that ends in the same compute function.
 */
#include "cypher/algorithms/community/louvain.h"

#include <numeric>

namespace pelmanor {

namespace {

OwnConfigReader<CommunityAssignment> louvain_reader() {
    return with_own_config<CommunityAssignment, LevelConfig>(read_level_config, louvain_compute);
}

}  // namespace

AlgoResult<CommunityAssignment> louvain_compute(const AlgorithmGraph& graph, const LevelConfig& config) {
    auto start = start_level_run(graph);
    if (!start) return algo_fail(std::move(start.error()));
    // A start that already holds a finished assignment ends the run here, before any level is
    // counted.
    if (auto* empty = std::get_if<CommunityAssignment>(&*start)) return std::move(*empty);
    FirstLevel& run = std::get<FirstLevel>(*start);
    const std::vector<NodeId>& nodes = run.node_ids;

    // final_community[j]: the node of the newest level that holds projected node j.
    std::vector<std::uint32_t> final_community(nodes.size());
    std::iota(final_community.begin(), final_community.end(), 0u);
    std::int64_t ran_levels = 0;
    ModularityGraph level;  // empty while the level is the first graph itself
    const ModularityGraph* current = &run.graph;
    // The condition does not change inside the loop, which ends through the break below or an
    // error. With max_levels at 0 or less, every node keeps its own community and ranLevels is 0.
    while (config.max_levels > 0) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        std::vector<std::uint32_t> partition(current->n);
        std::iota(partition.begin(), partition.end(), 0u);
        if (auto ok = local_moving(*current, partition, config.max_iterations); !ok)
            return algo_fail(std::move(ok.error()));
        const std::uint32_t communities = renumber_by_first_appearance(partition);
        ++ran_levels;
        // Composes the old map with this level's partition: [0, 1, 0, 2] with partition [0, 1, 1]
        // becomes [0, 1, 0, 1].
        for (std::uint32_t& c : final_community) c = partition[c];
        // The last level's aggregate would never be read, so it is not built.
        if (communities == current->n || ran_levels == config.max_levels) break;
        auto next = aggregate_graph(*current, partition, communities);
        if (!next) return algo_fail(std::move(next.error()));
        // The next graph is complete before it replaces the one that current may point to.
        level = std::move(*next);
        current = &level;
    }

    auto ids = community_ids_by_smallest_member(nodes, graph.node_id_bound(), final_community);
    if (!ids) return algo_fail(std::move(ids.error()));
    // The first graph is built the same way every time, so the one kept measures the result.
    const double modularity = partition_modularity(run.graph, final_community);
    return CommunityAssignment{std::move(*ids),
                               {{"modularity", Value::floating(modularity)}, {"ranLevels", Value::integer(ran_levels)}}};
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
