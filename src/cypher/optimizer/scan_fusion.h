#pragma once
// Fuses a projection over an optional filter over a node scan of a large enough label into one
// ScanFilterProject, and folds a positive Integer LIMIT into a fused scan that is not DISTINCT (a LIMIT
// above the fused scan, or one between a plain projection and the filtered scan).

#include <cstdint>
#include <optional>
#include <string>

#include "core/graph/graph_view.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Nodes a scan must see before fusion pays.
inline constexpr std::uint64_t kFusionMinNodes = 50;

// The nodes of the label from the graph statistics when they list it, else the graph's node count.
std::uint64_t label_node_count(const std::optional<std::string>& label, const GraphView& graph);

Plan rule_fuse_scan_filter_project(Plan plan, const GraphView& graph);

}  // namespace pelmanor
