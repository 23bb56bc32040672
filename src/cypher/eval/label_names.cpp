/*
 * Turns interned ids into names, checking each id against the interner's length before the lookup:
 * an id out of range matches no name, not even an empty one, and resolves to an empty view.
 */
#include "cypher/eval/label_names.h"

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"

namespace pelmanor {

bool labels_contain_name(std::span<const InternId> ids, const GraphView& graph, std::string_view name) {
    const Interner& interner = graph.interner();
    for (InternId id : ids)
        if (id < interner.len() && interner.name(id) == name) return true;
    return false;
}

std::string_view interned_name(const GraphView& graph, InternId id) {
    const Interner& interner = graph.interner();
    return id < interner.len() ? std::string_view(interner.name(id)) : std::string_view();
}

}  // namespace pelmanor
