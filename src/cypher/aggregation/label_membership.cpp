#include "cypher/aggregation/label_membership.h"

#include <algorithm>

#include "core/graph/interner.h"

namespace pelmanor {

LabelMembership::LabelMembership(const GraphView& graph, std::vector<std::optional<InternId>> labels,
                                 std::optional<std::uint64_t> bitmap_after)
    : graph_(&graph) {
    labels_.resize(labels.size());
    const std::uint64_t nodes = graph.node_count();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Label& label = labels_[i];
        label.id = labels[i];
        // A label on every node (a graph with one label) answers yes without a read.
        if (label.id && nodes > 0 && graph.node_count_with_label(graph.interner().name(*label.id)) == nodes)
            label.every_node = label.ready = true;
    }
    // Filling a bitmap reads every member of the label and clears a bit per id: worth it once the tests
    // reach an eighth of the node count.
    threshold_ = bitmap_after ? *bitmap_after : std::max<std::uint64_t>(1024, graph.next_node_id() / 8);
}

bool LabelMembership::never_matches() const {
    return std::any_of(labels_.begin(), labels_.end(), [](const Label& l) { return !l.id.has_value(); });
}

void LabelMembership::fill(Label& label) const {
    const std::uint64_t limit = graph_->next_node_id();
    label.bits.assign((limit + 63) / 64 + 1, 0);
    for (NodeId id : graph_->nodes_with_label(graph_->interner().name(*label.id))) {
        if (id / 64 >= label.bits.size()) label.bits.resize(id / 64 + 1, 0);
        label.bits[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    label.ready = true;
}

void LabelMembership::fill_all() {
    for (Label& label : labels_)
        if (label.id && !label.ready) fill(label);
}

CypherResult<bool> LabelMembership::test_each(NodeId node) {
    for (Label& label : labels_) {
        if (!label.id) return false;
        if (!label.ready && label.asked++ >= threshold_) fill(label);
        if (label.ready) {
            if (!member(label, node)) return false;
            continue;
        }
        auto has = graph_->node_has_label(node, *label.id);
        if (!has) return cypher_fail(CypherError(std::move(has.error())));
        if (!*has) return false;
    }
    return true;
}

}  // namespace pelmanor
