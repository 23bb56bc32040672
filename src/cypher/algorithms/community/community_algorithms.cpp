/*
 * Maps an algorithm id to the entries of one community algorithm by exact, case-sensitive
 * comparison. An id that matches none of the names yields an empty optional instead of an error.
 */
#include "cypher/algorithms/community/community_algorithms.h"

#include "cypher/algorithms/community/k_core.h"
#include "cypher/algorithms/community/scc.h"
#include "cypher/algorithms/community/triangle_count.h"
#include "cypher/algorithms/community/wcc.h"

namespace pelmanor {

std::optional<AlgorithmEntries> community_algorithm_entries(std::string_view id) {
    if (id == "wcc") return wcc_entries();
    if (id == "scc") return scc_entries();
    if (id == "kCore") return k_core_entries();
    if (id == "triangleCount") return triangle_count_entries();
    return std::nullopt;
}

}  // namespace pelmanor
