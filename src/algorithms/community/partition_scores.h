#pragma once
// Scores of a partition stored in a node property (`communityProperty`):
// - `modularity`: the Newman-Girvan modularity of the partition over the projection (0.0 when the
//   projection has no relationship weight) and the number of communities;
// - `conductance`: per community cut / min(volume, rest of the volume), summarised as the smallest,
//   largest and mean value; communities of volume 0 or of the whole volume are left out of the three
//   values but counted.
// Both read each relationship once from its outgoing visit (twice under UNDIRECTED, a self-loop's
// weight doubled there, which leaves every score unchanged), stream no rows and have no write mode.

#include "algorithms/community/community_property.h"

namespace pelmanor {

// communityCount and modularity, or Cancelled "timeout" (looked at once, before the relationship pass).
AlgoResult<PartitionSummary> modularity_compute(const AlgorithmGraph& graph, const std::string& property);
// communityCount, minConductance, maxConductance and meanConductance, or Cancelled "timeout" (looked at
// once, before the relationship pass).
AlgoResult<PartitionSummary> conductance_compute(const AlgorithmGraph& graph, const std::string& property);

// Stream and stats entries; no write entry.
AlgorithmEntries modularity_entries();
AlgorithmEntries conductance_entries();

}  // namespace pelmanor
