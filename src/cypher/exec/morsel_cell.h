#pragma once
// The per-thread cell through which a parallel pipeline hands a morsel of start-node ids to the scan of
// the operator tree it builds on a worker. The first scan that pulls on that thread takes the morsel; the
// cell is then empty until the pipeline stores the next one.

#include <optional>
#include <vector>

#include "core/graph/types.h"

namespace pelmanor {

// Replaces the thread's morsel (a morsel still held is dropped).
void set_morsel(std::optional<std::vector<NodeId>> morsel);
// Takes the thread's morsel out of the cell, leaving it empty.
std::optional<std::vector<NodeId>> take_morsel();

}  // namespace pelmanor
