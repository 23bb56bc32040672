#pragma once
// Label tests on many nodes of one view. The first tests go to the view one by one; once a label has been
// asked about often enough to pay for it, its members are copied into a bitmap over the node ids and every
// later test is one bit read. A label every node of the view carries needs no test at all. The nodes tested
// must exist in the view, and the view must not change while the tests run.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

class LabelMembership {
  public:
    // `labels` are the labels a node must all carry; an absent one (a label never interned) no node carries.
    // A label switches to its bitmap after `bitmap_after` tests of it; by default after an eighth of the node
    // count (at least 1024).
    LabelMembership(const GraphView& graph, std::vector<std::optional<InternId>> labels,
                    std::optional<std::uint64_t> bitmap_after = std::nullopt);

    // Whether the node carries every label.
    CypherResult<bool> test(NodeId node) {
        if (labels_.size() == 1 && labels_[0].ready) return member(labels_[0], node);
        return test_each(node);
    }

    // Fills every bitmap now. Afterwards tests change nothing, so several threads may run them at once.
    void fill_all();
    // The test after fill_all: reads only, for several threads at once.
    bool contains(NodeId node) const {
        for (const Label& label : labels_)
            if (!label.id || !member(label, node)) return false;
        return true;
    }
    // Whether every node passes the test (every label is one all nodes carry).
    bool all_nodes() const {
        return std::all_of(labels_.begin(), labels_.end(), [](const Label& l) { return l.id && l.every_node; });
    }

    bool empty() const { return labels_.empty(); }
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
    void fill(Label& label) const;
    CypherResult<bool> test_each(NodeId node);
    static bool member(const Label& label, NodeId node) {
        if (label.every_node) return true;
        const std::uint64_t w = node / 64;
        return w < label.bits.size() && ((label.bits[w] >> (node % 64)) & 1) != 0;
    }

    const GraphView* graph_;
    std::vector<Label> labels_;
    std::uint64_t threshold_;
};

}  // namespace pelmanor
