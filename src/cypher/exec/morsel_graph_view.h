#pragma once
// The graph as the worker threads of a parallel pipeline see it: every read goes to the statement's shared
// graph, every change is refused. Several workers share one view and call its reads at once; the view
// holds no state of its own, so it needs no lock (the shared graph serves concurrent readers).
//
// Index, schema and statistics reads answer as the wrapped graph answers them, so that a tree run on a
// worker sees exactly what the same tree run on the statement's thread sees. Asking it for its shareable
// view gives the view itself: whoever holds it can only read.

#include "core/graph/read_only_view.h"

namespace pelmanor {

inline constexpr const char* kMorselCompositeIndexMessage =
    "composite indexes are not supported by this graph view";

class MorselGraphView final : public ReadOnlyGraphView {
  public:
    explicit MorselGraphView(const GraphView& shared) : ReadOnlyGraphView(shared) {}

    CoreResult<void> create_composite_index(std::string_view name, std::string_view target,
                                            std::span<const std::string> keys, bool on_edges) override;
};

}  // namespace pelmanor
