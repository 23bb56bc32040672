#pragma once
// Label and relationship-type names of stored ids, read through the graph's interner.

#include <span>
#include <string_view>

#include "core/graph/types.h"

namespace pelmanor {

class GraphView;

// Whether one of the label ids names `name` (exact bytes). Stops at the first match.
bool labels_contain_name(std::span<const InternId> ids, const GraphView& graph, std::string_view name);

// The interned name of an id; empty for an id the interner never handed out.
std::string_view interned_name(const GraphView& graph, InternId id);

}  // namespace pelmanor
