#include "cypher/operators/filter.h"

#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/node_filter.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

thread_local bool integer_path_on = true;
thread_local std::uint64_t integer_path_rows = 0;
thread_local std::uint64_t compiled_rows = 0;

ComparisonKind mirrored(ComparisonKind k) {
    switch (k) {
        case ComparisonKind::Lt: return ComparisonKind::Gt;
        case ComparisonKind::Lte: return ComparisonKind::Gte;
        case ComparisonKind::Gt: return ComparisonKind::Lt;
        case ComparisonKind::Gte: return ComparisonKind::Lte;
        default: return k;
    }
}

std::optional<std::int64_t> integer_literal(const Expr& e) {
    const auto* lit = e.as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::Integer) return std::nullopt;
    return lit->int_value;
}

bool holds(std::uint8_t op, std::int64_t x, std::int64_t y) {
    switch (static_cast<ComparisonKind>(op)) {
        case ComparisonKind::Eq: return x == y;
        case ComparisonKind::Neq: return x != y;
        case ComparisonKind::Lt: return x < y;
        case ComparisonKind::Lte: return x <= y;
        case ComparisonKind::Gt: return x > y;
        case ComparisonKind::Gte: return x >= y;
    }
    return false;
}

}  // namespace

void set_filter_integer_path(bool enabled) noexcept { integer_path_on = enabled; }
std::uint64_t filter_integer_path_rows() noexcept { return integer_path_rows; }
std::uint64_t filter_compiled_rows() noexcept { return compiled_rows; }

std::optional<bool> FilterOp::integer_test(const Row& row, GraphView& graph) {
    for (std::size_t r = 0; r < reads_.size(); ++r) {
        const Slot& s = row[reads_[r].slot];
        if (s.tag() != SlotTag::NodeRef) return std::nullopt;
        const NodeId id = s.as_node_ref();
        std::uint8_t present = 0;
        if (!graph.node_properties_columns(std::span<const NodeId>(&id, 1),
                                           std::span<const InternId>(&reads_[r].key, 1),
                                           std::span<std::int64_t>(&ints_[r], 1),
                                           std::span<std::uint8_t>(&present, 1)) ||
            present == 0)
            return std::nullopt;  // absent, another kind, or a failing read: the evaluator decides
    }
    ++integer_path_rows;
    for (const IntTest& t : tests_)
        if (!holds(t.op, ints_[t.read], t.value)) return false;
    return true;
}

void FilterOp::prepare(GraphView& graph, const Frame& frame) {
    // Recognise the integer comparisons once per frame; any other conjunct keeps the general path.
    compiled_for_ = &frame;
    reads_.clear();
    tests_.clear();
    std::vector<const Expr*> parts;
    if (integer_path_on) parts = and_conjuncts(predicate_);
    for (const Expr* part : parts) {
        const auto* cmp = part->as<Expr::Comparison>();
        std::optional<NodePropertyRead> read;
        std::optional<std::int64_t> value;
        ComparisonKind op{};
        if (cmp != nullptr && cmp->chain.size() == 1) {
            op = cmp->chain[0].first;
            const Expr& right = cmp->chain[0].second;
            if ((read = node_property_read(*cmp->first, graph, frame)) && (value = integer_literal(right))) {
            } else if ((read = node_property_read(right, graph, frame)) && (value = integer_literal(*cmp->first))) {
                op = mirrored(op);
            } else {
                read.reset();
            }
        }
        if (!read || !value) {
            reads_.clear();
            tests_.clear();
            break;
        }
        std::size_t index = 0;
        while (index < reads_.size() && (reads_[index].slot != read->slot || reads_[index].key != read->key))
            ++index;
        if (index == reads_.size()) reads_.push_back(IntRead{read->slot, read->key});
        tests_.push_back(IntTest{index, static_cast<std::uint8_t>(op), *value});
    }
    ints_.assign(reads_.size(), 0);
}

CypherResult<bool> FilterOp::passes(const Row& row, GraphView& graph, const Frame& frame) {
    if (!tests_.empty()) {
        if (auto decided = integer_test(row, graph)) return *decided;
    }
    auto keep = compiled_.holds(row, graph, frame);
    if (compiled_.compiled() && compiled_predicates_enabled()) ++compiled_rows;
    return keep;
}

NextRow FilterOp::next_scanned(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        auto slot = required_slot(frame, scan_->variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        ids_ = take_morsel();
        if (!ids_) ids_ = scan_->label ? graph.nodes_with_label(*scan_->label) : graph.node_ids();
    }
    const std::vector<NodeId>& ids = *ids_;
    const std::size_t n = ids.size();
    while (position_ < n) {
        // Rows that fail the test are never handed out, so the deadline is checked here as well.
        if (position_ > 0 && position_ % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (position_ + kNodePrefetchDistance < n) graph.prefetch_node(ids[position_ + kNodePrefetchDistance]);
        if (scratch_.size() != frame.width()) scratch_ = row_acquire(frame.width());
        scratch_[slot_] = Slot::node_ref(ids[position_++]);
        auto keep = passes(scratch_, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) return std::optional<Row>(std::move(scratch_));
    }
    return std::optional<Row>{};
}

NextRow FilterOp::next(GraphView& graph, const Frame& frame) {
    if (compiled_for_ != &frame) prepare(graph, frame);
    if (scan_ != nullptr) return next_scanned(graph, frame);
    for (;;) {
        auto row = child_->next(graph, frame);
        if (!row || !*row) return row;
        auto keep = passes(**row, graph, frame);
        if (!keep) return cypher_fail(std::move(keep.error()));
        if (*keep) return row;
    }
}

}  // namespace pelmanor
