#pragma once
// Batch property reads of many nodes split over the worker pool. The graph serves concurrent readers, and
// each worker fills its own rows of the output, so the answer is the one a single batch read gives; the
// error, when a read fails, is that of the first failing block in id-list order.

#include <span>

#include "core/graph/graph_view.h"

namespace pelmanor {

// As GraphView::node_properties_batch, on the pool when the list is long enough and parallel runs are on.
CoreResult<void> node_properties_batch_on_pool(const GraphView& graph, std::span<const NodeId> ids,
                                               std::span<const InternId> keys, std::span<OptValue> out);

}  // namespace pelmanor
