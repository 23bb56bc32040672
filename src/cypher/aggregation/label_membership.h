#pragma once
// Label tests on many nodes of one view. The first tests go to the view one by one; once a label has been
// asked about often enough to pay for it, its members are copied into a bitmap over the node ids and every
// later test is one bit read. A label every node of the view carries needs no test at all. The nodes tested
// must exist in the view, and the view must not change while the tests run.
//
// Conditions on the node alone may be added: expressions that read nothing of a row but the node's own cell
// (and parameters), and give the same answer whenever they are evaluated on the same node. A node's answer
// is evaluated once, the first time the node is tested (after its labels), and remembered: a pattern that
// reaches a node by many paths tests it once, not once per path.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/row.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

class LabelMembership {
  public:
    // `labels` are the labels a node must all carry; an absent one (a label never interned) no node carries.
    // A label switches to its bitmap after `bitmap_after` tests of it; by default after an eighth of the node
    // count (at least 1024).
    LabelMembership(const GraphView& graph, std::vector<std::optional<InternId>> labels,
                    std::optional<std::uint64_t> bitmap_after = std::nullopt);

    // Adds conditions the node must pass besides its labels: each is evaluated as a predicate (Null and
    // false fail) in a row of the frame that holds the node in `slot` and nothing else. Every condition must
    // read no other cell and outlive the membership; the frame too.
    void add_conditions(const std::vector<const Expr*>& conditions, std::size_t slot, const Frame& frame);

    // Whether the node carries every label and passes every condition; the first error of a condition.
    CypherResult<bool> test(NodeId node) {
        if (labels_.size() == 1 && labels_[0].ready) {
            if (!member(labels_[0], node)) return false;
        } else {
            PELMANOR_TRY(labelled, test_each(node));
            if (!labelled) return false;
        }
        if (conditions_.empty()) return true;
        const std::uint8_t known = node < answers_.size() ? answers_[node] : kUnknown;
        if (known != kUnknown) return known == kPasses;
        return evaluate(node);
    }

    // Fills every bitmap and answers every node's conditions now. Afterwards tests change nothing, so
    // several threads may run them at once. The first error of a condition.
    CypherResult<void> fill_all();
    // The test after fill_all: reads only, for several threads at once.
    bool contains(NodeId node) const {
        if (!contains_labels(node)) return false;
        return conditions_.empty() || (node < answers_.size() && answers_[node] == kPasses);
    }
    // Whether every node passes the test (every label is one all nodes carry, and no condition).
    bool all_nodes() const {
        return conditions_.empty() &&
               std::all_of(labels_.begin(), labels_.end(), [](const Label& l) { return l.id && l.every_node; });
    }

    bool empty() const { return labels_.empty() && conditions_.empty(); }
    // Whether some label is one no node carries.
    bool never_matches() const;

  private:
    struct Label {
        std::optional<InternId> id;
        std::uint64_t asked = 0;
        std::vector<std::uint64_t> bits;  // filled once `ready`
        bool ready = false;
        bool every_node = false;  // every node carries it: ready without bits
    };
    static constexpr std::uint8_t kUnknown = 0;
    static constexpr std::uint8_t kFails = 1;
    static constexpr std::uint8_t kPasses = 2;

    void fill(Label& label) const;
    bool contains_labels(NodeId node) const {
        for (const Label& label : labels_)
            if (!label.id || !member(label, node)) return false;
        return true;
    }
    CypherResult<bool> test_each(NodeId node);
    // Evaluates the conditions on the node and remembers the answer.
    CypherResult<bool> evaluate(NodeId node);
    static bool member(const Label& label, NodeId node) {
        if (label.every_node) return true;
        const std::uint64_t w = node / 64;
        return w < label.bits.size() && ((label.bits[w] >> (node % 64)) & 1) != 0;
    }

    const GraphView* graph_;
    std::vector<Label> labels_;
    std::uint64_t threshold_;
    std::vector<CompiledPredicate> conditions_;
    const Frame* frame_ = nullptr;
    std::size_t slot_ = 0;
    Row scratch_;                        // the frame's row holding only the node tested
    std::vector<std::uint8_t> answers_;  // per node id: kUnknown, kFails or kPasses
};

}  // namespace pelmanor
