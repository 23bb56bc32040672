/*
 * Sorts a gds call by its name and hands it to one of three runners: catalog procedure, estimate
 * or algorithm run. The first test that matches wins.
 */
#include "algorithms/procedures/gds_route.h"

#include <fmt/format.h>

#include "algorithms/procedures/gds_algorithm_procedures.h"
#include "algorithms/procedures/gds_catalog_procedures.h"
#include "algorithms/procedures/gds_mappings.h"

namespace pelmanor {

CypherResult<std::vector<Row>> dispatch_gds_procedure(const ProcedureInvocation& call) {
    const std::string_view name = call.name;
    if (is_gds_catalog_procedure(name)) return run_gds_catalog_procedure(call);
    const std::string_view rest = name.starts_with("gds.") ? name.substr(4) : name;
    // Tested before the mode is split off, because estimate is not one of the four modes and would
    // end in the unknown procedure error.
    if (rest.size() >= 9 && rest.ends_with(".estimate")) return run_gds_estimate(call);

    // The last dot splits the name, so shortestPath.dijkstra.stream gives the algorithm
    // shortestPath.dijkstra and the mode stream. Without a dot there is no mode, and the return
    // below keeps npos from reaching the second substr.
    const std::size_t dot = rest.rfind('.');
    const auto mode = dot == std::string_view::npos ? std::nullopt : parse_gds_mode(rest.substr(dot + 1));
    if (!mode)
        return cypher_fail(CypherError::semantic(
            fmt::format("Unknown procedure: {} (not in Pelmanor's algorithm library)", name)));
    const std::string_view algorithm = rest.substr(0, dot);
    const GdsAlgorithmMapping* mapping = find_gds_mapping(algorithm);
    if (mapping == nullptr)
        return cypher_fail(CypherError::semantic(
            fmt::format("gds.{}: no Pelmanor engine mapping yet (mapped: pageRank, wcc, louvain, labelPropagation, "
                        "betweenness, degree, nodeSimilarity, knn, fastRP, shortestPath.dijkstra)",
                        algorithm)));
    return run_gds_algorithm(call, *mapping, *mode);
}

}  // namespace pelmanor
