/*
 * Tests node ids against labels and conditions, at a cost per test that falls as tests add up. The
 * constructor settles labels that need no reads, test_each counts tests of the others until fill
 * builds their bitmaps, and evaluate records condition answers by node id. These steps write
 * shared counters, bitmaps and one scratch row, so they need a single thread until fill_all has
 * done them all.
 */
#include "cypher/aggregation/label_membership.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

// By default, a next node id of 80000 gives a threshold of 10000 tests, while 4000 gives 500,
// which the floor raises to 1024.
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
    // Rounds up to whole words plus a spare: a limit of 130 gives 4 words, and id 130 is bit 2 of
    // word 2.
    label.bits.assign((limit + 63) / 64 + 1, 0);
    for (NodeId id : graph_->nodes_with_label(graph_->interner().name(*label.id))) {
        if (id / 64 >= label.bits.size()) label.bits.resize(id / 64 + 1, 0);
        label.bits[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    label.ready = true;
}

void LabelMembership::add_conditions(const std::vector<const Expr*>& conditions, std::size_t slot,
                                     const Frame& frame) {
    if (conditions.empty()) return;
    for (const Expr* c : conditions) conditions_.emplace_back(*c);
    frame_ = &frame;
    slot_ = slot;
    scratch_ = row_acquire(frame.width());
    // Resets remembered answers, since those from an earlier call covered fewer conditions.
    answers_.assign(graph_->next_node_id(), kUnknown);
}

CypherResult<bool> LabelMembership::evaluate(NodeId node) {
    scratch_[slot_].set_node_ref(node);
    bool passes = true;
    for (CompiledPredicate& c : conditions_) {
        // An error returns before an answer is stored, so the node stays unknown.
        PELMANOR_TRY(holds, c.holds(scratch_, *graph_, *frame_));
        if (!holds) {
            passes = false;
            break;
        }
    }
    if (node >= answers_.size()) answers_.resize(node + 1, kUnknown);
    answers_[node] = passes ? kPasses : kFails;
    return passes;
}

CypherResult<void> LabelMembership::fill_all() {
    // Bitmaps come first because contains_labels has no fallback to the view: an unfilled label
    // would match no node.
    for (Label& label : labels_)
        if (label.id && !label.ready) fill(label);
    if (conditions_.empty() || never_matches()) return {};
    std::uint64_t tested = 0;
    for (NodeId node : graph_->node_ids()) {
        if (++tested % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
        if (node < answers_.size() && answers_[node] != kUnknown) continue;
        // Skips conditions where a label already fails, as test does, so they cannot raise errors
        // there.
        if (!contains_labels(node)) continue;
        PELMANOR_CHECK(evaluate(node));
    }
    return {};
}

CypherResult<bool> LabelMembership::test_each(NodeId node) {
    for (Label& label : labels_) {
        if (!label.id) return false;
        // With a threshold of 1024, the 1025th test fills the bitmap and already reads it.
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
