/*
 * Refuses to create a composite index through the workers' view, answering a fixed index error
 * whatever the arguments.
 */
#include "cypher/exec/morsel_graph_view.h"

namespace pelmanor {

CoreResult<void> MorselGraphView::create_composite_index(std::string_view, std::string_view,
                                                         std::span<const std::string>, bool) {
    return core_fail(CoreError::index_error(kMorselCompositeIndexMessage));
}

}  // namespace pelmanor
