#include "cypher/operators/joining_index.h"

#include <algorithm>

#include "cypher/operators/expand_kernels.h"

namespace pelmanor {

void JoiningIndex::load(const GraphView& graph, NodeId end) {
    const std::span<const AdjacencyEntry> out =
        direction_ != Direction::Outgoing ? graph.out_adjacency(end) : std::span<const AdjacencyEntry>();
    const std::span<const AdjacencyEntry> in =
        direction_ != Direction::Incoming ? graph.in_adjacency(end) : std::span<const AdjacencyEntry>();
    // The lists stay put while nothing writes; a write that touches them moves or resizes them.
    if (end_ == end && out.data() == out_.data() && out.size() == out_.size() && in.data() == in_.data() &&
        in.size() == in_.size()) {
        return;
    }
    end_ = end;
    out_ = out;
    in_ = in;
    joined_.clear();
    const std::optional<InternIdSet> filter = resolve_type_filter(graph, types_);
    const auto passes = [&](const AdjacencyEntry& e) { return !filter || filter->contains(e.edge_type); };
    const auto end32 = static_cast<std::uint32_t>(end);
    // A start node's outgoing relationships to the end node are the end node's incoming ones, and the
    // other way round; the start node lists its outgoing ones first.
    for (const AdjacencyEntry& e : in)
        if (passes(e)) joined_.push_back(Joined{e.neighbor, AdjacencyEntry{e.edge, end32, e.edge_type}, true});
    for (const AdjacencyEntry& e : out)
        if (passes(e)) joined_.push_back(Joined{e.neighbor, AdjacencyEntry{e.edge, end32, e.edge_type}, false});
    std::stable_sort(joined_.begin(), joined_.end(),
                     [](const Joined& a, const Joined& b) { return a.start < b.start; });
}

std::span<const JoiningIndex::Joined> JoiningIndex::between(NodeId start) const {
    const auto first = std::lower_bound(joined_.begin(), joined_.end(), start,
                                        [](const Joined& j, NodeId s) { return j.start < s; });
    auto last = first;
    while (last != joined_.end() && last->start == start) ++last;
    return {first, last};
}

}  // namespace pelmanor
