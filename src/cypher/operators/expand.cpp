#include "cypher/operators/expand.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<void> ExpandOp::init(const Frame& frame) {
    for (auto [name, slot] : {std::pair{&plan_.from, &from_slot_}, std::pair{&plan_.rel, &rel_slot_},
                              std::pair{&plan_.to, &to_slot_}}) {
        auto s = required_slot(frame, *name);
        if (!s) return cypher_fail(std::move(s.error()));
        *slot = *s;
    }
    for (const std::string& name : plan_.earlier_rels)
        if (auto s = frame_slot_of(frame, name)) unique_slots_.push_back(*s);
    // A type named twice would list each relationship twice; the second listing is always skipped.
    for (const std::string& t : plan_.types)
        if (std::find(types_.begin(), types_.end(), t) == types_.end()) types_.push_back(t);
    initialised_ = true;
    return {};
}

CypherResult<bool> ExpandOp::load_candidates(const Row& row, GraphView& graph) {
    auto start = row_node_id(row.slots(), from_slot_);
    if (!start) {
        if (row[from_slot_].is_null()) return false;
        return cypher_fail(std::move(start.error()));
    }
    bound_ = row_bound_edge_ids(row.slots(), unique_slots_);
    seen_.clear();
    candidates_.clear();
    position_ = 0;

    const Slot& to = row[to_slot_];
    std::optional<NodeId> end;
    if (to.tag() == SlotTag::NodeRef) {
        end = to.as_node_ref();
    } else if (to.tag() == SlotTag::Boxed) {
        end = to.boxed_value().node_id();
    }
    if (end) {
        const std::optional<InternIdSet> filter = resolve_type_filter(graph, plan_.types);
        auto ids = graph.edges_between(*start, *end, plan_.direction, filter ? &*filter : nullptr);
        if (!ids) return cypher_fail(CypherError(std::move(ids.error())));
        for (EdgeId id : *ids) {
            if (bound_.contains(id)) continue;
            auto record = graph.edge(id);
            if (!record) return cypher_fail(CypherError(std::move(record.error())));
            candidates_.push_back(
                AdjacentEdgeRecord{id, *end, (*record)->source, (*record)->target, (*record)->edge_type});
        }
        return true;
    }
    if (types_.empty()) {
        if (auto ok = append_adjacent_records(graph, *start, plan_.direction, std::nullopt, candidates_); !ok)
            return cypher_fail(std::move(ok.error()));
        return true;
    }
    const Interner& interner = graph.interner();
    for (const std::string& t : types_) {
        // A type never interned matches nothing, but the start node must still exist.
        const auto id = interner.lookup(t);
        if (!id) {
            if (auto degree = graph.degree(*start, plan_.direction); !degree)
                return cypher_fail(CypherError(std::move(degree.error())));
            continue;
        }
        if (auto ok = append_adjacent_records(graph, *start, plan_.direction, *id, candidates_); !ok)
            return cypher_fail(std::move(ok.error()));
    }
    return true;
}

NextRow ExpandOp::next(GraphView& graph, const Frame& frame) {
    if (!initialised_) {
        if (auto ok = init(frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    if (limit_hint_ && emitted_ >= *limit_hint_) return std::optional<Row>{};
    for (;;) {
        while (position_ < candidates_.size()) {
            const AdjacentEdgeRecord& c = candidates_[position_++];
            // Only a self-loop can be listed twice for one row (once each way under Both).
            if (c.source == c.target && !seen_.insert(c.edge).second) continue;
            if (!bound_.empty() && bound_.contains(c.edge)) continue;
            ++emitted_;
            Slot rel = Slot::edge_ref(c.edge, c.edge_type, c.source, c.target);
            if (position_ == candidates_.size()) {
                // The last candidate takes the input row itself instead of a copy.
                Row out = std::move(*current_);
                current_.reset();
                out[rel_slot_] = std::move(rel);
                out[to_slot_] = Slot::node_ref(c.neighbor);
                return std::optional<Row>(std::move(out));
            }
            return std::optional<Row>(
                row_with_expansion(current_->slots(), rel_slot_, std::move(rel), to_slot_, c.neighbor));
        }
        auto input = child_->next(graph, frame);
        if (!input || !*input) return input;
        if ((emitted_ & (kDeadlineCheckRows - 1)) == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        auto loaded = load_candidates(**input, graph);
        if (!loaded) return cypher_fail(std::move(loaded.error()));
        if (!*loaded) continue;
        current_ = std::move(**input);
    }
}

}  // namespace pelmanor
