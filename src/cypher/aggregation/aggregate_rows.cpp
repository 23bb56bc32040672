#include "cypher/aggregation/aggregate_rows.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <optional>

#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/aggregation/key_reader.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/plan_inspection.h"
#include "cypher/parser/parse_util.h"
#include "cypher/planner/aggregate_detect.h"
#include "cypher/value/value_store.h"
#include "core/graph/graph_view.h"
#include "core/graph/interner.h"

namespace pelmanor {

namespace {

// One group: the key values of its first row and its rows in input order (views into the Grouping).
struct RowGroup {
    std::span<const Value> key_values;
    GroupRows rows;
};

// Every group's key values and rows in two flat arrays, groups in order of their first row.
struct Grouping {
    std::vector<Value> key_values;     // group g's at [g * keys, (g + 1) * keys)
    std::vector<const Row*> rows;      // group g's at [offsets[g], offsets[g + 1]), in input order
    std::vector<std::size_t> offsets;  // one more than there are groups

    std::size_t size() const { return offsets.size() - 1; }
    RowGroup group(std::size_t g, std::size_t keys) const {
        return RowGroup{std::span<const Value>(key_values).subspan(g * keys, keys),
                        GroupRows(rows).subspan(offsets[g], offsets[g + 1] - offsets[g])};
    }
};

// Replaces every aggregate call of the expression, outside the kinds whose insides aggregate on their own
// terms (the same kinds the aggregate detector looks into), by a Variable naming the next hidden variable; records the replaced calls in order.
class NestedRewriter {
  public:
    explicit NestedRewriter(std::vector<Expr::FunctionCall>& calls) : calls_(calls) {}

    void rewrite(Expr& e) {
        if (auto* call = e.as<Expr::FunctionCall>()) {
            if (is_aggregate_function(call->name)) {
                std::string name = "__agg_" + std::to_string(calls_.size());
                calls_.push_back(std::move(*call));
                e = Expr::variable(std::move(name));
                return;
            }
            for (Expr& a : call->args) rewrite(a);
            return;
        }
        std::visit([this](auto& n) { children(n); }, e.node);
    }

  private:
    void box(Box<Expr>& b) { rewrite(*b); }
    void opt(std::optional<Box<Expr>>& b) {
        if (b) rewrite(**b);
    }

    void children(Expr::Property& n) { box(n.base); }
    void children(Expr::BinaryOp& n) {
        box(n.left);
        box(n.right);
    }
    void children(Expr::UnaryOp& n) { box(n.operand); }
    void children(Expr::Comparison& n) {
        box(n.first);
        for (auto& [op, operand] : n.chain) rewrite(operand);
    }
    void children(Expr::ListLiteral& n) {
        for (Expr& e : n.elements) rewrite(e);
    }
    void children(Expr::MapLiteral& n) {
        for (auto& [key, value] : n.entries) rewrite(value);
    }
    void children(Expr::Case& n) {
        opt(n.operand);
        for (auto& [when, then] : n.whens) {
            rewrite(when);
            rewrite(then);
        }
        opt(n.else_expr);
    }
    void children(Expr::In& n) {
        box(n.element);
        box(n.list);
    }
    void children(Expr::IsNull& n) { box(n.operand); }
    void children(Expr::IsNotNull& n) { box(n.operand); }
    void children(Expr::StringOp& n) {
        box(n.left);
        box(n.right);
    }
    void children(Expr::ListIndex& n) {
        box(n.list);
        box(n.index);
    }
    void children(Expr::ListSlice& n) {
        box(n.list);
        opt(n.start);
        opt(n.end);
    }
    void children(Expr::ListComprehension& n) {
        box(n.list_expr);
        opt(n.filter);
        opt(n.map_expr);
    }
    void children(Expr::QuantifierExpr& n) {
        box(n.list_expr);
        box(n.predicate);
    }
    void children(Expr::Reduce& n) {
        box(n.initial);
        box(n.list_expr);
        box(n.update_expr);
    }
    void children(Expr::MapProjection& n) {
        box(n.expr);
        for (auto& [key, value] : n.literal_entries) rewrite(value);
    }
    void children(Expr::IsTyped& n) { box(n.expr); }
    // Literals, variables, parameters, subqueries and pattern comprehensions are kept as they are: the
    // bodies of the last two aggregate on their own.
    template <typename T>
    void children(T&) {}

    std::vector<Expr::FunctionCall>& calls_;
};

enum class ItemForm { BoundedCollect, Direct, Nested, Plain };

struct PreparedItem {
    ItemForm form = ItemForm::Plain;
    const ProjectionItem* item = nullptr;
    std::optional<std::size_t> slot;
    // Nested form: the rewritten expression and the calls its hidden variables stand for, in order.
    std::optional<Expr> rewritten;
    std::vector<Expr::FunctionCall> calls;
};

const Expr::FunctionCall* bounded_collect_call(const Expr& e) {
    const auto* slice = e.as<Expr::ListSlice>();
    if (slice == nullptr) return nullptr;
    const auto* call = slice->list->as<Expr::FunctionCall>();
    if (call == nullptr || call->name != "collect" || call->args.size() != 1 || call->distinct) return nullptr;
    return call;
}

PreparedItem prepare_item(const ProjectionItem& item, const Frame& frame) {
    PreparedItem p;
    p.item = &item;
    p.slot = frame_slot_of(frame, aggregate_column_name(item));
    if (bounded_collect_call(item.expr) != nullptr) {
        p.form = ItemForm::BoundedCollect;
        return p;
    }
    if (const auto* call = item.expr.as<Expr::FunctionCall>(); call != nullptr && is_aggregate_function(call->name)) {
        p.form = ItemForm::Direct;
        return p;
    }
    Expr copy = item.expr;
    NestedRewriter(p.calls).rewrite(copy);
    if (p.calls.empty()) {
        p.form = ItemForm::Plain;
        return p;
    }
    p.form = ItemForm::Nested;
    p.rewritten = std::move(copy);
    return p;
}

// A slice bound as the bounded collect reads it: an Integer, Null, or missing (any other value).
struct Bound {
    bool present = false;
    bool null = false;
    std::int64_t value = 0;
};

CypherResult<Bound> eval_bound(const std::optional<Box<Expr>>& e, const Row& first, const GraphView& graph,
                               const Frame& frame) {
    Bound b;
    if (!e) return b;
    PELMANOR_TRY(v, eval_expr(**e, first, graph, frame));
    if (v.is_null()) {
        b.present = true;
        b.null = true;
    } else if (v.is(ValueKind::Integer)) {
        b.present = true;
        b.value = v.as_int();
    }
    return b;
}

CypherResult<Value> bounded_collect(const Expr& e, const RowGroup& group, const GraphView& graph,
                                    const Frame& frame) {
    const auto& slice = *e.as<Expr::ListSlice>();
    const Expr& arg = bounded_collect_call(e)->args[0];
    const Row null_row = group.rows.empty() ? row_acquire(frame.width()) : Row();
    const Row& first = group.rows.empty() ? null_row : *group.rows.front();
    PELMANOR_TRY(start, eval_bound(slice.start, first, graph, frame));
    PELMANOR_TRY(end, eval_bound(slice.end, first, graph, frame));
    const bool streaming = !start.null && !end.null && !(start.present && start.value < 0) &&
                           !(end.present && end.value < 0);
    if (streaming) {
        const auto from = static_cast<std::uint64_t>(start.present ? start.value : 0);
        const std::uint64_t to = end.present ? static_cast<std::uint64_t>(end.value)
                                             : std::numeric_limits<std::uint64_t>::max();
        Value::List out;
        if (to <= from) return Value::list(std::move(out));
        out.reserve(std::min<std::uint64_t>({to, group.rows.size(), 4096}));
        std::uint64_t seen = 0;
        for (const Row* row : group.rows) {
            PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
            if (v.is_null()) continue;
            if (seen++ < from) continue;
            out.push_back(std::move(v));
            if (out.size() >= to - from) break;
        }
        return Value::list(std::move(out));
    }
    Value::List all;
    for (const Row* row : group.rows) {
        PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
        if (!v.is_null()) all.push_back(std::move(v));
    }
    if (start.null || end.null) return Value();
    const auto len = static_cast<std::int64_t>(all.size());
    const auto position = [len](const Bound& b, std::int64_t missing) {
        if (!b.present) return missing;
        const std::int64_t p = b.value < 0 ? std::max<std::int64_t>(0, len + b.value) : b.value;
        return std::min(p, len);
    };
    const std::int64_t to = position(end, len);
    const std::int64_t from = std::min(position(start, 0), to);
    Value::List out(std::make_move_iterator(all.begin() + from), std::make_move_iterator(all.begin() + to));
    return Value::list(std::move(out));
}

// The frame with one hidden variable per replaced call of the widest nested item, and their slots.
struct HiddenLayout {
    Frame frame;
    std::vector<std::size_t> slots;
};

std::optional<HiddenLayout> hidden_layout(const std::vector<PreparedItem>& items, const Frame& frame) {
    std::size_t widest = 0;
    for (const PreparedItem& p : items) widest = std::max(widest, p.calls.size());
    if (widest == 0) return std::nullopt;
    HiddenLayout layout{frame, {}};
    for (std::size_t i = 0; i < widest; ++i)
        layout.slots.push_back(frame_add_variable(layout.frame, "__agg_" + std::to_string(i), VarKind::Any));
    return layout;
}

CypherResult<Value> nested_item(const PreparedItem& p, const RowGroup& group, const HiddenLayout& layout,
                                const GraphView& graph, const Frame& frame) {
    std::vector<Value> values;
    values.reserve(p.calls.size());
    for (const Expr::FunctionCall& call : p.calls) {
        PELMANOR_TRY(v, evaluate_aggregate(call.name, call.distinct, call.args, group.rows, graph, frame));
        values.push_back(std::move(v));
    }
    Row row = group.rows.empty() ? row_acquire(layout.frame.width()) : Row(*group.rows.front());
    row.cells().resize(layout.frame.width());
    for (std::size_t i = 0; i < values.size(); ++i) row[layout.slots[i]] = value_to_slot(std::move(values[i]));
    return eval_expr(*p.rewritten, row, graph, layout.frame);
}

CypherResult<Value> item_value(const PreparedItem& p, const RowGroup& group,
                               const std::optional<HiddenLayout>& layout, const GraphView& graph,
                               const Frame& frame) {
    const Expr& e = p.item->expr;
    switch (p.form) {
        case ItemForm::BoundedCollect:
            return bounded_collect(e, group, graph, frame);
        case ItemForm::Direct: {
            const auto& call = *e.as<Expr::FunctionCall>();
            return evaluate_aggregate(call.name, call.distinct, call.args, group.rows, graph, frame);
        }
        case ItemForm::Nested:
            return nested_item(p, group, *layout, graph, frame);
        case ItemForm::Plain:
            if (group.rows.empty()) return Value();
            return eval_expr(e, *group.rows.front(), graph, frame);
    }
    return Value();
}

// Finds the group of every row, then lays the rows out group by group.
template <typename Key, typename MakeKey>
CypherResult<Grouping> group_by(std::span<const Row> rows, std::span<const KeyReader> readers,
                                const GraphView& graph, const Frame& frame, MakeKey make_key) {
    Grouping grouping;
    absl::flat_hash_map<Key, std::size_t> index;
    std::vector<std::size_t> group_of(rows.size());
    std::vector<std::size_t> sizes;
    std::vector<Value> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0 && r % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
        values.clear();
        for (const KeyReader& reader : readers) {
            PELMANOR_TRY(v, reader.read(rows[r], graph, frame));
            values.push_back(std::move(v));
        }
        auto [it, inserted] = index.try_emplace(make_key(values), sizes.size());
        if (inserted) {
            sizes.push_back(0);
            for (Value& v : values) grouping.key_values.push_back(std::move(v));
        }
        group_of[r] = it->second;
        ++sizes[it->second];
    }
    grouping.offsets.resize(sizes.size() + 1);
    for (std::size_t g = 0; g < sizes.size(); ++g) grouping.offsets[g + 1] = grouping.offsets[g] + sizes[g];
    grouping.rows.resize(rows.size());
    std::vector<std::size_t> next(grouping.offsets.begin(), grouping.offsets.end() - 1);
    for (std::size_t r = 0; r < rows.size(); ++r) grouping.rows[next[group_of[r]]++] = &rows[r];
    return grouping;
}

CypherResult<Grouping> group_rows(std::span<const Row> rows, std::span<const ProjectionItem> keys,
                                  const GraphView& graph, const Frame& frame) {
    if (keys.empty()) {
        // One group of every row, also of none.
        Grouping all;
        all.rows.reserve(rows.size());
        for (const Row& row : rows) all.rows.push_back(&row);
        all.offsets = {0, rows.size()};
        return all;
    }
    std::vector<KeyReader> readers;
    for (const ProjectionItem& k : keys) readers.emplace_back(k.expr, graph, frame);
    if (readers.size() == 1)
        return group_by<KeyValue>(rows, readers, graph, frame,
                                  [](const std::vector<Value>& v) { return key_from_value(v[0]); });
    return group_by<std::vector<KeyValue>>(rows, readers, graph, frame, [](const std::vector<Value>& vs) {
        std::vector<KeyValue> key;
        key.reserve(vs.size());
        for (const Value& v : vs) key.push_back(key_from_value(v));
        return key;
    });
}

}  // namespace

std::optional<Expr> replace_aggregate_calls(const Expr& e, std::vector<Expr::FunctionCall>& calls) {
    Expr copy = e;
    const std::size_t before = calls.size();
    NestedRewriter(calls).rewrite(copy);
    if (calls.size() == before) return std::nullopt;
    return copy;
}

std::string aggregate_column_name(const ProjectionItem& item) {
    return item_column_name(item);
}

CypherResult<std::vector<Row>> aggregate_rows(std::span<const Row> rows, std::span<const ProjectionItem> keys,
                                              std::span<const ProjectionItem> aggregates, const GraphView& graph,
                                              const Frame& frame) {
    PELMANOR_TRY(grouping, group_rows(rows, keys, graph, frame));
    std::vector<std::optional<std::size_t>> key_slots;
    for (const ProjectionItem& k : keys) key_slots.push_back(frame_slot_of(frame, aggregate_column_name(k)));
    std::vector<PreparedItem> items;
    items.reserve(aggregates.size());
    for (const ProjectionItem& a : aggregates) items.push_back(prepare_item(a, frame));
    const std::optional<HiddenLayout> layout = hidden_layout(items, frame);

    std::vector<Row> out;
    out.reserve(grouping.size());
    for (std::size_t g = 0; g < grouping.size(); ++g) {
        const RowGroup group = grouping.group(g, keys.size());
        Row row = row_acquire(frame.width());
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (key_slots[i]) row[*key_slots[i]] = value_to_slot(group.key_values[i]);
        for (const PreparedItem& p : items) {
            PELMANOR_TRY(v, item_value(p, group, layout, graph, frame));
            if (p.slot) row[*p.slot] = value_to_slot(std::move(v));
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace pelmanor
