/*
 * Maps an algorithm id to the entries built by that algorithm's own header, trying the ids one
 * after another and answering none for an unknown id.
 */
#include "algorithms/community/community_algorithms.h"

#include "algorithms/community/k_core.h"
#include "algorithms/community/label_propagation.h"
#include "algorithms/community/leiden.h"
#include "algorithms/community/louvain.h"
#include "algorithms/community/partition_scores.h"
#include "algorithms/community/scc.h"
#include "algorithms/community/triangle_count.h"
#include "algorithms/community/wcc.h"

namespace pelmanor {

// Ids are compared exactly, case included: "kCore" finds its entries while "kcore" falls through
// to nullopt. An algorithm missing from this chain cannot be found through this function.
std::optional<AlgorithmEntries> community_algorithm_entries(std::string_view id) {
    if (id == "wcc") return wcc_entries();
    if (id == "scc") return scc_entries();
    if (id == "kCore") return k_core_entries();
    if (id == "triangleCount") return triangle_count_entries();
    if (id == "labelPropagation") return label_propagation_entries();
    if (id == "louvain") return louvain_entries();
    if (id == "leiden") return leiden_entries();
    if (id == "modularity") return modularity_entries();
    if (id == "conductance") return conductance_entries();
    return std::nullopt;
}

}  // namespace pelmanor
