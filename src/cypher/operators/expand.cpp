#include "cypher/operators/expand.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<void> ExpandOp::init(const Frame& frame) {
    auto slots = expand_slots(frame, plan_);
    if (!slots) return cypher_fail(std::move(slots.error()));
    slots_ = std::move(*slots);
    types_ = distinct_expand_types(plan_);
    initialised_ = true;
    return {};
}

CypherResult<bool> expansion_candidates(std::span<const Slot> row, const Plan::Expand& plan, const ExpandSlots& slots,
                                        std::span<const std::string> types, GraphView& graph, EdgeIdSet& bound,
                                        std::vector<AdjacentEdgeRecord>& out) {
    out.clear();
    auto start = row_node_id(row, slots.from);
    if (!start) {
        if (row[slots.from].is_null()) return false;
        return cypher_fail(std::move(start.error()));
    }
    bound = row_bound_edge_ids(row, slots.unique);

    const Slot& to = row[slots.to];
    std::optional<NodeId> end;
    if (to.tag() == SlotTag::NodeRef) {
        end = to.as_node_ref();
    } else if (to.tag() == SlotTag::Boxed) {
        end = to.boxed_value().node_id();
    }
    if (end) {
        const std::optional<InternIdSet> filter = resolve_type_filter(graph, plan.types);
        auto ids = graph.edges_between(*start, *end, plan.direction, filter ? &*filter : nullptr);
        if (!ids) return cypher_fail(CypherError(std::move(ids.error())));
        for (EdgeId id : *ids) {
            if (bound.contains(id)) continue;
            auto record = graph.edge(id);
            if (!record) return cypher_fail(CypherError(std::move(record.error())));
            out.push_back(AdjacentEdgeRecord{id, *end, (*record)->source, (*record)->target, (*record)->edge_type});
        }
        return true;
    }
    if (types.empty()) {
        if (auto ok = append_adjacent_records(graph, *start, plan.direction, std::nullopt, out); !ok)
            return cypher_fail(std::move(ok.error()));
        return true;
    }
    const Interner& interner = graph.interner();
    for (const std::string& t : types) {
        // A type never interned matches nothing, but the start node must still exist.
        const auto id = interner.lookup(t);
        if (!id) {
            if (auto degree = graph.degree(*start, plan.direction); !degree)
                return cypher_fail(CypherError(std::move(degree.error())));
            continue;
        }
        if (auto ok = append_adjacent_records(graph, *start, plan.direction, *id, out); !ok)
            return cypher_fail(std::move(ok.error()));
    }
    return true;
}

std::vector<std::string> distinct_expand_types(const Plan::Expand& plan) {
    std::vector<std::string> types;
    for (const std::string& t : plan.types)
        if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    return types;
}

CypherResult<bool> ExpandOp::load_candidates(const Row& row, GraphView& graph) {
    seen_.clear();
    position_ = 0;
    return expansion_candidates(row.slots(), plan_, slots_, types_, graph, bound_, candidates_);
}

namespace {

void split_conjuncts(const Expr& e, std::vector<const Expr*>& out) {
    if (const auto* b = e.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And) {
        split_conjuncts(*b->left, out);
        split_conjuncts(*b->right, out);
        return;
    }
    out.push_back(&e);
}

}  // namespace

std::vector<const Expr*> and_conjuncts(const Expr& e) {
    std::vector<const Expr*> out;
    split_conjuncts(e, out);
    return out;
}

std::optional<std::string> label_test_on(const Expr& e, const std::string& variable) {
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "__has_label" || call->args.size() != 2) return std::nullopt;
    const auto* var = call->args[0].as<Expr::Variable>();
    const auto* label = call->args[1].as<Literal>();
    if (var == nullptr || var->name != variable || label == nullptr || label->kind != LiteralKind::String)
        return std::nullopt;
    return label->string_value;
}

std::vector<std::string> leading_label_tests(const Expr& predicate, const std::string& variable, bool* only) {
    std::vector<const Expr*> conjuncts;
    split_conjuncts(predicate, conjuncts);
    std::vector<std::string> labels;
    for (const Expr* c : conjuncts) {
        auto label = label_test_on(*c, variable);
        if (!label) break;
        labels.push_back(std::move(*label));
    }
    if (only != nullptr) *only = labels.size() == conjuncts.size();
    return labels;
}

NextRow ExpandOp::next(GraphView& graph, const Frame& frame) {
    if (!initialised_) {
        if (auto ok = init(frame); !ok) return cypher_fail(std::move(ok.error()));
        filter_.prepare(plan_, graph);
    }
    if (limit_hint_ && emitted_ >= *limit_hint_) return std::optional<Row>{};
    for (;;) {
        while (position_ < candidates_.size()) {
            const AdjacentEdgeRecord& c = candidates_[position_++];
            // Only a self-loop can be listed twice for one row (once each way under Both).
            if (c.source == c.target && !seen_.insert(c.edge).second) continue;
            if (!bound_.empty() && bound_.contains(c.edge)) continue;
            Slot rel = Slot::edge_ref(c.edge, c.edge_type, c.source, c.target);
            if (!filter_.empty()) {
                // The candidate is tested in place in the input row; only accepted rows are copied.
                (*current_)[slots_.rel] = rel;
                (*current_)[slots_.to] = Slot::node_ref(c.neighbor);
                auto accepted = filter_.accepts(*current_, c.edge, c.neighbor, graph, frame);
                if (!accepted) return cypher_fail(std::move(accepted.error()));
                if (!*accepted) {
                    if (position_ == candidates_.size()) current_.reset();
                    continue;
                }
            }
            ++emitted_;
            if (position_ == candidates_.size()) {
                // The last candidate takes the input row itself instead of a copy.
                Row out = std::move(*current_);
                current_.reset();
                out[slots_.rel] = std::move(rel);
                out[slots_.to] = Slot::node_ref(c.neighbor);
                return std::optional<Row>(std::move(out));
            }
            return std::optional<Row>(
                row_with_expansion(current_->slots(), slots_.rel, std::move(rel), slots_.to, c.neighbor));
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
